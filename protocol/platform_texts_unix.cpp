#include "platform_texts.h"

#include <QTextCodec>

namespace platform {

const char *makeFolderCommand() { return "mkdir -p \"%1\""; }

QTextCodec *textFileCodec() { return QTextCodec::codecForName("UTF-8"); }

} // namespace platform
