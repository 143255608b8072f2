#include "terminal.h"

#include <io.h>
#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace cli {
namespace {
// The console behind a stream, or nullptr when it is a file or a pipe.
HANDLE consoleOf(std::FILE *stream)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}
} // namespace

bool isTerminal(std::FILE *stream) { return consoleOf(stream) != nullptr; }

bool canRedrawInPlace(std::FILE *stream)
{
    const HANDLE console = consoleOf(stream);
    DWORD mode = 0;
    if (!console || !GetConsoleMode(console, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
           || SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int terminalColumns(std::FILE *stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE console = consoleOf(stream);
    if (!console || !GetConsoleScreenBufferInfo(console, &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void writeText(std::FILE *stream, const QString &text, TextEncoding)
{
    // A console shows the OEM code page, not the ANSI one the locale's
    // encoding is: "°C" and "±4 g" would come out wrong. It takes UTF-16 as it is.
    if (const HANDLE console = consoleOf(stream)) {
        std::fflush(stream);
        const wchar_t *next = reinterpret_cast<const wchar_t *>(text.utf16());
        DWORD left = DWORD(text.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(console, next, left, &written, nullptr) || written == 0)
                break;
            next += written;
            left -= written;
        }
        return;
    }
    // A file or a pipe gets UTF-8, text and JSON alike: the ANSI code page
    // cannot hold every path (a user name in another script) or every
    // Windows message, and a file mixing two encodings reads right in
    // neither. Notepad reads UTF-8 without being told; PowerShell and
    // Python are told how in the README.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

} // namespace cli
