// SIGTERM (a log-out, a service manager) reaches the window as a request to
// end, on its own thread; a second one ends the process as usual. A desktop's
// log-out is not held up by Qt closing the windows (and their question).
#include "station_window/session_end.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>

class TestSessionEndUnix : public QObject {
    Q_OBJECT
private slots:
    void sigtermAsksToEnd()
    {
        stationwindow::SessionEnd end;
        QSignalSpy spy(&end, &stationwindow::SessionEnd::endRequested);
        QCOMPARE(::raise(SIGTERM), 0);
        QVERIFY(spy.wait(2000));
        QCOMPARE(spy.size(), 1);
        // The handler has given way to the default action for the next one.
        struct sigaction now {};
        sigaction(SIGTERM, nullptr, &now);
        QVERIFY(now.sa_handler == SIG_DFL);
    }

    void logOutClosesNoWindowItself()
    {
        QGuiApplication::setFallbackSessionManagementEnabled(true);
        stationwindow::SessionEnd end;
        QVERIFY(!QGuiApplication::isFallbackSessionManagementEnabled());
    }
};

QTEST_MAIN(TestSessionEndUnix)
#include "test_session_end_unix.moc"
