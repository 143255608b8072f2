/*
 * Answers the terminal questions on Unix through the stream's file descriptor, and writes text as
 * locale or UTF-8 bytes.
 */
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

bool isTerminal(std::FILE *stream) { return isatty(fileno(stream)) == 1; }

// Every terminal is taken to understand the escape sequences.
bool canRedrawInPlace(std::FILE *stream) { return isTerminal(stream); }

int terminalColumns(std::FILE *stream)
{
    winsize size{};
    // Fails on a file or pipe, which then reports 0.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0)
        return size.ws_col;
    return 0;
}

void writeText(std::FILE *stream, const QString &text, TextEncoding encoding)
{
    const QByteArray bytes = encoding == TextEncoding::Utf8 ? text.toUtf8() : text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

} // namespace cli
