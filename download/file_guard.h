#pragma once
// What a dump file needs of the operating system beyond reading and writing:
// an exclusive lock that keeps a second writer away from it (another task of
// this program, another program, another PC on a shared folder), and a flush
// to the disk itself before anyone is told the file is safe. One file per
// platform: file_guard_unix.cpp, file_guard_win.cpp.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// An exclusive lock on one file, held from lock() until unlock() or the
// object goes. It is advisory: only writers that ask for it are kept apart,
// which every writer of dump files in this program does. It does not stop
// the holder's own writes through another handle. It locks one byte far past
// any dump file's end, the same byte on every platform, so that on a folder
// shared between Windows and Linux PCs both see each other's lock where the
// file server carries byte-range locks across.
class FileLock {
public:
    enum class Result {
        Locked,        // this object holds the lock
        HeldElsewhere, // another writer holds it: the file is someone else's now
        Failed,        // the file could not be opened (gone, a link, no permission): errorText() says why
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Never waits. A symbolic link is not followed (Failed). A file that may
    // be read but not written is still locked; writable() then says false.
    Result lock(const QString &path);
    void unlock();

    bool isLocked() const { return m_handle != INVALID; }
    // Whether the file could be opened for writing when it was locked.
    bool writable() const { return m_writable; }
    QString path() const { return m_path; }
    // The system's reason for the last Failed.
    QString errorText() const { return m_errorText; }

    // The locked file, by its handle: the file that was written, even when
    // its name has since been moved away or taken by another file.
    // Whether path() still names the locked file.
    bool stillAtPath() const;
    // Its length now; negative when it cannot be told.
    qint64 size() const;
    // Up to `bytes` of it from `offset` on, read through the held handle:
    // fewer at its end; nothing, with the system's reason in *why, when it
    // cannot be read.
    std::optional<QByteArray> readAt(qint64 offset, qint64 bytes, QString *why = nullptr) const;
    // Forces its data onto the disk. On success its present length is known
    // to be on the disk (durableSize). False, with the system's reason in
    // *why, when that cannot be done.
    bool flush(QString *why);
    // Cuts it to `bytes` (a writable lock only).
    bool cutTo(qint64 bytes, QString *why);
    // The length of it known to be on the disk: its length when it was
    // locked (an earlier run flushed it when it closed it), then the length
    // at each flush that succeeded since, its writer's included.
    qint64 durableSize() const { return m_durableSize; }
    void setDurableSize(qint64 bytes) { m_durableSize = bytes; }

private:
    static constexpr std::intptr_t INVALID = -1;
    std::intptr_t m_handle = INVALID;
    qint64 m_durableSize = 0;
    bool m_writable = false;
    QString m_path;
    QString m_errorText;
};

// Forces what was written to `path` out of the system's cache onto the disk
// (a full disk or a failing device shows here, if not before). False, with
// the system's reason in *why, when that cannot be done.
bool syncFileToDisk(const QString &path, QString *why);

// Makes a file's entry in its folder durable, for a file just created: without
// it a power cut may leave the data on the disk but no name for it. False,
// with the reason in *why, when that cannot be done. Where the file system
// journals its folders itself this does nothing and succeeds.
bool syncFolderOf(const QString &path, QString *why);
