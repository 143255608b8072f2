/*
 * Prints whole lines from several threads to two streams and, on a terminal, keeps a block of
 * progress lines below them. A call that prints takes the mutex, erases the block where it would
 * be in the way, writes, and draws it again from the slot texts. The private helpers expect the
 * mutex to be held and must not lock it, since a std::mutex cannot be taken twice by one thread.
 * Erasing relies on m_drawnLines matching what the last draw put on the screen.
 */
#include "console.h"

#include "terminal.h"

namespace cli {
namespace {
constexpr int DEFAULT_COLUMNS = 80;
} // namespace

Console::Console(std::FILE *out, std::FILE *err, bool progressOnTerminal)
    : m_out(out), m_err(err), m_terminal(progressOnTerminal)
{
    // Results printed to the same terminal must not land inside the progress lines.
    m_outSharesTerminal = m_terminal && isTerminal(out);
}

void Console::write(std::FILE *stream, const QString &line, TextEncoding encoding)
{
    writeText(stream, line + QLatin1Char('\n'), encoding);
    // The two streams buffer separately, so the line has to be out before the progress block is
    // drawn below it.
    std::fflush(stream);
}

void Console::result(const QString &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_outSharesTerminal)
        eraseProgress();
    write(m_out, line, m_json ? TextEncoding::Utf8 : TextEncoding::Platform);
    if (m_outSharesTerminal)
        drawProgress();
}

void Console::message(const QString &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    eraseProgress();
    write(m_err, line);
    drawProgress();
}

int Console::addProgressSlot()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lowest free slot is reused: with slots used, free, used this returns 1 and the vectors
    // do not grow.
    const int free = m_slotUsed.indexOf(false);
    if (free >= 0) {
        m_slotUsed[free] = true;
        return free;
    }
    m_slots.append(QString());
    m_slotUsed.append(true);
    return m_slots.size() - 1;
}

void Console::releaseProgressSlot(int slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slot < 0 || slot >= m_slots.size() || !m_slotUsed[slot])
        return;
    m_slotUsed[slot] = false;
    // A slot without text has no line on the screen, so nothing needs redrawing.
    if (m_slots[slot].isEmpty())
        return;
    eraseProgress();
    m_slots[slot].clear();
    drawProgress();
}

int Console::progressSlotsInUse() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_slotUsed.count(true));
}

void Console::setProgress(int slot, const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slot < 0 || slot >= m_slots.size() || !m_slotUsed[slot])
        return;
    if (!m_terminal) {
        if (!text.isEmpty())
            write(m_err, text);
        return;
    }
    eraseProgress();
    m_slots[slot] = text;
    drawProgress();
}

int Console::width() const
{
    const int columns = terminalColumns(m_err);
    return columns > 0 ? columns : DEFAULT_COLUMNS;
}

void Console::eraseProgress()
{
    if (!m_terminal || m_drawnLines == 0)
        return;
    // Up to the first progress line, then clear to the end of the screen.
    writeText(m_err, QStringLiteral("\r\x1b[%1A\x1b[J").arg(m_drawnLines));
    // drawProgress() adds to this count, so it must be back at zero before the next draw.
    m_drawnLines = 0;
}

void Console::drawProgress()
{
    if (!m_terminal)
        return;
    // A line longer than the terminal would wrap and break the count of lines to go back up.
    const int columns = qMax(1, width() - 1);
    QString out;
    for (const QString &text : m_slots) {
        // Empty slots take no line and are not counted: three slots with one empty give two drawn
        // lines.
        if (text.isEmpty())
            continue;
        out += text.left(columns) + QLatin1Char('\n');
        ++m_drawnLines;
    }
    writeText(m_err, out);
    std::fflush(m_err);
}

} // namespace cli
