#include "platform_texts.h"

#include <QDir>
#include <QStandardPaths>
#include <QTextCodec>

namespace platform {

const char *makeFolderCommand() { return "mkdir -p \"%1\""; }

QTextCodec *textFileCodec() { return QTextCodec::codecForName("UTF-8"); }

// The folder the desktop calls Documents (XDG_DOCUMENTS_DIR in the user's
// user-dirs.dirs: ~/Dokumente on a German desktop), as the file manager
// shows it. A desktop that sets none, or names the home folder itself (how
// xdg-user-dirs marks a folder switched off), gets ~/Documents.
QString documentsFolder()
{
    const QString home = QDir::homePath();
    const QString named = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!named.isEmpty() && QDir::isAbsolutePath(named) && QDir(named) != QDir(home))
        return QDir::cleanPath(named);
    return QDir(home).filePath(QStringLiteral("Documents"));
}

} // namespace platform
