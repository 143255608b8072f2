// The station's port rules as tables, in milliseconds and without a
// pseudo-terminal: first the pure transition of a port's phase, then the
// whole station with simulated loggers answering in this process through the
// link seam and a clock the test advances. A silent device is left alone
// after three probes (a named port and a cradle are probed on), a held port
// is probed at a wait growing to the slow pace, a refusal is said once it
// stays, a logger that broke off is tried again, one whose same block fails
// every time is told once and tried again only when plugged in again, two
// loggers with one ID are two visits, and no logger is started while the
// folder cannot take files.

#include "common/station_recorder.h"
#include "sim/sim_logger.h"
#include "station/port_rules.h"
#include "station/station.h"
#include "station/station_for_window.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

using namespace station;

namespace {

// ---- the pure rules ----

// One happening a word: busy, gone, refused (may pass), refused! (stays),
// silent, same, stopped, done:ID, broke:ID:SENSOR:BLOCK, unknown:ID (a step
// not read back).
PortHappening happening(const QString &word, qint64 nowMs)
{
    PortHappening h;
    h.nowMs = nowMs;
    const QStringList f = word.split(':');
    const QMap<QString, PortHappening::Kind> kinds{
        {"busy", PortHappening::Busy}, {"gone", PortHappening::Gone}, {"refused", PortHappening::Refused}, {"refused!", PortHappening::Refused}, {"silent", PortHappening::NoLogger}, {"same", PortHappening::SameLogger}, {"stopped", PortHappening::Stopped}, {"done", PortHappening::Visit}, {"broke", PortHappening::Visit}, {"unknown", PortHappening::Visit}};
    h.kind = kinds.value(f[0], PortHappening::NoLogger);
    h.openMayPass = f[0] == "refused";
    h.loggerId = f.value(1);
    h.brokeOff = f[0] == "broke";
    h.stateUnknown = f[0] == "unknown";
    h.breakSensor = f.value(2);
    h.breakBlock = f.value(3).toLongLong();
    return h;
}

// What the station does about it, in a word or none.
QString actionWords(const PortActions &a)
{
    QStringList words;
    const char *notices[] = {"", "notice busy", "notice refused", "notice not-a-logger"};
    if (a.notice != PortActions::NoNotice)
        words << QLatin1String(notices[a.notice]);
    if (a.clearNotice)
        words << "clear";
    if (a.cradleEmptied)
        words << "emptied";
    if (a.givenUp)
        words << "given up";
    return words.join(", ");
}

// ---- the station with loggers in this process ----

// The simulated logger (or a device that never answers) behind one opened
// port; reads return what there is at once, as a timed-out read does.
class InProcessLink : public SerialLink {
public:
    explicit InProcessLink(std::shared_ptr<sim::SimLogger> logger) : logger_(std::move(logger)) {}
    QByteArray read(qint64 n) override
    {
        const QByteArray out = rx_.left(int(qMax<qint64>(0, n)));
        rx_.remove(0, out.size());
        return out;
    }
    bool write(const QByteArray &bytes) override
    {
        if (broken_)
            return false;
        if (logger_)
            rx_ += logger_->feed(bytes);
        broken_ = logger_ && logger_->hungUp();
        return true;
    }
    qint64 bytesWaiting() override { return rx_.size(); }
    void close() override {}
    bool isBroken() const override { return broken_; }
    QString errorText() const override { return broken_ ? QStringLiteral("hung up") : QString(); }

private:
    std::shared_ptr<sim::SimLogger> logger_;
    QByteArray rx_;
    bool broken_ = false;
};

// What is plugged into one port.
struct Device {
    std::shared_ptr<sim::SimLogger> logger; // none: a device that never answers
    PortOpenError refusal;                  // set: the port cannot be opened
    bool named = false;                     // a logger's port by the user's word
};

// The station's events kept; a logger's work on a held port waits, once it
// has answered, until the test lets it go on: loggers at work together.
class HoldingRecorder : public StationRecorder {
public:
    void event(const StationEvent &e) override
    {
        StationRecorder::event(e);
        const auto *started = std::get_if<LoggerStarted>(&e);
        if (!started)
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!held_.contains(started->port))
            return;
        waiting_ << started->port;
        released_.wait(lock, [&] { return !held_.contains(started->port); });
        waiting_.removeOne(started->port);
    }
    void hold(const QString &port)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ << port;
    }
    // `port` empty: every port.
    void release(const QString &port)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (port.isEmpty())
                held_.clear();
            else
                held_.removeAll(port);
        }
        released_.notify_all();
    }
    // Workers waiting on a port still held.
    int waiting() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const QString &port : waiting_)
            n += held_.contains(port) ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    QStringList held_;
    QStringList waiting_;
};

class Bench {
public:
    explicit Bench(const QString &folder, const std::function<void(Options &)> &adjust = {}) : folder_(folder)
    {
        Options options;
        options.folder = folder;
        options.sensors = QStringList{QStringLiteral("light")};
        if (adjust)
            adjust(options);
        station_ = std::make_unique<Station>(StationForWindow::invocationFor(options), out);
        QString why;
        if (!station_->openLog(&why))
            qFatal("%s", qPrintable(why));
        station_->setPollTimer(false);
        station_->setClock([this] { return now_.load(); });
        station_->setPortLister([this](const PortChoice &) {
            std::lock_guard<std::mutex> lock(mutex_);
            QList<PortDescription> list;
            for (const auto &[path, device] : devices_) {
                PortDescription p;
                p.name = p.path = path;
                p.usbId = QStringLiteral("1234:5678");
                p.extra = p.named = device.named;
                list << p;
            }
            return list;
        });
        station_->setLinkOpener([this](const QString &port, PortOpenError *failure) -> std::unique_ptr<SerialLink> {
            std::lock_guard<std::mutex> lock(mutex_);
            Device &d = devices_[port];
            opens_[port] << now_.load();
            if (d.refusal.kind != PortFailure::None) {
                *failure = d.refusal;
                return nullptr;
            }
            return std::make_unique<InProcessLink>(d.logger);
        });
    }
    ~Bench()
    {
        out.release(QString());
        station_->requestStop();
        settle();
    }

    // Runs one line of a case's script; false with *why when an expectation fails.
    bool run(const QString &line, QString *why)
    {
        const QStringList w = line.split(' ', Qt::SkipEmptyParts);
        const QString &what = w.value(0);
        const QString port = w.value(1);
        if (what == "start") {
            station_->start();
            settle();
        } else if (what == "plug") {
            Device d;
            d.named = w.contains("named");
            if (w.contains("held"))
                out.hold(port);
            if (w.value(2) == "logger") {
                sim::SimConfig config;
                config.loggerId = w.value(3).toUInt();
                config.blockCounts.fill(0);
                config.blockCounts[sim::Light] = w.value(4).toUInt();
                d.logger = std::make_shared<sim::SimLogger>(config);
                sim::SimFaults faults;
                for (const QString &word : w)
                    if (word.startsWith("badcrc="))
                        faults.badCrcBlock = word.mid(7).toInt();
                    else if (word.startsWith("battery="))
                        d.logger->config().mainVoltage = std::uint8_t(word.mid(8).toUInt());
                d.logger->setFaults(faults);
            } else if (w.value(2) == "busy") {
                d.refusal.kind = PortFailure::Busy;
                d.refusal.reason = QStringLiteral("in use");
            } else if (w.value(2) == "refused") {
                d.refusal.kind = PortFailure::PermissionDenied;
                d.refusal.reason = QStringLiteral("Permission denied");
                d.refusal.group = QStringLiteral("dialout");
            }
            std::lock_guard<std::mutex> lock(mutex_);
            devices_[port] = d;
        } else if (what == "pull") {
            std::lock_guard<std::mutex> lock(mutex_);
            devices_.erase(port);
        } else if (what == "empty") {
            // The logger taken out of its cradle; the cradle's port stays.
            std::lock_guard<std::mutex> lock(mutex_);
            devices_[port].logger.reset();
        } else if (what == "release") {
            out.release(port);
            settle();
        } else if (what == "stop") {
            station_->requestStop();
            settle();
        } else if (what == "heal") {
            std::lock_guard<std::mutex> lock(mutex_);
            devices_[port].logger->setFaults({});
        } else if (what == "folder") {
            if (w.value(1) == "gone")
                QDir(folder_).removeRecursively();
            else
                QDir().mkpath(folder_);
        } else if (what == "wait") {
            // The station looks at the ports once a second, as its timer would.
            for (qint64 left = w.value(1).toLongLong(); left > 0; left -= Station::POLL_INTERVAL_MS) {
                now_ += qMin<qint64>(left, Station::POLL_INTERVAL_MS);
                station_->poll();
                settle();
            }
        } else if (what == "expect") {
            return expect(w.mid(1), why);
        } else {
            *why = "unknown step";
            return false;
        }
        return true;
    }

    HoldingRecorder out;

private:
    // Until every probe and visit begun has ended and been taken in, or
    // waits on a held port.
    void settle()
    {
        QDeadlineTimer deadline(10000);
        while (station_->running() > out.waiting() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    bool expect(const QStringList &w, QString *why)
    {
        const QString &what = w.value(0);
        const QString arg = w.mid(1).join(' ');
        QString actual;
        if (what == "opens") {
            std::lock_guard<std::mutex> lock(mutex_);
            QStringList times;
            for (qint64 t : opens_[w.value(1)])
                times << QString::number(t);
            actual = (w.value(1) + ' ' + times.join(',')).trimmed();
        } else if (what == "notices") {
            const char *kinds[] = {"busy", "no-access", "cannot-open", "not-a-logger"};
            QStringList said;
            for (const PortNotice &n : out.noticesOf(w.value(1)))
                said << QLatin1String(kinds[n.kind]) + (n.kind == PortNotice::NotALogger && n.probedOn ? "/probed-on" : "");
            actual = w.value(1) + ' ' + (said.isEmpty() ? "none" : said.join(','));
        } else if (what == "cleared") {
            actual = w.value(1) + ' ' + QString::number(out.cleared().count(w.value(1)));
        } else if (what == "visits") {
            const char *outcomes[] = {"done", "downloaded-not-ready", "interrupted", "failed", "stopped"};
            QStringList said;
            for (const Visit &v : out.finished())
                said << QLatin1String(outcomes[int(v.outcome)]);
            actual = said.isEmpty() ? "none" : said.join(',');
        } else if (what == "failure") {
            const QList<Visit> visits = out.finished();
            actual = visits.isEmpty() ? QString() : visits.last().failure;
        } else if (what == "started") {
            // The blocks the probe counted, told as the logger's work begins.
            QStringList said;
            for (const LoggerStarted &e : out.all<LoggerStarted>()) {
                QStringList counts;
                for (const auto &[sensor, blocks] : e.blocks)
                    counts << QStringLiteral("%1=%2").arg(sensor).arg(blocks);
                said << counts.join(',');
            }
            actual = said.join(' ');
        } else if (what == "shared") {
            QStringList said;
            for (const SharedLoggerId &e : out.all<SharedLoggerId>())
                said << e.loggerId + ' ' + e.ports.join(',');
            actual = said.join(' ');
        } else if (what == "shared-visits") {
            int n = 0;
            for (const Visit &v : out.finished())
                n += v.sharedId ? 1 : 0;
            actual = QString::number(n);
        } else if (what == "tally") {
            QStringList said;
            for (const StationStopped &e : out.all<StationStopped>())
                said << QStringLiteral("%1 done, %2 interrupted, %3 failed").arg(e.done).arg(e.interrupted).arg(e.failed);
            actual = said.join(' ');
        } else if (what == "records") {
            actual = QString::number(out.all<RecordLine>().size());
        } else if (what == "station-notices") {
            QStringList said;
            for (const StationNotice &n : out.all<StationNotice>())
                said << (n.kind == StationNotice::FolderUnusable ? "folder" : "record");
            for (int i = 0; i < out.all<StationNoticeCleared>().size(); ++i)
                said << "cleared";
            actual = said.isEmpty() ? "none" : said.join(',');
        }
        if (actual == arg)
            return true;
        *why = QStringLiteral("expected \"%1\", got \"%2\"").arg(arg, actual);
        return false;
    }

    QString folder_;
    std::atomic<qint64> now_{0};
    std::mutex mutex_;
    std::map<QString, Device> devices_;
    std::map<QString, QList<qint64>> opens_; // the test's clock at each open of a port, plugged in or not
    std::unique_ptr<Station> station_;
};

} // namespace

class TestStationTable : public QObject {
    Q_OBJECT
private slots:
    // The transition alone: a port's happenings in order (a time each, in
    // ms), and after each, when the next probe is due and what is done.
    void portRules_data()
    {
        QTest::addColumn<QStringList>("script"); // "TIME WORD" or "TIME WORD named|cradle"
        QTest::addColumn<QStringList>("steps");  // "next=MS" or "alone", then the actions

        QTest::newRow("a held port: said once, probed at a wait growing to the slow pace")
            << QStringList{"0 busy", "3000 busy", "7500 busy", "14250 busy", "24250 busy", "34250 done:7"}
            << QStringList{"next=3000 notice busy", "next=7500", "next=14250", "next=24250", "next=34250",
                           "next=44250 clear"};
        QTest::newRow("a silent device: three probes, then left alone")
            << QStringList{"0 silent", "3000 silent", "7500 silent"}
            << QStringList{"next=3000", "next=7500", "alone notice not-a-logger"};
        QTest::newRow("a silent device on a named port: said, probed on")
            << QStringList{"0 silent named", "3000 silent", "7500 silent", "14250 silent"}
            << QStringList{"next=3000", "next=7500", "next=14250 notice not-a-logger", "next=24250"};
        QTest::newRow("a cradle: a logger answered here, its empty spells need no one")
            << QStringList{"0 done:7", "10000 same", "20000 silent", "23000 silent", "27500 silent", "34250 silent"}
            << QStringList{"next=10000 clear", "next=20000 clear", "next=23000 emptied", "next=27500", "next=34250",
                           "next=44250"};
        QTest::newRow("a refusal that may pass: said only the second time")
            << QStringList{"0 refused", "3000 refused", "7500 refused", "14250 done:7"}
            << QStringList{"next=3000", "next=7500 notice refused", "next=14250", "next=24250 clear"};
        QTest::newRow("a refusal that stays: said at once")
            << QStringList{"0 refused!"} << QStringList{"next=3000 notice refused"};
        QTest::newRow("broken off: tried again at the quick pace")
            << QStringList{"0 broke:7:light:3", "3000 done:7", "13000 same"}
            << QStringList{"next=3000 clear", "next=13000 clear", "next=23000 clear"};
        QTest::newRow("the same block fails every time: given up, passed over until plugged in again")
            << QStringList{"0 broke:7:light:7", "3000 broke:7:light:7", "6000 broke:7:light:7", "16000 same",
                           "26000 silent", "29000 broke:7:light:7"}
            << QStringList{"next=3000 clear", "next=6000 clear", "next=16000 clear, given up", "next=26000 clear",
                           "next=29000 emptied", "next=32000 clear"};
        QTest::newRow("breaks at different places: each one progress, tried again")
            << QStringList{"0 broke:7:light:3", "3000 broke:7:light:5", "6000 broke:7:light:9",
                           "9000 broke:7:acc:9"}
            << QStringList{"next=3000 clear", "next=6000 clear", "next=9000 clear", "next=12000 clear"};
        // Not a finished logger: the next probe that it answers is a visit,
        // at the quick pace, not the same logger passed over.
        QTest::newRow("an erase not read back: looked at afresh")
            << QStringList{"0 unknown:7", "3000 done:7", "13000 same"}
            << QStringList{"next=3000 clear finished=", "next=13000 clear finished=7", "next=23000 clear finished=7"};
        QTest::newRow("a stop before anything was sent: the slow pace")
            << QStringList{"0 stopped"} << QStringList{"next=10000 clear"};
    }
    void portRules()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, steps);
        QCOMPARE(script.size(), steps.size());
        PortPhase phase;
        for (int i = 0; i < script.size(); ++i) {
            const QStringList f = script[i].split(' ');
            if (f.contains("named"))
                phase.named = true;
            const PortStep step = next(phase, happening(f[1], f[0].toLongLong()));
            phase = step.phase;
            const QString actions = actionWords(step.actions);
            QString got = (phase.leftAlone ? QStringLiteral("alone") : QStringLiteral("next=%1").arg(phase.nextTryMs))
                          + (actions.isEmpty() ? QString() : ' ' + actions);
            if (steps[i].contains(" finished="))
                got += QStringLiteral(" finished=") + phase.finishedId;
            QVERIFY2(got == steps[i], qPrintable(QStringLiteral("after \"%1\": expected \"%2\", got \"%3\"")
                                                     .arg(script[i], steps[i], got)));
            QVERIFY(dueForProbe(phase, phase.nextTryMs) != phase.leftAlone);
        }
    }

    // The whole station: ports plugged and pulled, loggers answering in this
    // process, the clock in the test's hands (each "wait" a look a second).
    void stationRules_data()
    {
        QTest::addColumn<QStringList>("script");

        QTest::newRow("a silent device is left alone after three probes, probed again when plugged in again")
            << QStringList{"plug A silent", "start", "wait 60000", "expect opens A 0,3000,8000",
                           "expect notices A not-a-logger", "pull A", "wait 1000", "expect cleared A 1",
                           "plug A silent", "wait 1000", "expect opens A 0,3000,8000,62000"};
        // The station looks once a second: a probe due at 7500 ms comes at 8000.
        QTest::newRow("a device on a named port is probed on")
            << QStringList{"plug A silent named", "start", "wait 40000",
                           "expect opens A 0,3000,8000,15000,25000,35000",
                           "expect notices A not-a-logger/probed-on"};
        QTest::newRow("a held port is probed at a wait growing to the slow pace, then taken")
            << QStringList{"plug A busy", "start", "wait 40000", "expect opens A 0,3000,8000,15000,25000,35000",
                           "expect notices A busy", "plug A logger 11 2", "wait 10000",
                           "expect opens A 0,3000,8000,15000,25000,35000,45000", "expect visits done",
                           "expect cleared A 1"};
        QTest::newRow("a refusal that may pass is said when it stays")
            << QStringList{"plug A refused", "start", "wait 1000", "expect notices A none", "wait 3000",
                           "expect notices A no-access", "expect opens A 0,3000"};
        QTest::newRow("a cradle is probed on quietly once its logger is taken out")
            << QStringList{"plug A logger 11 2", "start", "expect visits done", "wait 10000", "empty A",
                           "wait 40000", "expect notices A none", "expect cleared A 1",
                           "expect opens A 0,10000,20000,23000,28000,35000,45000", "expect visits done"};
        QTest::newRow("a logger that broke off is tried again and finished")
            << QStringList{"plug A logger 12 6 badcrc=3", "start", "expect visits interrupted", "expect started light=6",
                           "heal A",
                           "wait 3000", "expect visits interrupted,done", "expect records 2",
                           "expect opens A 0,3000", "wait 20000", "expect visits interrupted,done"};
        QTest::newRow("a block that fails every time: told once, one more record, tried again when plugged in again")
            << QStringList{"plug A logger 13 10 badcrc=7", "start", "wait 30000",
                           "expect visits interrupted,interrupted,failed",
                           "expect failure block 7 of light fails every time", "expect records 2",
                           "expect opens A 0,3000,6000,16000,26000", "pull A", "wait 1000",
                           "plug A logger 13 10 badcrc=7", "wait 1000",
                           "expect visits interrupted,interrupted,failed,interrupted"};
        QTest::newRow("two loggers with one ID at work together: said, and each visit counts")
            << QStringList{"plug A logger 777 4 held", "plug B logger 777 4 held", "start", "wait 1000",
                           "expect shared 777 A,B", "release A", "release B", "expect visits done,done",
                           "expect shared-visits 2", "stop", "expect tally 2 done, 0 interrupted, 0 failed"};
        QTest::newRow("no logger is started while the folder cannot take files")
            << QStringList{"folder gone", "plug A logger 14 2", "start", "wait 5000", "expect opens A",
                           "expect station-notices folder", "folder back", "wait 1000", "expect visits done",
                           "expect station-notices folder,cleared"};
    }
    void stationRules()
    {
        QFETCH(QStringList, script);
        QTemporaryDir parent;
        const QString folder = QDir(parent.path()).filePath("files");
        QVERIFY(QDir().mkpath(folder));
        QElapsedTimer took;
        took.start();
        Bench bench(folder);
        for (const QString &line : script) {
            QString why;
            QVERIFY2(bench.run(line, &why), qPrintable(line + ": " + why));
        }
        // Well under a second each: the rules do not wait on real time.
        QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed()) + " ms"));
    }

    // A station readying for a study, as the window starts it: one logger
    // ready, one with a low battery left as it came in and then, charged,
    // ready on its retry. The record has a line per visit with the study's
    // columns; the sheet beside it one line per logger, its latest visit.
    void aStudyInTheRecordAndTheSheet()
    {
        QTemporaryDir parent;
        const QString folder = QDir(parent.path()).filePath("files");
        QVERIFY(QDir().mkpath(folder));
        const QString record = QDir(parent.path()).filePath("station.csv");
        study::Study s;
        s.name = "SLEEP-2027";
        s.settings.light = true;
        s.days = 14;
        s.minBatteryMillivolts = 3500;
        const study::RosterLoad roster = study::parseRoster("logger,label\n4711,P-017\n4712,P-018\n", "r.csv");
        QVERIFY(roster.roster);
        {
            Bench bench(folder, [&](Options &o) {
                o.recordFile = record;
                o.study = s;
                o.roster = roster.roster;
                o.then = {Step::Erase, Step::Configure, Step::SetClock, Step::StartLogging};
            });
            for (const QString line :
                 {"plug B logger 4712 2 battery=170", "start", "expect visits downloaded-not-ready",
                  "plug A logger 4711 2", "wait 1000", "expect visits downloaded-not-ready,done", "pull B", "wait 1000",
                  "plug B logger 4712 2", "wait 1000", "expect visits downloaded-not-ready,done,done"}) {
                QString why;
                QVERIFY2(bench.run(line, &why), qPrintable(line + ": " + why));
            }
        }
        QFile r(record);
        QVERIFY(r.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = r.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[1].trimmed().endsWith("NOT ready: battery 3.40 V, the study needs 3.50 V: charge it\",SLEEP-2027,P-018,,,,1358.0,battery"), lines[1].constData());
        QVERIFY2(lines[2].contains(",SLEEP-2027,P-017,,light,"), lines[2].constData());
        QVERIFY(QFileInfo(QDir(folder).filePath("SLEEP-2027")).isDir());
        QFile sheet(QDir(parent.path()).filePath("station-sheet.csv"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = sheet.readAll().trimmed().split('\n');
        QCOMPARE(rows.size(), 3);
        QVERIFY2(rows[1].startsWith("4711,P-017,ready,") && rows[2].startsWith("4712,P-018,ready,"), rows[2].constData());
    }
};

QTEST_GUILESS_MAIN(TestStationTable)
#include "test_station_table.moc"
