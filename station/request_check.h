#pragma once
// The one check of a request before any port is opened, for the command
// line and the station window alike: the steps after a download may follow
// the command and have what they need, the sensors are known, the folder of
// the files exists and a file to continue is a log dump. A failure here
// means nothing is sent to any logger.

#include "port_jobs.h"

namespace station {

// Exit status 2 for a request that cannot be run as asked, 3 for a file or
// folder that cannot be used; the failure names why.
JobOutcome checkRequest(const Invocation &invocation);

} // namespace station
