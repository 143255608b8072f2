#include "platform_texts.h"

#include <QDir>
#include <QStandardPaths>
#include <QTextCodec>

namespace platform {

// cmd and PowerShell both make the folders on the way without -p.
const char *makeFolderCommand() { return "mkdir \"%1\""; }

// The ANSI code page, which Notepad and the like assume.
QTextCodec *textFileCodec() { return QTextCodec::codecForLocale(); }

// The known folder (FOLDERID_Documents) as the shell has it, wherever it was
// moved; the profile's own only when the system gives none.
QString documentsFolder()
{
    const QString known = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!known.isEmpty())
        return known;
    return QDir(QDir::homePath()).filePath(QStringLiteral("Documents"));
}

} // namespace platform
