#pragma once
// Figures on an emulated link like a real logger's (a bounded byte rate and a
// turnaround per request), where the pseudo-terminal's own speed hides both:
// how much a download by the tool adds to what the link itself needs, and how
// four loggers downloaded at once by one command compare with one alone.

#include <QString>

namespace bench {

// The link of a real logger: a USB serial adapter.
constexpr unsigned long long EMULATED_LINK_BYTES_PER_S = 1000000;
constexpr long long EMULATED_LINK_LATENCY_NS = 1000000;

// "link model", "link time", "link ratio" and "link overhead per block" for
// the accelerometer and light; the middle of `runs` runs.
void linkModelFigures(int runs);

// "fleet ..." lines: `tolmir download light` with four --port against four
// emulated loggers, and with one; wall time and peak memory of the tolmir
// process. One line saying why when the program is not at `tolmirPath`.
void fleetFigures(int runs, const QString &tolmirPath);

} // namespace bench
