#pragma once
// The log dump file: a 512-byte header naming the file kind, the logger and
// the sensor, then the accepted data blocks back to back, as received.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <memory>

class FileLock;

constexpr int DUMP_HEADER_BYTES = 512;

// 512 bytes of 0xFF with "TOLMIR MOTION " at 0, the logger ID (u32 LE) at 14
// and the sensor's mask bit at 18.
QByteArray dumpHeader(quint32 loggerId, quint8 sensorByte);

// True when `bytes` begin with the log dump magic and reach past the sensor
// byte; then the logger ID and the sensor byte are taken from them. The rest
// of the header is not looked at.
bool parseDumpHeader(const QByteArray &bytes, quint32 *loggerId, quint8 *sensorByte);

// "TolmirMotion{id}{infix}{yyyyMMddHHmmss}.bin" with the time in UTC; empty
// for a sensor number without a region or a moment that has no such 14-digit
// stamp (invalid, or outside the years 1 to 9999): a name never lacks it.
QString dumpFileName(const QString &loggerIdText, int sensorNumber, const QDateTime &utc);

// Whether `fileName` (without a folder) is such a name of this logger and
// sensor, 14 digits and all; then `*stamp` is its time stamp, whose order as
// text is the order in time.
bool isDumpFileNameOf(const QString &fileName, const QString &loggerIdText, int sensorNumber,
                      QString *stamp = nullptr);

// The tool writes its files into an existing folder and never creates one.
// When the folder of `filePath` is missing: a sentence saying so and asking
// the user to create it; otherwise empty.
QString missingFolderAdvice(const QString &filePath);

// Decimal logger ID text to the four low-order bytes of its value. False for
// empty text or anything but the digits 0-9 (no sign, no spaces).
bool parseLoggerId(const QString &text, quint32 *id);

// One dump file, open from create() to close(). Each block goes to the
// operating system as it is appended, so a write error shows on the block
// that caused it and no block sits in a buffer; close() puts the file on the
// disk itself before it reports success. Closes itself when destroyed.
// No dump file ever replaces another: a new file is made only where none is,
// by an exclusive create, so that not even two processes naming the same
// file at the same moment can truncate each other's. A file has one writer:
// the writer holds an exclusive lock on it (see FileLock) from create or open
// to close, and refuses a file another writer holds.
class DumpFileWriter {
public:
    DumpFileWriter() = default;
    ~DumpFileWriter();
    DumpFileWriter(const DumpFileWriter &) = delete;
    DumpFileWriter &operator=(const DumpFileWriter &) = delete;

    // Creates `path`, which must not exist yet, and writes `header`.
    bool create(const QString &path, const QByteArray &header);
    // Creates a new file in `folder` named by dumpFileName() for the logger,
    // the sensor and `utc`; when that name is taken, the next free second's
    // name, so the name keeps its form. Refused when no name with a time
    // stamp can be made.
    bool createNamed(const QString &folder, const QString &loggerIdText, int sensorNumber, const QDateTime &utc,
                     const QByteArray &header);
    // Opens an existing `path` to add blocks after those it holds. Refused,
    // with the file left as it is, unless the file begins with exactly
    // `header` and whole blocks of `blockBytes` follow it, and, when
    // `expectedSize` is not negative, it is still that many bytes long (what
    // its check against the logger saw). `lock`, when given, is the caller's
    // lock on `path`, taken before that check: it is kept until close().
    // Otherwise the file is locked here; a file another writer holds is
    // refused.
    bool openForAppend(const QString &path, const QByteArray &header, int blockBytes, qint64 expectedSize = -1,
                       std::shared_ptr<FileLock> lock = {});
    // Appends one block whole. On failure the file is cut back to the blocks
    // before it (where the file allows that), so it never ends in a torn block.
    bool append(const QByteArray &block);
    // Flushes the file to the disk (and, for a file this writer created, its
    // entry in the folder), closes it and lets go of its lock. True when the
    // file was open and all that succeeded, or when it was not open at all.
    bool close();

    bool isOpen() const { return m_file.isOpen(); }
    // The lock the file is written under, from create or open to close. A
    // caller that keeps it keeps other writers away after close(), and can
    // flush the same file again later.
    std::shared_ptr<FileLock> lock() const { return m_lock; }
    // The file's path as a person reads it, in the platform's own separators
    // (QFile itself gives '/' on Windows too).
    QString path() const;
    // "<path>: <reason>" of the last failure.
    QString errorText() const { return m_errorText; }

private:
    // Exclusive create of `path`; `*taken` tells a name already in use apart
    // from any other failure.
    bool createExclusive(const QString &path, const QByteArray &header, bool *taken);
    bool writeAll(const QByteArray &bytes);
    void fail();

    // The lock, taken or adopted; refused when another writer holds `path`.
    bool lockFile(const QString &path, std::shared_ptr<FileLock> lock);

    QFile m_file;
    std::shared_ptr<FileLock> m_lock;
    bool m_created = false;
    QString m_errorText;
    // Bytes in the file so far, kept here rather than asked of the file
    // system before every block.
    qint64 m_size = 0;
};
