#pragma once
// The jobs of a study on one logger: the checks before it goes out, alone,
// and a logger set up by hand saved as a study.

#include "port_jobs.h"

#include "study/deployment_checks.h"
#include "study/study.h"

namespace station {

// One configuration read (`known`: already read from this logger), then the
// checks before departure on the memory the logger would go out with. Sends
// nothing but the read. With `roster`, the logger must be on it, and its
// label is told. Each failing check is a message line; the outcome fails
// (exit 1) naming the checks that failed.
JobOutcome studyCheckJob(SerialLink &link, const JobSink &sink, const study::Study &study,
                         study::MemoryAtDeparture memory, const study::Roster *roster = nullptr,
                         const std::atomic<bool> *stop = nullptr, const DeviceSnapshot *known = nullptr);

// One configuration read, then `base` with the logger's settings saved as the
// study file `path` (never over an existing file); the settings lines and the
// path are the results. Refused (exit 2) when the settings make no study
// (every sensor off, or memory too small for the days even when empty).
JobOutcome saveStudyJob(SerialLink &link, const JobSink &sink, const study::Study &base, const QString &path,
                        const std::atomic<bool> *stop = nullptr, const DeviceSnapshot *known = nullptr);

} // namespace station
