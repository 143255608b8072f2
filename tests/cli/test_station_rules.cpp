// The station end to end, with its real serial layer against simulated
// loggers on pseudo-terminals and the port list in the test's hands: a
// logger that broke off in its cradle is tried again and finished, two
// loggers with one ID at once are two visits. The rest of the port rules
// run as a table without pseudo-terminals (tests/station/test_station_table.cpp).

#include "common/sim_plug.h"
#include "sim/pty_server.h"
#include "station/station.h"
#include "common/station_recorder.h"
#include "station/station_for_window.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace station;

namespace {

constexpr int WAIT_MS = 40000;

using Recorder = StationRecorder;

} // namespace

class TestStationRules : public QObject {
    Q_OBJECT
    QTemporaryDir links_;
    QTemporaryDir folder_;

    // The ports the station sees: an unnamed USB device each, or one the
    // user named (a cradle).
    struct Ports {
        QStringList plain;
        QStringList named;
        int looks = 0; // the station's rounds: each looks at the port list once
        QList<PortDescription> list() const
        {
            QList<PortDescription> ports;
            for (const QString &path : plain) {
                PortDescription p;
                p.name = p.path = path;
                p.usbId = QStringLiteral("1234:5678");
                ports << p;
            }
            for (const QString &path : named) {
                PortDescription p;
                p.name = p.path = path;
                p.extra = p.named = true;
                ports << p;
            }
            return ports;
        }
    };

    std::unique_ptr<Station> station(Recorder &out, const std::shared_ptr<Ports> &ports, const QString &folder)
    {
        Options options;
        options.folder = folder;
        options.sensors = QStringList{QStringLiteral("light")};
        auto s = std::make_unique<Station>(StationForWindow::invocationFor(options), out);
        s->setPortLister([ports](const PortChoice &) {
            ++ports->looks;
            return ports->list();
        });
        return s;
    }

    static void stop(Station &s)
    {
        QSignalSpy stopped(&s, &Station::stopped);
        s.requestStop();
        QVERIFY(stopped.wait(WAIT_MS));
    }

    QString link(const char *name) const { return links_.filePath(QLatin1String(name)); }

private slots:
    // A download broken off by CRC failures, the logger left in its cradle:
    // tried again with the back-off, and finished once the link is good.
    void loggerThatBrokeOffIsTriedAgain()
    {
        sim::SimFaults badCrc;
        badCrc.badCrcBlock = 3;
        auto logger = plugLightLogger(901, link("again"), 6, badCrc);
        auto ports = std::make_shared<Ports>();
        ports->plain << link("again");
        Recorder out;
        auto s = station(out, ports, folder_.path());
        s->start();

        QTRY_VERIFY_WITH_TIMEOUT(out.finished().size() == 1, WAIT_MS);
        QCOMPARE(out.finished()[0].outcome, Outcome::Interrupted);
        logger->setFaults({});
        QTRY_VERIFY_WITH_TIMEOUT(out.finished().size() == 2, WAIT_MS);
        const QList<Visit> visits = out.finished();
        QCOMPARE(visits[1].outcome, Outcome::Done);
        QCOMPARE(recordedSensors(visits[1]).value(0).blocks, 6);
        QVERIFY(visits[1].run > visits[0].run);
        stop(*s);
        // The later visit of the same logger replaces the broken one.
        const auto tally = out.all<StationStopped>();
        QCOMPARE(tally.size(), 1);
        QCOMPARE((QList<int>{tally[0].done, tally[0].interrupted, tally[0].failed}), (QList<int>{1, 0, 0}));
        QCOMPARE(s->exitCode(), 0);
    }

    // Two loggers answer with one ID at once: said, and each visit counts,
    // so that one's "done" does not hide the other's "interrupted".
    void twoLoggersWithOneId()
    {
        QTemporaryDir folder;
        sim::SimFaults pull;
        pull.hangUpBlock = 10;
        sim::LinkPace slow;
        slow.latencyNs = 150 * 1000 * 1000; // each block a moment: both at work together
        auto first = plugLightLogger(777, link("one"), 12, pull, slow);
        auto second = plugLightLogger(777, link("two"), 12, {}, slow);
        auto ports = std::make_shared<Ports>();
        ports->plain << link("one") << link("two");
        Recorder out;
        auto s = station(out, ports, folder.path());
        s->start();

        QTRY_VERIFY_WITH_TIMEOUT(out.all<SharedLoggerId>().size() == 1, WAIT_MS);
        QCOMPARE(out.all<SharedLoggerId>()[0].loggerId, QStringLiteral("777"));
        QCOMPARE(out.all<SharedLoggerId>()[0].ports.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(out.finished().size() == 2, WAIT_MS);
        const QList<Visit> visits = out.finished();
        QVERIFY(visits[0].run != visits[1].run);
        QVERIFY(visits[0].sharedId && visits[1].sharedId);
        stop(*s);
        const auto tally = out.all<StationStopped>();
        QCOMPARE(tally.size(), 1);
        QCOMPARE((QList<int>{tally[0].done, tally[0].interrupted, tally[0].failed}), (QList<int>{1, 1, 0}));
        QVERIFY(s->exitCode() != 0);
    }
};

QTEST_GUILESS_MAIN(TestStationRules)
#include "test_station_rules.moc"
