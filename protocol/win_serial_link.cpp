#include "win_serial_link.h"

#include "port_errors_win.h"
#include "port_list.h"
#include "serial_port.h"
#include "win_line_settings.h"

#include <QDeadlineTimer>

#include <windows.h>

namespace {

// Some COM ports let a read of a line that hung up wait out its time as if
// the logger were silent (Wine's, which are Unix terminals); only the port's
// status then tells that the line is gone. A read waits in slices of this
// long with a look at the status between them, so a hang-up is seen within
// one slice, not at the read's deadline.
constexpr qint64 LINE_CHECK_MS = 200;

// One read returns as soon as at least one byte is there (with every byte
// there, up to the count asked for) or when the wait runs out with none: the
// read loop then sees each run as it arrives and keeps the deadline itself.
COMMTIMEOUTS timeouts(DWORD readWaitMs, DWORD writeTimeoutMs)
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = readWaitMs;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = writeTimeoutMs;
    return t;
}

// The wait of one read: more than 0 (0 would not wait at all) and less than
// MAXDWORD (which would mean something else).
DWORD readWait(qint64 ms)
{
    return DWORD(qBound<qint64>(1, ms, 0x7fffffff));
}

// The name of the lock on a port ("Global\TolmirLogger.port.COM5"): the same
// for every spelling of the port's name.
QString portLockName(const QString &portName)
{
    QString key = win32PortPath(portName).toUpper();
    if (key.startsWith(QLatin1String("\\\\.\\")))
        key = key.mid(4);
    key.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("Global\\TolmirLogger.port.") + key;
}

PortOpenError openFailure(DWORD code, const QString &what)
{
    PortOpenError e = examineWin32OpenFailure(code);
    if (e.kind == PortFailure::Other)
        e.reason = what + QStringLiteral(": ") + e.reason;
    return e;
}

} // namespace

void setLinkLineSettings(DCB &dcb)
{
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = DWORD(SerialLink::BAUD_RATE);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // A line error (a framing error, say) must not stop every later read
    // until it is cleared: bytes are checked by their frames' checksums.
    dcb.fAbortOnError = FALSE;
    dcb.XonChar = LINK_XON_CHAR;
    dcb.XoffChar = LINK_XOFF_CHAR;
    dcb.XonLim = LINK_XON_LIMIT;
    dcb.XoffLim = LINK_XOFF_LIMIT;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
}

std::unique_ptr<SerialLink> openSerialPort(const QString &portName, PortOpenError *error, int readTimeoutMs,
                                           int writeTimeoutMs)
{
    return WinSerialLink::open(portName, error, readTimeoutMs, writeTimeoutMs);
}

WinSerialLink::WinSerialLink(void *handle, void *lock, int readTimeoutMs, int writeTimeoutMs)
    : handle_(handle), lock_(lock), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs),
      readWaitMs_(readWait(qMin<qint64>(readTimeoutMs, LINE_CHECK_MS)))
{
}

WinSerialLink::~WinSerialLink() { close(); }

std::unique_ptr<WinSerialLink> WinSerialLink::open(const QString &portName, PortOpenError *error, int readTimeoutMs,
                                                   int writeTimeoutMs)
{
    // A COM port opens once on Windows, but not every port keeps to that:
    // some drivers' virtual ports and Wine's (Unix terminals) open again.
    // Two of the tool's programs on one logger would mix their exchanges, so each
    // also holds a lock of its own on the port while it has it open, as
    // programs on Linux hold a lock file.
    const QString lockName = portLockName(portName);
    HANDLE lock = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t *>(lockName.utf16()));
    const DWORD lockCode = GetLastError();
    if ((lock && lockCode == ERROR_ALREADY_EXISTS) || (!lock && lockCode == ERROR_ACCESS_DENIED)) {
        if (lock)
            CloseHandle(lock);
        if (error)
            *error = examineWin32OpenFailure(ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    // Without the lock (the system refused it) the port is still of use:
    // the system's own refusal of a second open remains.

    const QString path = win32PortPath(portName);
    // No sharing: a second program, or a second open here, is refused.
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (lock)
            CloseHandle(lock);
        if (error)
            *error = examineWin32OpenFailure(code);
        return nullptr;
    }
    const auto refuse = [&](const QString &what) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        if (lock)
            CloseHandle(lock);
        if (error)
            *error = openFailure(code, what);
        return nullptr;
    };

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb))
        return refuse(QStringLiteral("not a serial port"));
    setLinkLineSettings(dcb);
    if (!SetCommState(handle, &dcb))
        return refuse(QStringLiteral("cannot set 9600 baud, 8N1"));

    COMMTIMEOUTS t = timeouts(readWait(qMin<qint64>(readTimeoutMs, LINE_CHECK_MS)), DWORD(qMax(1, writeTimeoutMs)));
    if (!SetCommTimeouts(handle, &t))
        return refuse(QStringLiteral("cannot set the port's time-outs"));
    // A session starts with nothing left over from an earlier one.
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    DWORD errors = 0;
    ClearCommError(handle, &errors, nullptr);
    return std::unique_ptr<WinSerialLink>(new WinSerialLink(handle, lock, readTimeoutMs, writeTimeoutMs));
}

bool WinSerialLink::setReadWait(unsigned long ms)
{
    if (ms == readWaitMs_)
        return true;
    COMMTIMEOUTS t = timeouts(DWORD(ms), DWORD(qMax(1, writeTimeoutMs_)));
    if (!SetCommTimeouts(handle_, &t)) {
        fail(GetLastError());
        return false;
    }
    readWaitMs_ = ms;
    return true;
}

void WinSerialLink::fail(unsigned long code)
{
    markBroken(win32LineLost(quint32(code)) ? QString::fromLatin1(LINE_LOST_TEXT) : win32ErrorText(code));
}

void WinSerialLink::markBroken(const QString &reason)
{
    broken_ = true;
    if (error_.isEmpty())
        error_ = reason;
}

QByteArray WinSerialLink::read(qint64 n) { return readObserved(n, ArrivalFn()); }

QByteArray WinSerialLink::readObserved(qint64 n, const ArrivalFn &onArrival)
{
    if (n <= 0 || broken_ || !handle_)
        return QByteArray();
    QByteArray out(int(n), Qt::Uninitialized);
    qint64 got = 0;
    QDeadlineTimer deadline(readTimeoutMs_);
    while (got < n) {
        if (!lineUp())
            break;
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !setReadWait(readWait(qMin(left, LINE_CHECK_MS))))
            break;
        DWORD done = 0;
        if (!ReadFile(handle_, out.data() + got, DWORD(n - got), &done, nullptr)) {
            const DWORD code = GetLastError();
            // A driver that ends a read's wait with a time-out code means
            // what others say with no bytes: the deadline decides.
            if (!win32TimedOut(quint32(code))) {
                fail(code);
                break;
            }
        }
        if (done > 0) {
            if (onArrival)
                onArrival(out.constData() + got, qint64(done));
            got += done;
        } else if (deadline.hasExpired()) {
            break;
        }
    }
    out.resize(int(got));
    return out;
}

bool WinSerialLink::write(const QByteArray &bytes)
{
    if (broken_)
        return false;
    if (!handle_) {
        markBroken(QStringLiteral("port not open"));
        return false;
    }
    // The port's write time-out bounds each call; a call that ends having
    // taken nothing ran out of it.
    const char *next = bytes.constData();
    qint64 left = bytes.size();
    QDeadlineTimer deadline(writeTimeoutMs_);
    while (left > 0) {
        DWORD done = 0;
        if (!WriteFile(handle_, next, DWORD(left), &done, nullptr)) {
            // usbser.sys fails a write that ran out of its time (error 121)
            // where others return a short count: a write time-out as well.
            const DWORD code = GetLastError();
            if (win32TimedOut(quint32(code)))
                PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
            markBroken(win32WriteFailureText(quint32(code), win32ErrorText(code)));
            return false;
        }
        next += done;
        left -= done;
        if (left > 0 && (done == 0 || deadline.hasExpired())) {
            // What the port did not take would only hold up the close.
            PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
            markBroken(QString::fromLatin1(WRITE_TIMED_OUT_TEXT));
            return false;
        }
    }
    return true;
}

qint64 WinSerialLink::bytesWaiting()
{
    if (broken_ || !handle_)
        return 0;
    qint64 waiting = 0;
    return lineUp(&waiting) ? waiting : 0;
}

bool WinSerialLink::lineUp(qint64 *waiting)
{
    // Also clears a line error (framing, overrun) the port noted: the frames'
    // lengths and checksums judge the bytes.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) {
        fail(GetLastError());
        return false;
    }
    if (waiting)
        *waiting = qint64(status.cbInQue);
    return true;
}

void WinSerialLink::close()
{
    if (handle_) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
    if (lock_) {
        CloseHandle(lock_);
        lock_ = nullptr;
    }
}

bool WinSerialLink::isBroken() const { return broken_; }

QString WinSerialLink::errorText() const { return error_; }
