// What the tool says after an erase, a clock set or a download rests on what
// it read back: the logger's block counts and clock, the file's checksum.
// Each case runs against a simulated logger in the test process, answering
// through the port seam; a slow flash is timed by a clock the test moves, so
// no case waits in real time.

#include "common/mock_link.h"
#include "download/dump_file.h"
#include "download/erase_facts.h"
#include "download/file_checksum.h"
#include "protocol/memory_map.h"
#include "sim/sim_logger.h"
#include "station/port_jobs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using namespace station;

namespace {

// The number sensorRegion() knows the light sensor by. It is not an index into blockCounts, where
// light's count is the fourth entry, index 3, and is reached through sim::Light.
constexpr int LIGHT = 4;
// The erase table spells this number out in its expected text ("still holds 40 blocks of light"),
// so the two have to change together.
constexpr quint32 BLOCKS = 40;
constexpr quint32 LOGGER_ID = 4711;

// The simulated logger behind the port seam. What it sends by itself (a slow
// erase's closing ack) is on the line as soon as its time has come.
struct SimLink : MockLink {
    // The responder set in the constructor captures this, so a link has to stay where it was
    // built.
    sim::SimLogger logger;
    // The line goes as soon as the erase request is out (a logger pulled).
    bool pullAfterErase = false;
    // Not owned, and null when no stop is wanted. It points at the same flag the job is given, so
    // the stop arrives while the job is still in its erase.
    std::atomic<bool> *stopOnErase = nullptr;
    explicit SimLink(const sim::SimConfig &config) : logger(config)
    {
        // The logger is fed before the line is broken or the stop is set, so it has already taken
        // the erase when the job loses sight of it. That is why the pulled and stopped rows expect
        // an empty memory along with an unknown state.
        responder = [this](const QByteArray &written, MockLink &self) {
            self.rx += logger.feed(written);
            if (written.startsWith(char(sim::OP_ERASE))) {
                if (stopOnErase)
                    *stopOnErase = true;
                if (pullAfterErase)
                    self.broken = true;
            }
        };
    }
    QByteArray read(qint64 n) override
    {
        // Output that has come due must reach rx before the base class looks at it. bytesWaiting()
        // does the same, so a caller sees a late ack whichever of the two it calls first.
        rx += logger.lateOutput();
        return MockLink::read(n);
    }
    qint64 bytesWaiting() override
    {
        rx += logger.lateOutput();
        return MockLink::bytesWaiting();
    }
};

sim::SimConfig lightOnly(quint32 blocks)
{
    sim::SimConfig c;
    c.loggerId = LOGGER_ID;
    c.blockCounts = {0, 0, 0, blocks, 0};
    return c;
}

// Result and message lines go into one list in the order they come, so a test can search both at
// once. The sink keeps a reference to the list, which must outlive it.
JobSink collect(QStringList &lines)
{
    JobSink sink;
    sink.result = sink.message = [&lines](const QString &line) { lines << line; };
    return sink;
}

// Milliseconds as the test moves them: a pause moves the clock at once.
struct TestClock {
    qint64 nowMs = 0;
    // The first function tells the time, the second is the pause. Both hold this object, so it
    // must outlive the job that uses them.
    JobClock clock()
    {
        return {[this] { return nowMs; }, [this](int ms) { nowMs += ms; }};
    }
};

// The cases are brought about in different places: a cut ack, a slow flash and a kept memory are
// simulator faults set before the job, a pull and a stop are switches on SimLink, and silence
// after the erase needs a responder of its own.
enum class Fault { None,
                   AckCut,
                   SlowErase,
                   SlowerThanTheBound,
                   KeepsMemory,
                   Pulled,
                   SilentAfterErase,
                   StopDuringErase };

} // namespace

// Qt Test stores the table's values as QVariant, so addColumn and QFETCH need the enum declared as
// a metatype. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Fault)

class TestReadBack : public QObject {
    Q_OBJECT
private slots:
    void eraseIsWhatTheCountsSay_data();
    void eraseIsWhatTheCountsSay();
    void clockSetOnlyWhenReadBack_data();
    void clockSetOnlyWhenReadBack();
    void checksumOfEveryCompletedFile();
    void eraseFactsSayWhatIsDestroyed();
};

// memoryEmpty is the truth inside the simulator, unknown is what the job admits it could not find
// out. They are separate columns because they can differ: after a pull the memory is empty, yet
// the job must not say so. An empty text in the last column matches anything.
void TestReadBack::eraseIsWhatTheCountsSay_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("memoryEmpty");
    QTest::addColumn<bool>("unknown");
    QTest::addColumn<QString>("says");

    QTest::newRow("acknowledged") << Fault::None << 0 << true << false << "";
    QTest::newRow("closing ack cut") << Fault::AckCut << 0 << true << false
                                     << "erased, though its acknowledgement was lost or refused (short reply";
    QTest::newRow("slow flash") << Fault::SlowErase << 0 << true << false
                                << "erased, though its acknowledgement was lost or refused (no reply";
    // The flash is still busy when the job gives up, so here the memory is not empty either. The
    // expected text names the bound as 30 s and depends on ERASE_READ_BACK_LIMIT_MS.
    QTest::newRow("slower than the bound") << Fault::SlowerThanTheBound << int(EXIT_LINK) << false << true
                                           << "no answer for 30 s after the erase, the last: no reply to the configuration read";
    // The state is known here although the erase failed: the counts were read back, and they still
    // show the 40 blocks.
    QTest::newRow("acknowledged, memory kept") << Fault::KeepsMemory << int(EXIT_LINK) << false << false
                                               << "the logger acknowledged the erase but still holds 40 blocks of light";
    QTest::newRow("pulled after the erase") << Fault::Pulled << int(EXIT_LINK) << true << true
                                            << "erase sent, not read back: the logger may or may not still hold its data (link lost";
    QTest::newRow("silent after the erase") << Fault::SilentAfterErase << int(EXIT_LINK) << true << true
                                            << "unknown: plug it in again";
    QTest::newRow("stop during the erase") << Fault::StopDuringErase << int(EXIT_USAGE) << true << true
                                           << "erase sent, not read back: the logger may or may not still hold its data";
}

void TestReadBack::eraseIsWhatTheCountsSay()
{
    QFETCH(Fault, fault);
    QFETCH(int, exitCode);
    QFETCH(bool, memoryEmpty);
    QFETCH(bool, unknown);
    QFETCH(QString, says);

    SimLink link(lightOnly(BLOCKS));
    TestClock time;
    // Logger and job share one clock, so the job's own pauses bring the end of a slow erase
    // nearer.
    link.logger.setMsClock([&time] { return time.nowMs; });
    std::atomic<bool> stop{false};
    sim::SimFaults faults;
    switch (fault) {
    case Fault::AckCut: faults.eraseAckCut = true; break;
    case Fault::SlowErase: faults.slowEraseMs = 7000; break;
    // 20 s past the bound, so the erase cannot finish just as the last read is made.
    case Fault::SlowerThanTheBound: faults.slowEraseMs = ERASE_READ_BACK_LIMIT_MS + 20000; break;
    case Fault::KeepsMemory: faults.eraseKeepsMemory = true; break;
    case Fault::Pulled: link.pullAfterErase = true; break;
    case Fault::StopDuringErase: link.stopOnErase = &stop; break;
    default: break;
    }
    link.logger.setFaults(faults);
    // Silence cannot be set beforehand, because the logger must still answer up to the erase. This
    // responder feeds the erase first, so that it is carried out, and mutes the logger afterwards.
    if (fault == Fault::SilentAfterErase)
        link.responder = [&link](const QByteArray &written, MockLink &self) {
            self.rx += link.logger.feed(written);
            if (written.startsWith(char(sim::OP_ERASE))) {
                sim::SimFaults silent;
                silent.silent = true;
                link.logger.setFaults(silent);
            }
        };

    QStringList lines;
    EraseOptions options;
    options.clock = time.clock();
    const JobOutcome outcome = eraseJob(link, collect(lines), QStringLiteral("all"), &stop, options);
    // The expected text may come in the failure, the detail or a line sent to the sink, so they
    // are searched together. The joined text is also printed when a check fails.
    const QString told = outcome.failure + QLatin1Char('\n') + outcome.detail + QLatin1Char('\n') + lines.join('\n');

    QVERIFY2(outcome.exitCode == exitCode, qPrintable(told));
    QVERIFY2(told.contains(says), qPrintable(told));
    QCOMPARE(outcome.stateUnknown, unknown);
    // A count of zero is not enough: the memory passes as empty only if no erase is still running.
    QCOMPARE(link.logger.config().blockCounts[sim::Light] == 0 && !link.logger.erasing(), memoryEmpty);
    QVERIFY2(!told.contains(QStringLiteral("it was erased")), qPrintable(told));
    if (exitCode == 0)
        QVERIFY(outcome.failure.isEmpty());
    // The wait is bounded, and a flash that is done is not waited for.
    QVERIFY2(time.nowMs <= ERASE_READ_BACK_LIMIT_MS + ERASE_READ_BACK_EVERY_MS, qPrintable(QString::number(time.nowMs)));
    // The erase ends at 7000 ms, but the job notices at its next read, which may come up to one
    // interval later. The upper limit allows two intervals.
    if (fault == Fault::SlowErase)
        QVERIFY2(time.nowMs >= 7000 && time.nowMs < 7000 + 2 * ERASE_READ_BACK_EVERY_MS, qPrintable(QString::number(time.nowMs)));
    // In these cases the logger answers the first read after the erase, so the job never pauses. A
    // cut ack alone costs no waiting.
    if (fault == Fault::None || fault == Fault::AckCut || fault == Fault::KeepsMemory)
        QCOMPARE(time.nowMs, qint64(0));
}

void TestReadBack::clockSetOnlyWhenReadBack_data()
{
    QTest::addColumn<bool>("keepsTime");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("taken") << false << 0 << "";
    // The difference is the logger's time minus the PC's, so a logger one hour behind shows as
    // -3600 s.
    QTest::newRow("acknowledged, kept its time") << true << int(EXIT_LINK)
                                                 << "clock NOT set: the logger reports 2026-12-07T23:06:40Z, -3600 s from the PC's UTC clock";
}

void TestReadBack::clockSetOnlyWhenReadBack()
{
    QFETCH(bool, keepsTime);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    // Being constexpr, this can be used without a capture in the lambda that stands for the PC's
    // clock.
    constexpr qint64 loggerAt = sim::DEVICE_EPOCH_UNIX_S + 850000000; // 2026-12-07 23:06:40 UTC
    sim::SimConfig config = lightOnly(2);
    config.deviceTime = 850000000;
    // A running clock could tick between the set and the checks. Frozen, the difference is exactly
    // 3600 s and the clock can be compared for equality.
    config.freezeTime = true;
    SimLink link(config);
    sim::SimFaults faults;
    faults.clockKeepsTime = keepsTime;
    link.logger.setFaults(faults);
    QStringList lines;
    // The PC's clock an hour after the logger's.
    const JobOutcome outcome = setTimeJob(
        link, collect(lines), [] { return loggerAt + 3600; }, QString());
    QVERIFY2(outcome.exitCode == exitCode, qPrintable(outcome.failure));
    QVERIFY2(outcome.failure.contains(says), qPrintable(outcome.failure));
    // This asks the simulator itself, not the job's report: the clock stands at 850003600 if it
    // took the time, and must not if it kept its own.
    QCOMPARE(link.logger.deviceTime() == 850000000u + 3600u, !keepsTime);
}

// A completed download, new or continued, leaves a checksum beside its file
// that `sha256sum -c` accepts and `verify` checks; a block damaged in the
// middle later is found.
void TestReadBack::checksumOfEveryCompletedFile()
{
    QTemporaryDir dir;
    SimLink link(lightOnly(10));
    QStringList lines;
    DownloadRequest request;
    request.sensors = QStringList{QStringLiteral("light")};
    request.folder = dir.path();
    QCOMPARE(downloadJob(link, collect(lines), request).exitCode, 0);
    // The logger records on; the next visit continues the same file.
    link.logger.config().blockCounts[sim::Light] = 15;
    const JobOutcome second = downloadJob(link, collect(lines), request);
    QCOMPARE(second.exitCode, 0);
    const QString file = second.sensors.value(0).file;
    QCOMPARE(second.sensors.value(0).action, SensorResult::Action::Continued);
    // The checksum must have been renewed when the file grew from 10 to 15 blocks; the first
    // visit's would no longer match.
    QCOMPARE(checkAgainstChecksum(file).result, ChecksumCheck::Matches);

    QFile sidecar(checksumPathFor(file));
    QVERIFY(sidecar.open(QIODevice::ReadOnly));
    // The form sha256sum reads: digest, two spaces, file name, newline. The name carries no
    // folder, so the check below has to run inside the folder.
    QCOMPARE(sidecar.readAll(), *fileSha256Hex(file) + "  " + QFileInfo(file).fileName().toUtf8() + "\n");
    sidecar.close();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2); // no temporary file left behind
    // Where the program is not installed this step is skipped, and the byte comparison above
    // stands alone.
    const QString sha256sum = QStandardPaths::findExecutable(QStringLiteral("sha256sum"));
    if (!sha256sum.isEmpty()) {
        QProcess check;
        check.setWorkingDirectory(dir.path());
        check.start(sha256sum, {QStringLiteral("-c"), QFileInfo(sidecar.fileName()).fileName()});
        QVERIFY(check.waitForFinished());
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    }

    // The cases run in order on the same file, and their changes add up. Block 5 is still zeroed
    // when the last case removes the checksum, which shows that header and size alone do not
    // reveal such damage.
    struct Case {
        const char *name;
        std::function<void()> change;
        int exitCode;
        const char *says;
    };
    // Read before a case alters the file. If it cannot be opened the result is empty, and the size
    // check at the end fails.
    const QByteArray whole = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const int blockBytes = sensorRegion(LIGHT)->block_length_bytes;
    const QList<Case> cases{
        {"whole", [] {}, 0, ", 0 trailing bytes, ok, checksum matches"},
        {"block 5 zeroed", [&] {
             QFile f(file);
             QVERIFY(f.open(QIODevice::ReadWrite));
             // Blocks count from 1, so block 5 starts four block lengths after the header.
             // Overwriting it in place keeps the file's size, which leaves the checksum as the one
             // thing that can tell.
             f.seek(DUMP_HEADER_BYTES + 4 * blockBytes);
             f.write(QByteArray(blockBytes, char(0)));
         },
         int(EXIT_FILE), ", 0 trailing bytes, DAMAGED: the file no longer matches its checksum ("},
        {"no checksum kept", [&] { QVERIFY(QFile::remove(sidecar.fileName())); }, 0, ", 0 trailing bytes, ok (no checksum was kept of it: only its header and size were checked)"},
    };
    for (const Case &c : cases) {
        c.change();
        const VerifyResult result = verifyFiles({file});
        QVERIFY2(result.exitCode == c.exitCode, c.name);
        QVERIFY2(result.lines.value(0).contains(QLatin1String(c.says)), qPrintable(result.lines.value(0)));
    }
    QCOMPARE(checkAgainstChecksum(file).result, ChecksumCheck::Missing);
    // 10 blocks from the first visit and 5 from the second: the continued file neither repeats a
    // block nor lacks one.
    QVERIFY(whole.size() == DUMP_HEADER_BYTES + 15 * blockBytes);
}

// The facts under an erase question: the blocks each sensor holds, whether
// the newest file of it holds them all, and pressure data the window cannot
// download.
void TestReadBack::eraseFactsSayWhatIsDestroyed()
{
    QTemporaryDir dir;
    sim::SimConfig config = lightOnly(12);
    config.blockCounts[sim::Pressure] = 6;
    config.blockCounts[sim::Temp] = 4;
    SimLink link(config);
    QStringList lines;
    DownloadRequest request;
    // Pressure is left out on purpose, so its 6 blocks have no file in the folder when the facts
    // are drawn up.
    request.sensors = QStringList{QStringLiteral("light"), QStringLiteral("temp")};
    request.folder = dir.path();
    QCOMPARE(downloadJob(link, collect(lines), request).exitCode, 0);
    link.logger.config().blockCounts[sim::Temp] = 9; // recorded on since

    // Taken after the temp count was raised, so the snapshot says 9 blocks while the file still
    // holds 4.
    DeviceSnapshot s;
    QCOMPARE(readSnapshot(link, s, collect(lines)).exitCode, 0);
    const QStringList facts = eraseFacts(s, ERASE_ALL_MASK, dir.path(), PressureDownload::OnlyByCommandLine);
    // The names are looked up by pattern, not written out. One download into a fresh folder leaves
    // one file for each of the two sensors, so the first match is the right one.
    const QString lightFile = QDir(dir.path()).entryList({QStringLiteral("*_Light_Data_*.bin")}).value(0);
    const QString tempFile = QDir(dir.path()).entryList({QStringLiteral("*_Temp_Data_*.bin")}).value(0);
    QCOMPARE(facts, (QStringList{
                        QStringLiteral("acc: no blocks on the logger"),
                        QStringLiteral("mag: no blocks on the logger"),
                        QStringLiteral("6 blocks of pressure data, which this window cannot download; `tolmir download "
                                       "pressure` can; no pressure file of this logger in %1")
                            .arg(QDir::toNativeSeparators(dir.path())),
                        QStringLiteral("light: 12 blocks on the logger; the newest light file, %1, holds all of them").arg(lightFile),
                        QStringLiteral("temp: 9 blocks on the logger; the newest temp file, %1, holds only 4 of them").arg(tempFile),
                    }));
    // The command line can download pressure data: spoken of as any sensor.
    QCOMPARE(eraseFacts(s, ERASE_ALL_MASK, dir.path(), PressureDownload::Here).value(2),
             QStringLiteral("pressure: 6 blocks on the logger; no pressure file of this logger in %1")
                 .arg(QDir::toNativeSeparators(dir.path())));
    // The mask decides which sensors are spoken of: with light's alone, the pressure and temp
    // blocks on the logger add no line.
    QCOMPARE(eraseFacts(s, sensorRegion(LIGHT)->mask, dir.path(), PressureDownload::Here).size(), 1);
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestReadBack)
#include "test_read_back.moc"
