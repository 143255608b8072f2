/*
 * Sorts Win32 error codes into the failure kinds shared by all platforms and turns a failed open
 * into advice for the user. For an open, the code becomes a PortOpenError, which then feeds both
 * the message and the decision whether to try again. Failures on a port already open take a
 * separate path, because the same code can mean something else there.
 */
#include "port_errors.h"

#include "serial_link.h"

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
        // Both values go into one arg() call, which replaces them in a single pass: a "%2" inside
        // the port name is left alone, and every %2 of the template gets the group.
        return QStringLiteral("Permission denied: this user may not use %1. The port belongs to the group \"%2\"; "
                              "add yourself to that group with\n    sudo usermod -aG %2 $USER\n"
                              "then log out and log in again: the new group counts from the next login.")
            .arg(portName, error.group);
    case PortFailure::Busy:
        if (error.holder.isEmpty())
            return QStringLiteral("%1 is in use by another program. Close that program, then try again.").arg(portName);
        return QStringLiteral("%1 is in use by another program (%2). Close that program, then try again.")
            .arg(portName, error.holder);
    // The one kind that leaves the switch: its text depends on whether a stale lock file was
    // found.
    case PortFailure::Other:
        break;
    }
    if (!error.lockFile.isEmpty())
        return QStringLiteral("%1\nThe lock file %2 was left by a program that has ended, and this user may not "
                              "remove it. Remove it with\n    sudo rm %2\nthen try again.")
            .arg(error.reason, error.lockFile);
    return error.reason;
}

// Fills in only kind, reason and passing. With holder left empty, a Busy result gets the message
// that names no program.
PortOpenError classifyWin32OpenError(quint32 code, const QString &systemText)
{
    using namespace win32_error;
    PortOpenError e;
    e.reason = systemText;
    switch (code) {
    case 0:
        e.kind = PortFailure::None;
        break;
    case FILE_NOT_FOUND:
    case PATH_NOT_FOUND:
    case DEV_NOT_EXIST:
    case DEVICE_NOT_CONNECTED:
    case DEVICE_REMOVED:
        e.kind = PortFailure::NotFound;
        break;
    case ACCESS_DENIED:
    case SHARING_VIOLATION:
    case BUSY:
        e.kind = PortFailure::Busy;
        break;
    // Stays Other, so the user sees the system's text, but the flag makes openMayPass return true.
    case SEM_TIMEOUT:
        e.kind = PortFailure::Other;
        e.passing = true;
        break;
    default:
        e.kind = PortFailure::Other;
        break;
    }
    return e;
}

bool openMayPass(const PortOpenError &error)
{
    return error.kind == PortFailure::Busy || error.kind == PortFailure::PermissionDenied || error.passing;
}

bool win32LineLost(quint32 code)
{
    using namespace win32_error;
    switch (code) {
    // On an open port this code means a lost line, whereas classifyWin32OpenError takes it as
    // Busy.
    case ACCESS_DENIED:
    case INVALID_HANDLE:
    case NOT_READY:
    case BAD_COMMAND:
    case GEN_FAILURE:
    case DEV_NOT_EXIST:
    case BROKEN_PIPE:
    case OPERATION_ABORTED:
    case DEVICE_NOT_CONNECTED:
    case DEVICE_REMOVED:
        return true;
    default:
        return false;
    }
}

bool win32TimedOut(quint32 code)
{
    return code == win32_error::SEM_TIMEOUT || code == win32_error::TIMEOUT;
}

// No code is in both groups, so the order of the two tests does not matter: 1460 gives the
// time-out text, 109 the lost-line text, and 32 the system's own.
QString win32WriteFailureText(quint32 code, const QString &systemText)
{
    if (win32TimedOut(code))
        return QString::fromLatin1(SerialLink::WRITE_TIMED_OUT_TEXT);
    if (win32LineLost(code))
        return QString::fromLatin1(SerialLink::LINE_LOST_TEXT);
    return systemText;
}
