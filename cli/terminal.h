#pragma once
// What the command line needs of the terminal it runs in: one file per
// platform (terminal_unix.cpp, terminal_win.cpp).

#include <QString>
#include <cstdio>

namespace cli {

// The stream is a terminal a person reads (a console window on Windows).
bool isTerminal(std::FILE *stream);

// The stream is a terminal that redraws lines in place (cursor-up and erase
// escape sequences). A Windows console is switched to take them; one that
// cannot is not such a terminal.
bool canRedrawInPlace(std::FILE *stream);

// The terminal's width in columns; 0 when unknown.
int terminalColumns(std::FILE *stream);

// How text reaches a file or a pipe. A terminal (a Windows console) always
// gets it as its own characters.
enum class TextEncoding {
    Platform, // Linux: the locale's encoding; Windows: UTF-8 (see terminal_win.cpp)
    Utf8,     // JSON, which is UTF-8 by definition, whatever the locale
};

// Writes `text` as the stream's reader expects it. Does not flush.
void writeText(std::FILE *stream, const QString &text, TextEncoding encoding = TextEncoding::Platform);

} // namespace cli
