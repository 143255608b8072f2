#pragma once
// What a download's care for its folder costs: the blocks a rerun over a
// complete folder fetches to compare, and the flush of each file to the disk.

#include <QString>

namespace bench {

// "rerun ..." lines: `tolmir download all` twice over one folder, the second
// run's block reads per file; "flush ..." lines: the time a dump file's close
// (its flush to the disk) takes, against the link time of its blocks; the
// middle of `runs` runs.
void folderFigures(int runs, const QString &tolmirPath);

} // namespace bench
