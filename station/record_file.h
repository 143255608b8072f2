#pragma once
// The station's record file (--log).

#include <QByteArray>
#include <QString>

namespace station {

// Appends whole lines to a file that other programs may append to at the same
// time: each line goes out in one write in the system's append mode
// (O_APPEND; FILE_APPEND_DATA on Windows), so no line lands on another's.
// One implementation per platform: record_file_unix.cpp, record_file_win.cpp.
class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // Creates the file when missing; a file that is empty gets `header` as
    // its first line. False, with the system's reason in *error.
    bool open(const QString &path, const QByteArray &header, QString *error);
    // One line (its line end added); false, with the reason in *error, when
    // the system did not take all of it.
    bool appendLine(const QByteArray &line, QString *error);

private:
    qintptr handle_ = -1;
};

} // namespace station
