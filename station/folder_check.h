#pragma once
// Whether a folder can take a new logger's files.

#include <QString>

namespace station {

// A folder with less room than this takes no new logger.
inline constexpr qint64 FOLDER_ROOM_BYTES = 64ll * 1024 * 1024;

// Why `folder` cannot take files ("the folder is gone", "the disk is full
// (12 MiB free)"); empty when it can.
QString folderProblem(const QString &folder, qint64 roomBytes = FOLDER_ROOM_BYTES);

} // namespace station
