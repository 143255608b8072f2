#pragma once
// Standard output and standard error shared by the threads of several ports:
// whole lines only, never interleaved, and on a terminal one progress line per
// logger kept below the messages and redrawn in place.

#include "terminal.h"

#include <QString>
#include <QVector>
#include <cstdio>
#include <mutex>

namespace cli {

class Console {
public:
    // `progressOnTerminal`: standard error is a terminal, so progress lines are
    // redrawn in place; otherwise each progress text is printed as a line.
    Console(std::FILE *out, std::FILE *err, bool progressOnTerminal);

    bool progressOnTerminal() const { return m_terminal; }

    // Results (standard output) go out as UTF-8 whatever the locale: they
    // are JSON.
    void setJsonResults(bool json) { m_json = json; }

    // Any thread: one line (without its line end).
    void result(const QString &line);
    void message(const QString &line);

    // Any thread. A slot is one logger's progress line; set it to an empty
    // text to take the line away. A released slot is handed out again, so a
    // station that sees loggers come and go for weeks keeps a few slots.
    int addProgressSlot();
    void setProgress(int slot, const QString &text);
    void releaseProgressSlot(int slot);
    // Slots handed out and not released.
    int progressSlotsInUse() const;

private:
    void write(std::FILE *stream, const QString &line, TextEncoding encoding = TextEncoding::Platform);
    void eraseProgress();
    void drawProgress();
    int width() const;

    mutable std::mutex m_mutex;
    std::FILE *m_out;
    std::FILE *m_err;
    bool m_terminal;
    bool m_outSharesTerminal;
    bool m_json = false;
    QVector<QString> m_slots;
    QVector<bool> m_slotUsed;
    int m_drawnLines = 0;
};

} // namespace cli
