#pragma once
// tolmir store status and tolmir store push: the folder's upload queue
// (store/upload_queue.h) listed, or emptied into the store once.

#include "console.h"
#include "station/invocation.h"

namespace cli {

// The exit status.
int runStoreCommand(Console &console, const station::Invocation &invocation);

} // namespace cli
