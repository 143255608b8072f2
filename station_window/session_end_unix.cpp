#include "session_end.h"

#include "station/stop_signals.h"

namespace stationwindow {

// SIGTERM and SIGINT come as they come to `tolmir watch`; the second one
// ends the process at once, as a user sending it twice means.
struct SessionEnd::Impl {
    station::StopSignals stopSignals;
};

SessionEnd::SessionEnd(QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    connect(&d->stopSignals, &station::StopSignals::stopRequested, this, [this](int) { emit endRequested(); });
}

SessionEnd::~SessionEnd() = default;

} // namespace stationwindow
