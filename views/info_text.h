#pragma once
// The plain-text info report about a logger: its content, its file name and
// writing it to disk.

#include "protocol/device_snapshot.h"

#include <QDateTime>
#include <QString>

namespace info {

// The whole report, lines separated by "\n". `readoutUtc` is the moment of
// the readout (shown in UTC). Values the logger has not sent are left empty;
// an unknown device mode shows every sensor as undefined.
QString infoText(const DeviceSnapshot &s, const QDateTime &readoutUtc);

// "Info_Motion<id>_<YYYYMMDDhhmmss>.txt", the time in UTC; empty for a moment
// without such a stamp (invalid, or outside the years 1 to 9999).
QString infoFileName(const QString &loggerId, const QDateTime &moment);

// Creates or truncates `path` and writes `text` with the platform's text
// conventions (CR LF and the ANSI code page on Windows, LF and UTF-8
// elsewhere). Returns false with a message naming the path and the reason when
// the file cannot be opened or not be written completely.
bool writeInfoFile(const QString &path, const QString &text, QString *error);

// The folder the tool writes its files into: the user's Documents folder
// (platform::documentsFolder: where Windows keeps it, the desktop's XDG
// Documents folder on Linux, ~/Documents when none is named), in the
// platform's own separators.
QString documentsFolder();

enum class ExportResult { Written,
                          NoFolder,
                          WriteFailed };
// Writes the report of `s` into `folder` under infoFileName(logger ID,
// `readoutUtc`); `*path` is the file's path whatever the result. NoFolder: the
// folder does not exist and nothing is created; WriteFailed: `*error` as
// writeInfoFile gives it.
ExportResult exportInfoFile(const DeviceSnapshot &s, const QString &folder, const QDateTime &readoutUtc,
                            QString *path, QString *error);

} // namespace info
