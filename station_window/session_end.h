#pragma once
// The desktop or the system asks the station to end (a log-out, a shut-down,
// a service manager's SIGTERM): the window stops the station as Stop does,
// without asking, and closes once every file is closed. One file per
// platform: session_end_unix.cpp (SIGTERM, SIGINT through a self-pipe, a
// log-out from the desktop's session manager) and
// session_end_win.cpp (the end of the Windows session).

#include <QObject>
#include <memory>

class QWidget;

namespace stationwindow {

class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(QObject *parent = nullptr);
    ~SessionEnd() override;
    // While files are open the end of a session waits for them where the
    // platform lets a program do so (Windows: until setBusy(false)).
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }

signals:
    void endRequested();
    void busyChanged(bool busy);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    bool busy_ = false;
};

} // namespace stationwindow
