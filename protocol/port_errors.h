#pragma once
// Why a serial port could not be opened, in words a person can act on. Each
// platform sorts out its own failures: on Linux the device file, the errno of
// the open and the lock file tell a permission problem, a port another
// program holds and a stale lock apart (port_errors_unix.h); on Windows the
// Win32 error code does (below). The messages are the same everywhere.

#include <QString>

enum class PortFailure {
    None,
    NotFound,         // the device is gone (unplugged since the port list was made) or never was
    PermissionDenied, // this user may not open the device
    Busy,             // another program holds the port (exclusive open or lock file)
    Other,
};

struct PortOpenError {
    PortFailure kind = PortFailure::None;
    QString reason;   // the system's words for the failure
    QString group;    // PermissionDenied: the group (not root's) that may read and write the device, if any
    QString holder;   // Busy: the program holding the port, when its lock file names it
    QString lockFile; // Other: a lock file left by a program that has ended, which this user cannot remove
    // A failure that usually passes within seconds of plugging the device in
    // (a Windows USB serial driver still starting answers with a semaphore
    // time-out). Busy and PermissionDenied may pass too; see openMayPass.
    bool passing = false;
};

// Whether a port that could not be opened is worth trying again in a few
// seconds: a program may let go of it, the system may still be giving a new
// device its group, its driver may still be starting. A port that is gone is
// not (it is found again when it comes back).
bool openMayPass(const PortOpenError &error);

// The message for a failed open, without a heading: what is wrong and what to
// do about it. Front ends add their own heading and, for NotFound, how to
// list the ports again.
QString portOpenMessage(const QString &portName, const PortOpenError &error);

// The Win32 error codes (winerror.h) a COM port's failures are sorted by,
// spelled out so that the sorting builds and is tested on every platform
// (port_errors_win.cpp checks them against the system's header).
namespace win32_error {
constexpr quint32 FILE_NOT_FOUND = 2;
constexpr quint32 PATH_NOT_FOUND = 3;
constexpr quint32 ACCESS_DENIED = 5;
constexpr quint32 INVALID_HANDLE = 6;
constexpr quint32 NOT_READY = 21;
constexpr quint32 BAD_COMMAND = 22;
constexpr quint32 GEN_FAILURE = 31;
constexpr quint32 SHARING_VIOLATION = 32;
constexpr quint32 DEV_NOT_EXIST = 55;
constexpr quint32 BROKEN_PIPE = 109;
constexpr quint32 SEM_TIMEOUT = 121;
constexpr quint32 BUSY = 170;
constexpr quint32 OPERATION_ABORTED = 995;
constexpr quint32 DEVICE_NOT_CONNECTED = 1167;
constexpr quint32 TIMEOUT = 1460;
constexpr quint32 DEVICE_REMOVED = 1617;
} // namespace win32_error

// A failed CreateFileW on a COM port, sorted out by its error code. A COM port
// opens only once on Windows, so access denied means that another program
// holds it; there is no group to join. `systemText` is the system's message
// for the code.
PortOpenError classifyWin32OpenError(quint32 code, const QString &systemText);

// True when a failed read, write or status query of an open COM port means
// that the device went away or its line hung up (a USB adapter pulled out
// answers with access denied or a command it "does not recognise").
bool win32LineLost(quint32 code);

// True when a failed read or write of an open COM port ran out of its time
// rather than failed: Windows' USB serial driver (usbser.sys) ends a write
// that times out with "the semaphore timeout period has expired" instead of
// a short count. The line is not lost; the write timed out.
bool win32TimedOut(quint32 code);

// Why a failed WriteFile on an open COM port breaks the link, in the words
// every platform uses: SerialLink::WRITE_TIMED_OUT_TEXT for a time-out,
// SerialLink::LINE_LOST_TEXT for a lost line, else `systemText` (the
// system's message for the code).
QString win32WriteFailureText(quint32 code, const QString &systemText);
