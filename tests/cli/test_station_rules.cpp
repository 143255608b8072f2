// The station's rules for ports and visits, with its real serial layer
// against simulated loggers in this process and the port list in the test's
// hands: a device that never answers is left alone until plugged in again
// (a cradle is not), a logger that broke off in its cradle is tried again,
// two loggers with one ID are two visits, and no logger is started while the
// folder cannot take files.

#include "common/sim_plug.h"
#include "sim/pty_server.h"
#include "station/station.h"
#include "station/station_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>

using namespace station;

namespace {

constexpr int WAIT_MS = 40000;

// What the station tells, kept for the test (lines from any thread).
class Recorder : public StationOutput {
public:
    void result(const QString &line) override { keep(line); }
    void message(const QString &line) override { keep(line); }
    void loggerFinished(const LoggerReport &report) override { finished << report; }
    void portNotice(const PortNotice &notice) override { notices << notice; }
    void portCleared(const QString &port) override { cleared << port; }
    void stationNotice(const StationNotice &notice) override { stationNotices << notice; }
    void stationNoticeCleared(StationNotice::Kind kind) override { stationCleared << kind; }
    void sharedLoggerId(const QString &id, const QStringList &ports) override { shared << id + ": " + ports.join(','); }

    QString text() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.join('\n');
    }
    QList<LoggerReport> finished;
    QList<PortNotice> notices;
    QStringList cleared;
    QList<StationNotice> stationNotices;
    QList<StationNotice::Kind> stationCleared;
    QStringList shared;

private:
    void keep(const QString &line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_ << line;
    }
    mutable std::mutex mutex_;
    QStringList lines_;
};


// Configuration reads the logger was sent: one a probe.
int probes(const sim::PtyServer &server)
{
    int n = 0;
    for (const sim::SimFrame &f : server.frames())
        n += f.toLogLine().startsWith(QLatin1String("hs   65 00 00 00 00 04 00")) ? 1 : 0;
    return n;
}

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
        auto s = std::make_unique<Station>(StationCore::invocationFor(options), out);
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
    // A device that never answers gets a few probes and a notice, then is
    // left alone until it is plugged in again; one on a port named as a
    // logger's gets the notice too but is probed on.
    void silentDeviceIsLeftAlone()
    {
        sim::SimFaults silent;
        silent.silent = true;
        auto device = plugLightLogger(1, link("device"), 0, silent);
        auto named = plugLightLogger(2, link("named"), 0, silent);
        auto ports = std::make_shared<Ports>();
        ports->plain << link("device");
        ports->named << link("named");
        Recorder out;
        auto s = station(out, ports, folder_.path());
        s->start();
        const auto noticesOf = [&out](const QString &port) {
            QList<PortNotice> of;
            for (const PortNotice &n : out.notices)
                if (n.port == port)
                    of << n;
            return of;
        };

        QTRY_VERIFY_WITH_TIMEOUT(noticesOf(link("device")).size() == 1 && noticesOf(link("named")).size() == 1, WAIT_MS);
        for (const QString &port : {link("device"), link("named")}) {
            QCOMPARE(noticesOf(port)[0].kind, PortNotice::NotALogger);
            QCOMPARE(noticesOf(port)[0].tries, Station::SILENT_PROBES);
            QCOMPARE(noticesOf(port)[0].probedOn, port == link("named"));
        }
        QVERIFY2(out.text().contains(link("device") + ": a device that does not answer as a logger: left alone"),
                 qPrintable(out.text()));
        // The named port is probed on past the device's last probe.
        QTRY_VERIFY_WITH_TIMEOUT(probes(*named) > Station::SILENT_PROBES, WAIT_MS);
        QCOMPARE(probes(*device), Station::SILENT_PROBES);

        // Plugged in again (the port goes and comes back): probed again.
        ports->plain.clear();
        QTRY_VERIFY_WITH_TIMEOUT(out.cleared.contains(link("device")), WAIT_MS);
        ports->plain << link("device");
        QTRY_VERIFY_WITH_TIMEOUT(probes(*device) > Station::SILENT_PROBES, WAIT_MS);
        QCOMPARE(noticesOf(link("named")).size(), 1);
        stop(*s);
    }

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

        QTRY_VERIFY_WITH_TIMEOUT(out.finished.size() == 1, WAIT_MS);
        QCOMPARE(out.finished[0].outcome, Outcome::Interrupted);
        logger->setFaults({});
        QTRY_VERIFY_WITH_TIMEOUT(out.finished.size() == 2, WAIT_MS);
        QCOMPARE(out.finished[1].outcome, Outcome::Done);
        QCOMPARE(out.finished[1].files.value(0).blocks, 6);
        QVERIFY(out.finished[1].run > out.finished[0].run);
        stop(*s);
        // The later visit of the same logger replaces the broken one.
        QVERIFY2(out.text().contains("station stopped: 1 done, 0 interrupted, 0 failed"), qPrintable(out.text()));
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

        QTRY_VERIFY_WITH_TIMEOUT(out.shared.size() == 1, WAIT_MS);
        QVERIFY(out.shared[0].startsWith("777: "));
        QVERIFY2(out.text().contains("two loggers report ID 777"), qPrintable(out.text()));
        QTRY_VERIFY_WITH_TIMEOUT(out.finished.size() == 2, WAIT_MS);
        QVERIFY(out.finished[0].run != out.finished[1].run);
        QVERIFY(out.finished[0].sharedId && out.finished[1].sharedId);
        stop(*s);
        QVERIFY2(out.text().contains("station stopped: 1 done, 1 interrupted, 0 failed"), qPrintable(out.text()));
        QVERIFY(s->exitCode() != 0);
    }

    // A folder that cannot take files starts no logger; once it can, the
    // waiting logger is taken.
    void noLoggerStartsWhileTheFolderIsGone()
    {
        QTemporaryDir parent;
        const QString folder = QDir(parent.path()).filePath("files");
        QVERIFY(QDir().mkpath(folder));
        auto ports = std::make_shared<Ports>();
        Recorder out;
        auto s = station(out, ports, folder);
        s->start();
        QVERIFY(QDir(folder).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(out.stationNotices.size() == 1, WAIT_MS);
        QCOMPARE(out.stationNotices[0].kind, StationNotice::FolderUnusable);
        QCOMPARE(out.stationNotices[0].path, folder);

        auto logger = plugLightLogger(902, link("waits"), 2);
        ports->plain << link("waits");
        // A few of the station's rounds pass; the logger is not touched.
        const int looked = ports->looks;
        QTRY_VERIFY_WITH_TIMEOUT(ports->looks >= looked + 3, WAIT_MS);
        QCOMPARE(probes(*logger), 0);
        QVERIFY(QDir().mkpath(folder));
        QTRY_VERIFY_WITH_TIMEOUT(out.stationCleared.contains(StationNotice::FolderUnusable), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(out.finished.size() == 1, WAIT_MS);
        QCOMPARE(out.finished[0].outcome, Outcome::Done);
        stop(*s);
    }
};

QTEST_GUILESS_MAIN(TestStationRules)
#include "test_station_rules.moc"
