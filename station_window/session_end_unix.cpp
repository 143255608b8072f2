#include "session_end.h"

#include "station/stop_signals.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

namespace stationwindow {

namespace {
// How long a log-out waits for the files to be closed: a download stops at
// its next block, well within this.
constexpr int LOG_OUT_WAIT_MS = 10000;
} // namespace

// SIGTERM and SIGINT come as they come to `tolmir watch`; the second one
// ends the process at once, as a user sending it twice means. A log-out of
// the desktop comes from its session manager: the station stops as for
// SIGTERM, without a question that would hold the log-out up, and the
// log-out waits until the files are closed.
struct SessionEnd::Impl {
    station::StopSignals stopSignals;
};

SessionEnd::SessionEnd(QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    connect(&d->stopSignals, &station::StopSignals::stopRequested, this, [this](int) { emit endRequested(); });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Otherwise Qt closes every window at a log-out, and the window's
        // question about downloads under way would hold the log-out up.
        QGuiApplication::setFallbackSessionManagementEnabled(false);
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
            // Started again at the next log-in only by the user's own choice.
            manager.setRestartHint(QSessionManager::RestartNever);
            emit endRequested();
            if (!busy_)
                return;
            QEventLoop loop;
            connect(this, &SessionEnd::busyChanged, &loop, [&loop](bool busy) {
                if (!busy)
                    loop.quit();
            });
            QTimer::singleShot(LOG_OUT_WAIT_MS, &loop, &QEventLoop::quit);
            loop.exec();
        });
    }
}

SessionEnd::~SessionEnd() = default;

} // namespace stationwindow
