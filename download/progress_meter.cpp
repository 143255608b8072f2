/*
 * Turns a stream of accepted block numbers into a recent download rate, a time left and the text
 * that shows them. Each block leaves a timed sample in a thinned queue, and the figures compare
 * the newest sample's count with one taken about a window earlier. The formatting functions are
 * pure and read -1 as unknown, so that part of the text is dropped.
 */
#include "progress_meter.h"

#include <cmath>

ProgressMeter::ProgressMeter(int blockBytes, qint64 windowMs)
    : m_blockBytes(blockBytes), m_windowMs(qMax<qint64>(windowMs, 1))
{
}

void ProgressMeter::start(qint64 nowMs, qint64 blocksDone)
{
    m_samples.clear();
    m_samples.push_back({nowMs, blocksDone});
}

void ProgressMeter::setTotal(qint64 totalBlocks)
{
    m_total = totalBlocks;
}

void ProgressMeter::blockDone(qint64 nowMs, qint64 blockNumber)
{
    // With the default 10000 ms window the spacing is 500 ms. Given samples at 0 and 300, a block
    // at 450 overwrites the second, since 450 - 0 < 500; one at 520 is then appended. A lone start
    // sample is never overwritten, so the first block always has a baseline.
    const qint64 spacing = m_windowMs / 20;
    const std::size_t n = m_samples.size();
    if (n >= 2 && nowMs - m_samples[n - 2].ms < spacing)
        m_samples.back() = {nowMs, blockNumber};
    else
        m_samples.push_back({nowMs, blockNumber});
    // Keep the newest sample at or before the window's start: the rate is
    // taken from there.
    while (m_samples.size() >= 2 && m_samples[1].ms <= nowMs - m_windowMs)
        m_samples.pop_front();
}

ProgressFigures ProgressMeter::figures(qint64 nowMs) const
{
    ProgressFigures f;
    f.total = m_total;
    if (m_samples.empty())
        return f;
    f.done = m_samples.back().blocks;

    // The front is the fallback base while the download is younger than the window. The search is
    // repeated here because samples are dropped only when a block arrives, so after a stall the
    // front may be far too old.
    const Sample *base = &m_samples.front();
    for (const Sample &s : m_samples) {
        if (s.ms > nowMs - m_windowMs)
            break;
        base = &s;
    }
    // Measured to now, not to the last block: when blocks stop coming the
    // rate falls instead of standing at its last value.
    const qint64 span = nowMs - base->ms;
    if (span < MIN_SPAN_MS)
        return f;
    // 50 blocks of 512 bytes over 10000 ms give 2560 B/s; 100 blocks still to come then take 20 s.
    f.bytesPerSecond = double(f.done - base->blocks) * m_blockBytes * 1000.0 / double(span);
    if (m_total >= 0 && f.done >= m_total)
        f.secondsLeft = 0;
    else if (m_total >= 0 && f.bytesPerSecond > 0)
        f.secondsLeft = qint64(std::ceil(double(m_total - f.done) * m_blockBytes / f.bytesPerSecond));
    return f;
}

QString formatRate(double bytesPerSecond)
{
    // The unit is chosen after rounding, so 999 960 B/s reads "1.0 MB/s",
    // not "1000.0 kB/s".
    if (bytesPerSecond < 999.5)
        return QString::number(qMax(0.0, bytesPerSecond), 'f', 0) + QStringLiteral(" B/s");
    if (bytesPerSecond < 999950.0)
        return QString::number(bytesPerSecond / 1e3, 'f', 1) + QStringLiteral(" kB/s");
    return QString::number(bytesPerSecond / 1e6, 'f', 1) + QStringLiteral(" MB/s");
}

QString formatDuration(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(qMax<qint64>(seconds, 0));
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    // 359999 s still reads "99 h 59 min"; from 360000 s on, only the bound is shown.
    if (seconds < 100 * 3600)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    return QStringLiteral("over 99 h");
}

QString progressText(const ProgressFigures &figures)
{
    QString text = figures.total >= 0 ? QStringLiteral("%1/%2 blocks").arg(figures.done).arg(figures.total)
                                      : QStringLiteral("%1 blocks").arg(figures.done);
    if (figures.bytesPerSecond >= 0)
        text += QStringLiteral("  ") + formatRate(figures.bytesPerSecond);
    if (figures.secondsLeft >= 0)
        text += QStringLiteral("  ") + formatDuration(figures.secondsLeft) + QStringLiteral(" left");
    return text;
}

QString terminalProgressLine(const ProgressFigures &figures)
{
    return QStringLiteral("\r") + progressText(figures) + QStringLiteral("\x1b[K");
}

QString plainProgressLine(const ProgressFigures &figures)
{
    return progressText(figures) + QStringLiteral("\n");
}

bool LineSchedule::due(qint64 nowMs)
{
    // The interval runs from the last line printed, not from a fixed grid: with 100 ms, lines at 0
    // and 130 put the next at 230 or later.
    if (m_printed && nowMs - m_lastMs < m_intervalMs)
        return false;
    m_printed = true;
    m_lastMs = nowMs;
    return true;
}
