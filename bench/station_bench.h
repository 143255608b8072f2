#pragma once
// The download station under load: `tolmir watch download all` while eight
// emulated loggers are plugged in within one second, against one logger alone.

#include <QString>

namespace bench {

// "station ..." lines: time from the first logger plugged in to the last one
// done, for eight loggers and for one, their ratio, and the station's peak
// memory; the middle of `runs` runs. One line saying why when the program is
// not at `tolmirPath`.
void stationFigures(int runs, const QString &tolmirPath);

} // namespace bench
