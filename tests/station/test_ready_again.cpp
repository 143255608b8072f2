// The steps that end a logger's visit: an erase happens only when every
// block the logger holds is in a file in the folder, flushed to the disk, and
// it is said to be done only when the logger's memory reads back empty.
//
// Each case downloads a simulated logger's light sensor into a folder,
// disturbs something between the download and the erase, and ends in one of
// two ways: no erase (the logger keeps all it held), or an erase with every
// block the logger held in a file of the folder.
//
// On Unix this program stands in for the C library's fsync, to refuse a
// flush on cue as a failing disk would.

#include "common/mock_link.h"
#include "download/download_loop.h"
#include "download/dump_file.h"
#include "download/dump_inspect.h"
#include "download/file_checksum.h"
#include "protocol/memory_map.h"
#include "sim/sim_logger.h"
#include "station/port_jobs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<bool> flushRefused{false};
} // namespace

extern "C" int fsync(int fd)
{
    if (flushRefused) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}
#endif

using namespace station;

namespace {

constexpr int LIGHT = 4;
constexpr int BLOCKS = 40;
const QString ID = QStringLiteral("4711");

// The simulated logger behind the port seam, answering in the test's thread.
// What it sends by itself (a slow erase's closing ack) is on the line as
// soon as its time has come.
struct SimLink : MockLink {
    sim::SimLogger logger;
    // Set as soon as the erase request is out (a stop pressed during it).
    std::atomic<bool> *stopOnErase = nullptr;
    // Called with each write the logger has answered.
    std::function<void(const QByteArray &)> afterWrite;
    explicit SimLink(const sim::SimConfig &config) : logger(config)
    {
        responder = [this](const QByteArray &written, MockLink &self) {
            self.rx += logger.feed(written);
            if (stopOnErase && written.startsWith(char(sim::OP_ERASE)))
                *stopOnErase = true;
            if (afterWrite)
                afterWrite(written);
        };
    }
    QByteArray read(qint64 n) override
    {
        rx += logger.lateOutput();
        return MockLink::read(n);
    }
    qint64 bytesWaiting() override
    {
        rx += logger.lateOutput();
        return MockLink::bytesWaiting();
    }
};

// Milliseconds as the test moves them: a pause moves the clock at once.
struct TestClock {
    qint64 nowMs = 0;
    JobClock clock()
    {
        return {[this] { return nowMs; }, [this](int ms) { nowMs += ms; }};
    }
};

sim::SimConfig lightOnly(quint32 blocks)
{
    sim::SimConfig c;
    c.loggerId = ID.toUInt();
    c.blockCounts = {0, 0, 0, blocks, 0};
    return c;
}

// The logger's light blocks, fetched through the link as the tool fetches them.
QList<QByteArray> memoryOf(SimLink &link)
{
    QList<QByteArray> blocks;
    const quint32 count = link.logger.config().blockCounts[sim::Light];
    for (quint32 n = 1; n <= count; ++n)
        blocks << fetchBlock(link, *sensorRegion(LIGHT), n, nullptr).value_or(QByteArray());
    return blocks;
}

// Whether a dump file in `folder` holds exactly `blocks` after its header.
bool someFileHolds(const QString &folder, const QList<QByteArray> &blocks)
{
    QByteArray wanted = dumpHeader(ID.toUInt(), sensorRegion(LIGHT)->sensorByte());
    for (const QByteArray &b : blocks)
        wanted += b;
    for (const QFileInfo &entry : QDir(folder).entryInfoList({QStringLiteral("*.bin")}, QDir::Files)) {
        QFile f(entry.filePath());
        if (f.open(QIODevice::ReadOnly) && f.readAll() == wanted)
            return true;
    }
    return false;
}

// A complete light dump of `blocks` zero blocks, made before this visit.
void writeZeroDump(const QString &folder, int blocks)
{
    QFile f(QDir(folder).filePath(QStringLiteral("TolmirMotion%1_Light_Data_20261101000000.bin").arg(ID)));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(dumpHeader(ID.toUInt(), sensorRegion(LIGHT)->sensorByte()));
    f.write(QByteArray(blocks * sensorRegion(LIGHT)->block_length_bytes, char(0)));
}

enum class Between {
    Nothing,
    ZeroFileBefore, // a complete all-zero file of the same length was in the folder before the download
    EraseKeeps,     // the logger acknowledges the erase and keeps its memory
    StillLogging,   // the logger logs on and records two more blocks after the download
    CannotStop,     // ... and refuses to be switched off
    FileMoved,      // the file is moved away
    FileShortened,  // a block is cut off the file's end
    FlushFails,     // the disk refuses the flush
    // A first visit left a complete file; its block 5 is zeroed before this
    // visit, which finds the file complete (first and last blocks equal).
    DamagedBetweenVisits,
    DamagedNoChecksum, // ... and no checksum was kept of it
    // A first visit downloaded 30 blocks; its block 5 is zeroed before this
    // visit, which continues the file with the logger's 10 further blocks.
    DamagedThenContinued,
    // A first visit is stopped after 30 blocks; block 5 of the partial file
    // is zeroed; a second visit, without an erase, continues it to its 40
    // blocks; this third one finds it complete.
    PartialDamagedContinued,
    WholeNoChecksum, // a first visit's complete file, undamaged, its checksum removed
    AckCut,          // the erase is carried out, its closing ack cut on the link
    SlowErase,       // the flash takes 7 s to erase, longer than one read's wait
    StopDuringErase, // a stop comes as soon as the erase request is out
    Swapped,         // another logger answers in the cradle just before the erase
    CountLags,       // the memory holds 2 blocks past each count
    ClockKeeps,      // the clock write is acknowledged and the clock keeps its time
    // Two blocks recorded after the files and the memory past the counts
    // were checked (the sixth block read of the proof), before the erase.
    RecordsBeforeErase,
};

} // namespace

Q_DECLARE_METATYPE(Between)

class TestReadyAgain : public QObject {
    Q_OBJECT
private slots:
    void eraseOnlyWhatIsInAFlushedFile_data();
    void eraseOnlyWhatIsInAFlushedFile();
    void clockKeptBeforeItIsSet();
};

void TestReadyAgain::eraseOnlyWhatIsInAFlushedFile_data()
{
    QTest::addColumn<Between>("between");
    QTest::addColumn<bool>("erased");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("stepsDone");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("unknown");

    const QStringList all{"erase", "set-time", "start"};
    QTest::newRow("ready") << Between::Nothing << true << 0 << all << "" << false;
    // Every block compared was zeros, like the file's: that proves nothing,
    // and the two recorded blocks that differ must not be erased unkept.
    QTest::newRow("blank evidence") << Between::ZeroFileBefore << true << 0 << all << "" << false;
    QTest::newRow("an erase that does not take") << Between::EraseKeeps << false << int(EXIT_LINK) << QStringList{}
                                                 << "erase: the logger acknowledged the erase but still holds 40 blocks of light" << false;
    QTest::newRow("still logging") << Between::StillLogging << true << 0 << QStringList{"stop", "erase", "set-time", "start"} << "" << false;
    QTest::newRow("cannot be switched off") << Between::CannotStop << false << int(EXIT_LINK) << QStringList{}
                                            << "stop: " << false;
    QTest::newRow("file moved away") << Between::FileMoved << false << int(EXIT_FILE) << QStringList{}
                                     << "is no longer the file that was written" << false;
    QTest::newRow("file shortened") << Between::FileShortened << false << int(EXIT_FILE) << QStringList{}
                                    << "holds 39 blocks, the logger 40" << false;
#ifndef Q_OS_WIN
    QTest::newRow("flush fails") << Between::FlushFails << false << int(EXIT_FILE) << QStringList{}
                                 << "could not be flushed to the disk" << false;
#endif
    // The file no longer matches its checksum: a new file of every block is
    // made, then the erase.
    QTest::newRow("damaged between visits") << Between::DamagedBetweenVisits << true << 0 << all << "" << false;
    // No checksum to tell: every block is compared, block 5 differs, a new file.
    QTest::newRow("damaged, no checksum") << Between::DamagedNoChecksum << true << 0 << all << "" << false;
    // Continued now: its checksum is new, its earlier blocks are compared.
    QTest::newRow("damaged, then continued") << Between::DamagedThenContinued << true << 0 << all << "" << false;
    // The completed file's checksum would cover block 5 unseen: none is
    // written, so every block is compared, block 5 differs, a new file.
    QTest::newRow("partial, damaged, continued without an erase") << Between::PartialDamagedContinued << true << 0
                                                                  << all << "" << false;
    // Every block compared and equal: the erase, and the file gets its checksum.
    QTest::newRow("whole, no checksum") << Between::WholeNoChecksum << true << 0 << all << "" << false;
    QTest::newRow("erase ack cut") << Between::AckCut << true << 0 << all << "" << false;
    QTest::newRow("slow erase") << Between::SlowErase << true << 0 << all << "" << false;
    QTest::newRow("stop during the erase") << Between::StopDuringErase << true << int(EXIT_USAGE) << QStringList{}
                                           << "erase: erase sent, not read back: the logger may or may not still hold its data"
                                           << true;
    QTest::newRow("logger swapped in the cradle") << Between::Swapped << false << int(EXIT_LINK) << QStringList{}
                                                  << "another logger answers on this port now" << false;
    QTest::newRow("count lags the memory") << Between::CountLags << false << int(EXIT_LINK) << QStringList{}
                                           << "data than it counts: 2 blocks; nothing erased" << false;
    QTest::newRow("records before the erase") << Between::RecordsBeforeErase << false << int(EXIT_LINK)
                                              << QStringList{} << "the logger counts 42 blocks of light now, 40 when"
                                              << false;
    QTest::newRow("clock does not take") << Between::ClockKeeps << true << int(EXIT_LINK) << QStringList{"erase"}
                                         << "set-time: clock NOT set: the logger reports" << false;
}

void TestReadyAgain::eraseOnlyWhatIsInAFlushedFile()
{
    QFETCH(Between, between);
    QFETCH(bool, erased);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stepsDone);
    QFETCH(QString, why);
    QFETCH(bool, unknown);

    QTemporaryDir dir;
    const bool damaged = between == Between::DamagedBetweenVisits || between == Between::DamagedNoChecksum
                         || between == Between::DamagedThenContinued || between == Between::PartialDamagedContinued;
    const bool earlierVisit = damaged || between == Between::WholeNoChecksum;
    sim::SimConfig config = lightOnly(between == Between::DamagedThenContinued ? BLOCKS - 10 : BLOCKS);
    if (between == Between::ZeroFileBefore) {
        writeZeroDump(dir.path(), BLOCKS);
        // Zeros but for two blocks that the first, last and spread blocks miss.
        config.blankRecording = true;
        config.markedBlocks = {13, 14};
    }
    if (between == Between::StillLogging || between == Between::CannotStop)
        config.deviceState = 1;
    SimLink link(config);
    QStringList lines;
    JobSink sink;
    sink.result = sink.message = [&](const QString &line) { lines << line; };
    std::atomic<bool> stop{false};

    DownloadRequest request;
    request.sensors = QStringList{QStringLiteral("light")};
    request.folder = dir.path();
    if (earlierVisit) {
        // The first visit, and the file's block 5 zeroed after it.
        if (between == Between::PartialDamagedContinued)
            link.afterWrite = [&stop, reads = 0](const QByteArray &written) mutable {
                if (written.startsWith(char(sim::OP_READ_MEMORY)) && ++reads == BLOCKS - 10)
                    stop = true;
            };
        const JobOutcome first = downloadJob(link, sink, request, &stop);
        const QString earlier = first.sensors.value(0).file;
        if (between == Between::PartialDamagedContinued) {
            QVERIFY2(first.interrupted && inspectDumpFile(earlier).wholeBlocks == BLOCKS - 10, qPrintable(first.failure));
            QCOMPARE(checkAgainstChecksum(earlier).result, ChecksumCheck::Matches);
            link.afterWrite = nullptr;
            stop = false;
        } else {
            QCOMPARE(first.exitCode, 0);
        }
        QFile f(earlier);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(DUMP_HEADER_BYTES + 4 * sensorRegion(LIGHT)->block_length_bytes));
        if (damaged)
            f.write(QByteArray(sensorRegion(LIGHT)->block_length_bytes, char(0)));
        f.close();
        if (between == Between::DamagedNoChecksum || between == Between::WholeNoChecksum)
            QVERIFY(QFile::remove(checksumPathFor(earlier)));
        if (between == Between::DamagedThenContinued)
            link.logger.config().blockCounts[sim::Light] = BLOCKS;
        // Later: a visit of its own, so a new file would have another name.
        request.nowUtc = [] { return QDateTime::currentDateTimeUtc().addSecs(3600); };
        if (between == Between::PartialDamagedContinued) {
            const JobOutcome second = downloadJob(link, sink, request, &stop);
            QCOMPARE(second.exitCode, 0);
            QCOMPARE(second.sensors.value(0).action, SensorResult::Action::Continued);
            QCOMPARE(second.sensors.value(0).file, earlier);
            QCOMPARE(checkAgainstChecksum(earlier).result, ChecksumCheck::Missing);
            request.nowUtc = [] { return QDateTime::currentDateTimeUtc().addSecs(7200); };
        }
    }
    JobOutcome download = downloadJob(link, sink, request, &stop);
    QCOMPARE(download.exitCode, 0);
    const QString file = download.sensors.value(0).file;

    switch (between) {
    case Between::EraseKeeps: {
        sim::SimFaults faults;
        faults.eraseKeepsMemory = true;
        link.logger.setFaults(faults);
        break;
    }
    case Between::StillLogging:
    case Between::CannotStop:
        link.logger.config().blockCounts[sim::Light] = BLOCKS + 2;
        if (between == Between::CannotStop) {
            sim::SimFaults faults;
            faults.statusOpcode = sim::OP_WRITE;
            faults.statusAck = 2;
            faults.status = 1;
            link.logger.setFaults(faults);
        }
        break;
    case Between::FileMoved:
        QVERIFY(QFile::rename(file, file + QStringLiteral(".moved")));
        break;
    case Between::FileShortened:
        QVERIFY(QFile::resize(file, QFileInfo(file).size() - sensorRegion(LIGHT)->block_length_bytes));
        break;
    case Between::AckCut:
    case Between::SlowErase:
    case Between::Swapped:
    case Between::CountLags:
    case Between::ClockKeeps: {
        sim::SimFaults faults;
        faults.eraseAckCut = between == Between::AckCut;
        faults.slowEraseMs = between == Between::SlowErase ? 7000 : 0;
        // The first configuration read from here on is the state's; the next,
        // just before the erase, is another logger's.
        faults.swapToLoggerId = between == Between::Swapped ? ID.toUInt() + 1 : 0;
        faults.swapAfterReads = 1;
        faults.countLagBlocks = between == Between::CountLags ? 2 : 0;
        faults.clockKeepsTime = between == Between::ClockKeeps;
        link.logger.setFaults(faults);
        break;
    }
    case Between::StopDuringErase:
        link.stopOnErase = &stop;
        break;

    default:
        break;
    }
    if (earlierVisit)
        QCOMPARE(download.sensors.value(0).action, between == Between::DamagedThenContinued
                                                       ? SensorResult::Action::Continued
                                                       : SensorResult::Action::Complete);
    TestClock time;
    link.logger.setMsClock([&time] { return time.nowMs; });
    const QList<QByteArray> before = memoryOf(link);
    if (between == Between::RecordsBeforeErase)
        link.afterWrite = [&link, reads = 0](const QByteArray &written) mutable {
            if (written.startsWith(char(sim::OP_READ_MEMORY)) && ++reads == 6)
                link.logger.config().blockCounts[sim::Light] += 2;
        };

    ReadyAgainRequest ready;
    ready.download = request;
    ready.then = {Step::Erase, Step::SetClock, Step::StartLogging};
    ready.clock = time.clock();
    if (between == Between::ClockKeeps) // the PC's clock an hour past the logger's
        ready.nowUnixSeconds = [] { return QDateTime::currentSecsSinceEpoch() + 3600; };
#ifndef Q_OS_WIN
    flushRefused = between == Between::FlushFails;
#endif
    const JobOutcome outcome = readyAgainJob(link, sink, std::move(download), ready, &stop);
#ifndef Q_OS_WIN
    flushRefused = false;
#endif
    const QString told = lines.join(QLatin1Char('\n'));

    QVERIFY2(outcome.exitCode == exitCode, qPrintable(outcome.failure + QLatin1Char('\n') + told));
    QVERIFY2(outcome.failure.contains(why), qPrintable(outcome.failure));
    QCOMPARE(outcome.stateUnknown, unknown);
    QVERIFY2(!told.contains(QStringLiteral("it was erased")), qPrintable(told));
    QCOMPARE(outcome.stepsDone, stepsDone);
    QCOMPARE(told.contains(QStringLiteral("ready again: erase done")), stepsDone.contains(QStringLiteral("erase")));
    const sim::SimConfig &after = link.logger.config();
    if (erased) {
        QCOMPARE(after.blockCounts[sim::Light], 0u);
        QVERIFY2(someFileHolds(dir.path(), before), qPrintable(told));
    } else {
        // Nothing erased, nothing said to be done, logging not switched on
        // by the steps.
        QCOMPARE(after.blockCounts[sim::Light], quint32(before.size()) + (between == Between::RecordsBeforeErase ? 2 : 0));
        QVERIFY(!stepsDone.contains(QStringLiteral("start")));
        QCOMPARE(after.deviceState, config.deviceState);
        QVERIFY(!outcome.stepFailure.isEmpty());
    }
    if (between == Between::FlushFails)
        QVERIFY(!outcome.downloaded);
    if (between == Between::WholeNoChecksum) {
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.bin")}).size(), 1);
        QCOMPARE(checkAgainstChecksum(file).result, ChecksumCheck::Matches);
    }
    if (damaged) {
        // The damaged file is left as it is, beside a new whole one.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.bin")}).size(), 2);
        QVERIFY(outcome.sensors.value(0).file != file);
    }
    if (between == Between::AckCut || between == Between::SlowErase) {
        // Erased by its counts; the steps after it went on.
        QVERIFY2(outcome.detail.contains(QStringLiteral("erased, though its acknowledgement was lost")),
                 qPrintable(outcome.detail));
        QCOMPARE(after.deviceState, std::uint8_t(1));
    }
    if (between == Between::SlowErase)
        QVERIFY2(time.nowMs >= 7000 && time.nowMs < 7000 + 2 * ERASE_READ_BACK_EVERY_MS,
                 qPrintable(QString::number(time.nowMs)));
    if (between == Between::ClockKeeps)
        QCOMPARE(after.deviceState, config.deviceState);
}

// The logger's clock at retrieval, before anything sets it, with how far it
// ran from the PC's, and the info file beside the dumps.
void TestReadyAgain::clockKeptBeforeItIsSet()
{
    QTemporaryDir dir;
    sim::SimConfig config = lightOnly(2);
    config.deviceTime = 850000000; // 2026-12-07 23:06:40 UTC
    config.freezeTime = true;
    SimLink link(config);
    JobSink sink;
    sink.result = sink.message = [](const QString &) {};
    const QDateTime pc = QDateTime::fromSecsSinceEpoch(sim::DEVICE_EPOCH_UNIX_S + 850000000 + 95, Qt::UTC);
    const JobOutcome state = stateAtRetrievalJob(link, sink, dir.path(), nullptr, [&] { return pc; });
    QCOMPARE(state.exitCode, 0);
    QCOMPARE(state.loggerTimeUtc, QStringLiteral("2026-12-07T23:06:40Z"));
    QCOMPARE(state.clockOffsetSeconds, std::optional<qint64>(-95));
    QVERIFY(!state.firmware.isEmpty() && !state.battery.isEmpty());
    QVERIFY2(QFileInfo(state.infoFile).dir() == QDir(dir.path()) && QFile::exists(state.infoFile),
             qPrintable(state.infoFile));
}

QTEST_GUILESS_MAIN(TestReadyAgain)
#include "test_ready_again.moc"
