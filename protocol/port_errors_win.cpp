/*
 * Pins the win32_error constants to the values in windows.h at compile time, then turns the code
 * of a failed open into a PortOpenError. examineWin32OpenFailure gets the system's text from
 * win32ErrorText and passes code and text on to classifyWin32OpenError. Neither function calls
 * GetLastError, so the caller has to fetch the code before another system call replaces it.
 */
#include "port_errors_win.h"

#include <windows.h>

// The codes port_errors.h sorts by are the system's.
static_assert(win32_error::FILE_NOT_FOUND == ERROR_FILE_NOT_FOUND);
static_assert(win32_error::PATH_NOT_FOUND == ERROR_PATH_NOT_FOUND);
static_assert(win32_error::ACCESS_DENIED == ERROR_ACCESS_DENIED);
static_assert(win32_error::INVALID_HANDLE == ERROR_INVALID_HANDLE);
static_assert(win32_error::NOT_READY == ERROR_NOT_READY);
static_assert(win32_error::BAD_COMMAND == ERROR_BAD_COMMAND);
static_assert(win32_error::GEN_FAILURE == ERROR_GEN_FAILURE);
static_assert(win32_error::SHARING_VIOLATION == ERROR_SHARING_VIOLATION);
static_assert(win32_error::DEV_NOT_EXIST == ERROR_DEV_NOT_EXIST);
static_assert(win32_error::BROKEN_PIPE == ERROR_BROKEN_PIPE);
static_assert(win32_error::BUSY == ERROR_BUSY);
static_assert(win32_error::SEM_TIMEOUT == ERROR_SEM_TIMEOUT);
static_assert(win32_error::TIMEOUT == ERROR_TIMEOUT);
static_assert(win32_error::OPERATION_ABORTED == ERROR_OPERATION_ABORTED);
static_assert(win32_error::DEVICE_NOT_CONNECTED == ERROR_DEVICE_NOT_CONNECTED);
static_assert(win32_error::DEVICE_REMOVED == ERROR_DEVICE_REMOVED);

QString win32ErrorText(unsigned long code)
{
    wchar_t *buffer = nullptr;
    // The system allocates the text and stores its address through the cast pointer, hence the
    // size of 0 and the LocalFree below.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text;
    // simplified() drops the line break that ends a system message and folds inner ones into
    // single spaces.
    if (length > 0 && buffer)
        text = QString::fromWCharArray(buffer, int(length)).simplified();
    if (buffer)
        LocalFree(buffer);
    if (text.isEmpty())
        text = QStringLiteral("Windows error %1").arg(code);
    return text;
}

PortOpenError examineWin32OpenFailure(unsigned long code)
{
    return classifyWin32OpenError(quint32(code), win32ErrorText(code));
}
