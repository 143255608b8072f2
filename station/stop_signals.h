#pragma once
// SIGINT and SIGTERM as a Qt signal on the main thread, for every front end
// of the station: the handler only writes the signal's number into a pipe, a
// socket notifier reads it. The first signal asks for a stop; a second one
// ends the process as usual. On Windows, Ctrl-C and Ctrl-Break in the console
// do the same (stop_signals_win.cpp).

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace station {

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;
    // False when the pipe or the handlers could not be set up.
    bool isActive() const { return active_; }

signals:
    void stopRequested(int signalNumber);

private:
    bool active_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace station
