#include "port_errors.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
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
                                     : QStringLiteral("%1, process %2").arg(app).arg(pid);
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
#endif

} // namespace

QString portDevicePath(const QString &portName)
{
    if (portName.startsWith(QLatin1Char('/')))
        return portName;
#ifdef Q_OS_UNIX
    return QStringLiteral("/dev/") + portName;
#else
    return portName;
#endif
}

PortOpenError examinePortOpenFailure(const QString &portName, QSerialPort::SerialPortError qtError,
                                     const QString &qtText, int osErrno)
{
    PortOpenError e;
    e.qtError = qtError;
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
#ifdef Q_OS_UNIX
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
#else
    Q_UNUSED(osErrno)
    if (qtError == QSerialPort::PermissionError)
        e.kind = PortFailure::Busy; // Windows reports a port in use as access denied
#endif
    return e;
}

QString portOpenMessage(const QString &portName, const PortOpenError &error)
{
    switch (error.kind) {
    case PortFailure::None:
        return QString();
    case PortFailure::NotFound:
        return QStringLiteral("%1 does not exist (any more): the logger may have been unplugged.").arg(portName);
    case PortFailure::PermissionDenied:
        if (error.group.isEmpty())
            return QStringLiteral("Permission denied: this user may not use %1, and no group may use it either. "
                                  "Ask the administrator of this computer for access to the port.")
                .arg(portName);
        return QStringLiteral("Permission denied: this user may not use %1. The port belongs to the group \"%2\"; "
                              "add yourself to that group with\n    sudo usermod -aG %2 $USER\n"
                              "then log out and log in again: the new group counts from the next login.")
            .arg(portName, error.group);
    case PortFailure::Busy:
        if (error.holder.isEmpty())
            return QStringLiteral("%1 is in use by another program. Close that program, then try again.").arg(portName);
        return QStringLiteral("%1 is in use by another program (%2). Close that program, then try again.")
            .arg(portName, error.holder);
    case PortFailure::Other:
        break;
    }
    if (!error.lockFile.isEmpty())
        return QStringLiteral("%1\nThe lock file %2 was left by a program that has ended, and this user may not "
                              "remove it. Remove it with\n    sudo rm %2\nthen try again.")
            .arg(error.reason, error.lockFile);
    return error.reason;
}
