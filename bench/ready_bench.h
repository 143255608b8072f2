#pragma once
// What readying a logger for a study costs over a download and an erase, on
// the emulated link of a real logger.

#include <QString>

namespace bench {

// "ready: download and erase", "ready: readied for a study" and "ready:
// cost of readying": `tolmir download light --port all --then erase`, and
// the same with --study and --then configure, set-time, start, against one
// emulated logger; the middle of `runs` runs each.
void readyFigures(int runs, const QString &tolmirPath);

} // namespace bench
