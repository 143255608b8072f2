#pragma once
// What a dump file needs of the operating system beyond reading and writing:
// an exclusive lock that keeps a second writer away from it (another task of
// this program, another program, another PC on a shared folder), and a flush
// to the disk itself before anyone is told the file is safe. One file per
// platform: file_guard_unix.cpp, file_guard_win.cpp.

#include <QString>

#include <cstdint>

// An exclusive lock on one file, held from lock() until unlock() or the
// object goes. It is advisory: only writers that ask for it are kept apart,
// which every writer of dump files in this program does. It does not stop
// the holder's own writes through another handle.
class FileLock {
public:
    enum class Result {
        Locked,       // this object holds the lock
        HeldElsewhere,// another writer holds it: the file is someone else's now
        Failed,       // the file could not be opened (gone, a link, no permission): errorText() says why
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

private:
    static constexpr std::intptr_t INVALID = -1;
    std::intptr_t m_handle = INVALID;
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
