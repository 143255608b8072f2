/*
 * Tests a folder for existence, kind, write permission and free space, in that order, and returns
 * the first problem found.
 */
#include "folder_check.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace station {

QString folderProblem(const QString &folder, qint64 roomBytes)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("the folder is gone");
    if (!info.isDir())
        return QStringLiteral("it is not a folder");
    if (!info.isWritable())
        return QStringLiteral("the folder cannot be written");
    const QStorageInfo storage(folder);
    // An invalid volume or a negative figure tells nothing about the room left, so neither is
    // reported as a full disk.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < roomBytes)
        return QStringLiteral("the disk is full (%1 MiB free)").arg(storage.bytesAvailable() / (1024 * 1024));
    return QString();
}

} // namespace station
