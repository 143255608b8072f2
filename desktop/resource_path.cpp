#include "desktop/resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString resource_path(const QString &relative_path)
{
    // applicationDirPath() needs the application object; without one only the working directory
    // is a meaningful base.
    if (QCoreApplication::instance() != nullptr) {
        const QDir program_dir(QCoreApplication::applicationDirPath());
        const QString beside_program = program_dir.filePath(relative_path);
        if (QFileInfo::exists(beside_program))
            return beside_program;
        // Installed: the program in <prefix>/bin, its files in <prefix>/share/tolmirlogger.
        const QString installed = program_dir.filePath(QStringLiteral("../share/tolmirlogger/") + relative_path);
        if (QFileInfo::exists(installed))
            return QFileInfo(installed).absoluteFilePath();
    }
    return QDir(QDir::currentPath()).absoluteFilePath(relative_path);
}
