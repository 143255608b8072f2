#pragma once
// The download station under load: `tolmir watch download all` while eight
// emulated loggers are plugged in within one second, and the station window
// with thirty, against one logger alone.

#include <QString>

namespace bench {

// "station ..." and "station window ..." lines: time from the first logger
// plugged in to the last one done, for eight (the window: thirty) loggers and
// for one, their ratio, the station's peak and anonymous memory and its
// processor time per logger; the middle of `runs` runs. One line saying why when the program is
// not at `tolmirPath`.
void stationFigures(int runs, const QString &tolmirPath);

} // namespace bench
