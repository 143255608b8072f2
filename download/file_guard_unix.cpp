#include "file_guard.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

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
    // flock locks belong to the open file, so even two tasks of this process
    // on the same file exclude each other; Linux carries them over NFS too.
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Result::HeldElsewhere;
        m_errorText = systemText(error);
        return Result::Failed;
    }
    m_handle = fd;
    return Result::Locked;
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
