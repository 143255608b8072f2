#pragma once
// Whether a logger is logging, decided on the state record's value (never on
// the words that show it): nothing when the logger did not say, or said a
// value that is neither.

#include "protocol/device_snapshot.h"

#include <optional>

namespace station {

inline std::optional<bool> loggingNow(const DeviceSnapshot &snapshot)
{
    if (!snapshot.logger_state || *snapshot.logger_state > 1)
        return std::nullopt;
    return *snapshot.logger_state == 1;
}

} // namespace station
