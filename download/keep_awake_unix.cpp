#include "keep_awake.h"

namespace platform {

// Nothing: on a Linux desktop, whether an idle machine suspends is the
// desktop's setting, and the logger's USB link is not held by us.
void keepAwake(bool) {}

} // namespace platform
