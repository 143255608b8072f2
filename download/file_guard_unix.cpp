#include "file_guard.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The byte the lock is taken on: far beyond any dump file's end, so that it
// keeps other lockers out without stopping reads and writes of the data, and
// the same byte the Windows side locks (offset 0x40000000 in the high word).
constexpr off_t LOCK_BYTE = off_t(0x40000000) << 32;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

int openNoFollow(const QString &path, int flags)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// 0 when the descriptor's file reached the disk, else the system's error.
int syncDescriptor(int fd)
{
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

} // namespace

FileLock::~FileLock()
{
    unlock();
}

FileLock::Result FileLock::lock(const QString &path)
{
    unlock();
    m_path = path;
    m_errorText.clear();
    m_writable = true;
    int fd = openNoFollow(path, O_RDWR);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A file kept read-only may still be compared and left alone.
        m_writable = false;
        fd = openNoFollow(path, O_RDONLY);
    }
    if (fd < 0) {
        m_errorText = errno == ELOOP ? QStringLiteral("it is a symbolic link, not a dump file") : systemText(errno);
        return Result::Failed;
    }
    // An open file description's byte-range lock: it belongs to this open
    // file, not to the process, so even two tasks of this process on the
    // same file exclude each other, and closing another descriptor of the
    // file does not drop it. As a byte-range lock it goes to an NFS server
    // and, on a mount that carries them, to an SMB server, where a Windows
    // PC's lock on the same byte meets it. A file open for reading only
    // takes the shared kind, which still keeps every writer out.
    struct flock range = {};
    range.l_type = m_writable ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_start = LOCK_BYTE;
    range.l_len = 1;
    int rc;
    do
        rc = ::fcntl(fd, F_OFD_SETLK, &range);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN || error == EACCES)
            return Result::HeldElsewhere;
        m_errorText = systemText(error);
        return Result::Failed;
    }
    m_handle = fd;
    m_durableSize = qMax<qint64>(size(), 0);
    return Result::Locked;
}

bool FileLock::stillAtPath() const
{
    if (m_handle == INVALID)
        return false;
    struct stat held = {};
    struct stat named = {};
    if (::fstat(int(m_handle), &held) != 0 || ::lstat(QFile::encodeName(m_path).constData(), &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

qint64 FileLock::size() const
{
    struct stat held = {};
    if (m_handle == INVALID || ::fstat(int(m_handle), &held) != 0)
        return -1;
    return qint64(held.st_size);
}

std::optional<QByteArray> FileLock::readAt(qint64 offset, qint64 bytes, QString *why) const
{
    if (m_handle == INVALID) {
        if (why)
            *why = QStringLiteral("the file is not held");
        return std::nullopt;
    }
    QByteArray out(int(qMax<qint64>(bytes, 0)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(int(m_handle), out.data() + done, size_t(out.size() - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (why)
                *why = systemText(errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += n;
    }
    out.truncate(int(done));
    return out;
}

bool FileLock::flush(QString *why)
{
    if (m_handle == INVALID) {
        if (why)
            *why = QStringLiteral("the file is not held");
        return false;
    }
    const qint64 length = size();
    const int error = syncDescriptor(int(m_handle));
    if (error != 0) {
        if (why)
            *why = systemText(error);
        return false;
    }
    if (length >= 0)
        m_durableSize = length;
    return true;
}

bool FileLock::cutTo(qint64 bytes, QString *why)
{
    int rc;
    do
        rc = m_handle == INVALID || !m_writable ? (errno = EBADF, -1) : ::ftruncate(int(m_handle), off_t(bytes));
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && why)
        *why = systemText(errno);
    return rc == 0;
}

void FileLock::unlock()
{
    if (m_handle == INVALID)
        return;
    // Closing the only descriptor of the open file releases the lock.
    ::close(int(m_handle));
    m_handle = INVALID;
}

bool syncFileToDisk(const QString &path, QString *why)
{
    // fsync flushes the file, not the descriptor: any descriptor of it will do.
    const int fd = openNoFollow(path, O_RDONLY);
    if (fd < 0) {
        if (why)
            *why = systemText(errno);
        return false;
    }
    const int error = syncDescriptor(fd);
    ::close(fd);
    if (error != 0 && why)
        *why = systemText(error);
    return error == 0;
}

bool syncFolderOf(const QString &path, QString *why)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = systemText(errno);
        return false;
    }
    const int error = syncDescriptor(fd);
    ::close(fd);
    // Some file systems (and some network mounts) refuse fsync on a folder:
    // they keep their folders by other means, and the file itself is synced.
    if (error == 0 || error == EINVAL || error == EROFS)
        return true;
    if (why)
        *why = systemText(error);
    return false;
}
