#include "port_errors_unix.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where QSerialPort looks for the lock files of ports on Linux.
const char *const LOCK_DIRECTORIES[] = {"/var/lock", "/run/lock", "/tmp", "/var/tmp"};

QString lockFileName(const QString &devicePath)
{
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

struct LockState {
    QString path;
    bool held = false; // by a running process
    QString holder;
};

LockState findLock(const QString &devicePath)
{
    LockState state;
    const QString name = lockFileName(devicePath);
    for (const char *dir : LOCK_DIRECTORIES) {
        const QString path = QString::fromLatin1(dir) + QLatin1Char('/') + name;
        if (!QFileInfo::exists(path))
            continue;
        state.path = path;
        qint64 pid = 0;
        QString host, app;
        QLockFile lock(path);
        if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0)
            return state;
        state.held = ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
        state.holder = app.isEmpty() ? QStringLiteral("process %1").arg(pid)
                                     : QStringLiteral("%1, process %2").arg(app, QString::number(pid));
        return state;
    }
    return state;
}

// The group that may read and write the device, or "" when its mode lets no
// group do so (then joining a group would not help).
QString deviceGroup(const QString &devicePath)
{
    struct stat st {};
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0)
        return QString();
    // Nobody should join root's group to use a port.
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || st.st_gid == 0)
        return QString();
    if (const group *g = ::getgrgid(st.st_gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(st.st_gid);
}

bool mayNotUse(const QString &devicePath)
{
    // The effective ids, as open() uses them.
    return ::faccessat(AT_FDCWD, QFile::encodeName(devicePath).constData(), R_OK | W_OK, AT_EACCESS) != 0
           && (errno == EACCES || errno == EPERM);
}

} // namespace

QString portDevicePath(const QString &portName)
{
    if (portName.startsWith(QLatin1Char('/')))
        return portName;
    return QStringLiteral("/dev/") + portName;
}

PortOpenError examinePortOpenFailure(const QString &portName, QSerialPort::SerialPortError qtError,
                                     const QString &qtText, int osErrno)
{
    PortOpenError e;
    e.reason = qtText;
    e.kind = PortFailure::Other;
    if (qtError == QSerialPort::NoError) {
        e.kind = PortFailure::None;
        return e;
    }
    const QString device = portDevicePath(portName);
    if (qtError == QSerialPort::DeviceNotFoundError || !QFileInfo::exists(device)) {
        e.kind = PortFailure::NotFound;
        return e;
    }
    if (qtError != QSerialPort::PermissionError && qtError != QSerialPort::ResourceError)
        return e;
    // Another program opened the device exclusively (TIOCEXCL).
    if (osErrno == EBUSY) {
        e.kind = PortFailure::Busy;
        return e;
    }
    // Without the right to use the device, whether it is also in use does not
    // matter yet. (errno is no help here: the lock file step can leave EACCES.)
    if (mayNotUse(device)) {
        e.kind = PortFailure::PermissionDenied;
        e.group = deviceGroup(device);
        return e;
    }
    const LockState lock = findLock(device);
    if (lock.held) {
        e.kind = PortFailure::Busy;
        e.holder = lock.holder;
    } else if (!lock.path.isEmpty()) {
        e.lockFile = lock.path;
    }
    return e;
}
