#pragma once
// Progress of a download for a command line: how far it is, how fast it goes
// over the last few seconds (not since the start, so a slow start or a stall
// shows and passes), how long the rest takes, and the line that says so.
// Times are milliseconds of a monotonic clock, passed in by the caller; the
// figures follow from the calls alone. Not thread-safe: feed it from one
// thread.

#include <QString>
#include <deque>

struct ProgressFigures {
    qint64 done = 0;            // number of the last accepted block (the start block - 1 before the first)
    qint64 total = -1;          // blocks in the region's recording; -1 while unknown
    double bytesPerSecond = -1; // over the recent window; -1 while too little time has passed
    qint64 secondsLeft = -1;    // rounded up; -1 while unknown or nothing moves
};

class ProgressMeter {
public:
    static constexpr qint64 WINDOW_MS = 10000;  // the rate is taken over about this much recent time
    static constexpr qint64 MIN_SPAN_MS = 1000; // no rate before this much time has passed

    explicit ProgressMeter(int blockBytes, qint64 windowMs = WINDOW_MS);

    // Before the first block: `blocksDone` is the start block - 1.
    void start(qint64 nowMs, qint64 blocksDone);
    void setTotal(qint64 totalBlocks);
    // Block `blockNumber` (1-based) was accepted at `nowMs`.
    void blockDone(qint64 nowMs, qint64 blockNumber);

    ProgressFigures figures(qint64 nowMs) const;

private:
    struct Sample {
        qint64 ms;
        qint64 blocks;
    };
    int m_blockBytes;
    qint64 m_windowMs;
    qint64 m_total = -1;
    // Oldest first; spaced by at least a twentieth of the window except the
    // newest, which moves with each block: a few dozen entries at any rate.
    std::deque<Sample> m_samples;
};

// "512 B/s", "12.3 kB/s", "1.0 MB/s" (decimal units, a full stop for the decimal point).
QString formatRate(double bytesPerSecond);
// "0 s", "45 s", "5 min 20 s", "2 h 5 min", "over 99 h".
QString formatDuration(qint64 seconds);
// "12/340 blocks  1.0 MB/s  5 min 20 s left"; parts that are not known yet are
// left out: "12 blocks" before the count, no rate in the first second, no
// time left while nothing arrives.
QString progressText(const ProgressFigures &figures);
// For a terminal: back to the start of the line, the text, and the rest of
// the old line cleared.
QString terminalProgressLine(const ProgressFigures &figures);
// For a file or pipe: the text as a line of its own.
QString plainProgressLine(const ProgressFigures &figures);

constexpr qint64 TERMINAL_LINE_INTERVAL_MS = 100;
constexpr qint64 PLAIN_LINE_INTERVAL_MS = 5000;

// When the next progress line is due: at the first call, then once an
// interval has passed since the last line.
class LineSchedule {
public:
    explicit LineSchedule(qint64 intervalMs) : m_intervalMs(intervalMs) {}
    // True when a line is due at `nowMs`; it then counts as printed.
    bool due(qint64 nowMs);

private:
    qint64 m_intervalMs;
    bool m_printed = false;
    qint64 m_lastMs = 0;
};
