#pragma once
// What the jobs of one logger share: the words for a lost link and a refused
// command, the stop flag, the one configuration read a job begins with and
// the info file. Internal to the station's jobs.

#include "port_jobs.h"

#include "protocol/exchanges.h"

namespace station {

QString linkLost(const SerialLink &link, const QString &during);

// Why an ack pair does not report success, or empty when it does.
QString ackProblem(const exchanges::AckPair &acks);

inline bool stopRequested(const std::atomic<bool> *stop) { return stop && stop->load(); }

// The end of a job stopped before `what`, when something was sent before it.
JobOutcome stoppedBefore(const QString &what);

// The configuration, read now unless the caller has it from this logger already.
JobOutcome snapshotOnce(SerialLink &link, DeviceSnapshot &s, const JobSink &sink, const DeviceSnapshot *known,
                        const std::atomic<bool> *stop);

// The info file of the read `s` in `folder`; its path a result. `lead` goes
// before the failure when something was done to the logger already.
JobOutcome writeInfoFile(const DeviceSnapshot &s, const JobSink &sink, const QString &folder, const QString &lead);

QString stateText(const DeviceSnapshot &s);

} // namespace station
