#pragma once
// The study commands that need no port, and the study file read before a
// command that checks loggers opens any port.

#include "console.h"
#include "station/invocation.h"

namespace cli {

// study new (the file written, its path the result) and study show (the
// study's lines). The exit status.
int runStudyFile(Console &console, const station::Invocation &invocation);

// The study file and the roster of `invocation` read into it; false, the
// error said, when one cannot be: then nothing is sent to any logger.
bool readStudyFirst(Console &console, station::Invocation &invocation);

} // namespace cli
