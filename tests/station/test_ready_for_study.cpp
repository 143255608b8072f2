// A logger readied for a study after its download: the checks before any
// step leave a logger that fails one downloaded and as it came in; the
// read-backs after the steps (settings, clock) decide whether it is ready.
// Against a simulated logger in the test process.

#include "common/mock_link.h"
#include "protocol/memory_map.h"
#include "sim/sim_logger.h"
#include "station/port_jobs.h"
#include "study/deployment_checks.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using namespace station;

namespace {

constexpr quint32 BLOCKS = 40;

struct SimLink : MockLink {
    sim::SimLogger logger;
    explicit SimLink(const sim::SimConfig &config) : logger(config)
    {
        responder = [this](const QByteArray &written, MockLink &self) { self.rx += logger.feed(written); };
    }
};

// Accelerometer at 50 Hz, ±16 g, light and temperature: not the simulated
// logger's factory settings, so that a write that does not take shows.
study::Study sleepStudy()
{
    study::Study s;
    s.name = QStringLiteral("SLEEP-2027");
    s.settings.acc = true;
    s.settings.accRate = 2;
    s.settings.accRange = 3;
    s.settings.light = true;
    s.settings.temp = true;
    s.days = 14;
    s.minBatteryMillivolts = 3500; // the simulated logger has 3.60 V
    return s;
}

study::Roster rosterOf(const QString &id)
{
    const study::RosterLoad load =
        study::parseRoster(QStringLiteral("logger,label,site\n%1,P-017,Ward 3\n").arg(id).toUtf8(), QStringLiteral("r.csv"));
    return *load.roster;
}

enum class Case { Ready,
                  Battery,
                  Firmware,
                  Memory,
                  SettingsNotTaken,
                  ClockNotTaken,
                  RosterHit,
                  RosterMiss };

} // namespace

Q_DECLARE_METATYPE(Case)

class TestReadyForStudy : public QObject {
    Q_OBJECT
private slots:
    void readiedOrLeftAsItWas_data();
    void readiedOrLeftAsItWas();
};

void TestReadyForStudy::readiedOrLeftAsItWas_data()
{
    QTest::addColumn<Case>("what");
    QTest::addColumn<bool>("erased");
    QTest::addColumn<QString>("failedCheck");
    QTest::addColumn<QString>("why");

    QTest::newRow("ready") << Case::Ready << true << ""
                           << "";
    QTest::newRow("roster hit") << Case::RosterHit << true << ""
                                << "";
    // Before any step: downloaded, and left as it was.
    QTest::newRow("battery") << Case::Battery << false << "battery"
                             << "NOT ready: battery 3.60 V, the study needs 3.70 V: charge it";
    QTest::newRow("firmware") << Case::Firmware << false << "firmware"
                              << "NOT ready: firmware ";
    QTest::newRow("memory") << Case::Memory << false << "memory"
                            << "NOT ready: the memory lasts ";
    QTest::newRow("roster miss") << Case::RosterMiss << false << "roster"
                                 << "NOT ready: not on the roster of study SLEEP-2027";
    // After the steps: erased, the data safe, but NOT ready.
    QTest::newRow("settings not taken") << Case::SettingsNotTaken << true << "settings"
                                        << "NOT ready: the logger did not take the settings (";
    QTest::newRow("clock not taken") << Case::ClockNotTaken << true << "clock"
                                     << "NOT ready: the clock is ";
}

void TestReadyForStudy::readiedOrLeftAsItWas()
{
    QFETCH(Case, what);
    QFETCH(bool, erased);
    QFETCH(QString, failedCheck);
    QFETCH(QString, why);

    QTemporaryDir dir;
    sim::SimConfig config;
    config.blockCounts = {0, 0, 0, BLOCKS, 0};
    study::Study s = sleepStudy();
    ReadyAgainRequest ready;
    ready.then = {Step::Erase, Step::Configure, Step::SetClock, Step::StartLogging};
    switch (what) {
    case Case::Battery: s.minBatteryMillivolts = 3700; break;
    case Case::Firmware: s.firmware = QStringList{QStringLiteral("9.9.9")}; break;
    case Case::Memory:
        // Kept as it is (no erase), light's region no longer holds its days.
        s.settings = study::Settings{};
        s.settings.light = true;
        s.days = 1358;
        ready.then = {Step::SetClock, Step::StartLogging};
        break;
    case Case::ClockNotTaken:
        config.deviceTime = 100000;
        break;
    case Case::RosterHit: ready.roster = rosterOf(QStringLiteral("04711")); break;
    case Case::RosterMiss: ready.roster = rosterOf(QStringLiteral("4712")); break;
    default: break;
    }
    SimLink link(config);
    sim::SimFaults faults;
    faults.settingsKept = what == Case::SettingsNotTaken;
    faults.clockKeepsTime = what == Case::ClockNotTaken;
    link.logger.setFaults(faults);
    const sim::SimConfig before = link.logger.config();
    JobSink sink;
    sink.result = sink.message = [](const QString &) {};
    std::atomic<bool> stop{false};

    ready.download.sensors = QStringList{QStringLiteral("light")};
    ready.download.folder = dir.path();
    ready.study = s;
    JobOutcome download = downloadJob(link, sink, ready.download, &stop);
    QCOMPARE(download.exitCode, 0);
    const JobOutcome outcome = readyAgainJob(link, sink, std::move(download), ready, &stop);

    const sim::SimConfig &after = link.logger.config();
    QVERIFY(outcome.downloaded);
    QVERIFY(outcome.readiness);
    const Readiness &r = *outcome.readiness;
    QCOMPARE(r.study, s.name);
    QCOMPARE(r.failedCheck, failedCheck);
    QVERIFY2(why.isEmpty() ? outcome.failure.isEmpty() : outcome.failure.startsWith(why), qPrintable(outcome.failure));
    QCOMPARE(after.blockCounts[sim::Light], erased ? 0u : BLOCKS);
    if (failedCheck.isEmpty()) {
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.stepsDone, (QStringList{"erase", "configure", "set-time", "start"}));
        // What the logger holds, read back again: the study's settings, logging on.
        DeviceSnapshot held;
        QCOMPARE(readSnapshot(link, held, sink).exitCode, 0);
        QCOMPARE(study::checkSettingsTaken(s, held), std::nullopt);
        QCOMPARE(after.deviceState, std::uint8_t(1));
        QCOMPARE(r.settings, QStringLiteral("acc 50 Hz ±16 g, light, temp"));
        QVERIFY(!r.clockSetAtUtc.isEmpty());
        QVERIFY(r.memoryDays && *r.memoryDays >= s.days);
        QCOMPARE(r.label, what == Case::RosterHit ? QStringLiteral("P-017") : QString());
        if (what == Case::RosterHit)
            QCOMPARE(r.rosterColumns, QStringList{QStringLiteral("Ward 3")});
        return;
    }
    QCOMPARE(outcome.exitCode, int(EXIT_LINK));
    QCOMPARE(outcome.stepFailure, outcome.failure);
    QCOMPARE(after.deviceState, before.deviceState); // logging not switched on
    QVERIFY(!outcome.stepsDone.contains(QStringLiteral("start")));
    if (what == Case::SettingsNotTaken)
        QVERIFY2(outcome.failure.contains(QStringLiteral("acc-rate 50 asked, 25 read back")), qPrintable(outcome.failure));
    if (!erased) {
        // Left as it came in: no setting written, no clock set.
        QVERIFY(outcome.stepsDone.isEmpty());
        QCOMPARE(after.userAccRate, before.userAccRate);
        QVERIFY(r.clockSetAtUtc.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestReadyForStudy)
#include "test_ready_for_study.moc"
