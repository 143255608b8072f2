#include "platform_texts.h"

#include <QTextCodec>

namespace platform {

// cmd and PowerShell both make the folders on the way without -p.
const char *makeFolderCommand() { return "mkdir \"%1\""; }

// The ANSI code page, which Notepad and the like assume.
QTextCodec *textFileCodec() { return QTextCodec::codecForLocale(); }

} // namespace platform
