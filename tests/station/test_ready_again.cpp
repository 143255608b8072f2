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
struct SimLink : MockLink {
    sim::SimLogger logger;
    explicit SimLink(const sim::SimConfig &config) : logger(config)
    {
        responder = [this](const QByteArray &written, MockLink &self) { self.rx += logger.feed(written); };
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
    ZeroFileBefore,  // a complete all-zero file of the same length was in the folder before the download
    EraseKeeps,      // the logger acknowledges the erase and keeps its memory
    StillLogging,    // the logger logs on and records two more blocks after the download
    CannotStop,      // ... and refuses to be switched off
    FileMoved,       // the file is moved away
    FileShortened,   // a block is cut off the file's end
    FlushFails,      // the disk refuses the flush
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

    const QStringList all{"erase", "set-time", "start"};
    QTest::newRow("ready") << Between::Nothing << true << 0 << all << "";
    // Every block compared was zeros, like the file's: that proves nothing,
    // and the two recorded blocks that differ must not be erased unkept.
    QTest::newRow("blank evidence") << Between::ZeroFileBefore << true << 0 << all << "";
    QTest::newRow("an erase that does not take") << Between::EraseKeeps << false << int(EXIT_LINK) << QStringList{}
                                                 << "erase: the logger acknowledged the erase but still holds 40 blocks of light";
    QTest::newRow("still logging") << Between::StillLogging << true << 0 << QStringList{"stop", "erase", "set-time", "start"} << "";
    QTest::newRow("cannot be switched off") << Between::CannotStop << false << int(EXIT_LINK) << QStringList{}
                                            << "stop: ";
    QTest::newRow("file moved away") << Between::FileMoved << false << int(EXIT_FILE) << QStringList{}
                                     << "is no longer the file that was written";
    QTest::newRow("file shortened") << Between::FileShortened << false << int(EXIT_FILE) << QStringList{}
                                    << "holds 39 blocks, the logger 40";
#ifndef Q_OS_WIN
    QTest::newRow("flush fails") << Between::FlushFails << false << int(EXIT_FILE) << QStringList{}
                                 << "could not be flushed to the disk";
#endif
}

void TestReadyAgain::eraseOnlyWhatIsInAFlushedFile()
{
    QFETCH(Between, between);
    QFETCH(bool, erased);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stepsDone);
    QFETCH(QString, why);

    QTemporaryDir dir;
    sim::SimConfig config = lightOnly(BLOCKS);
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
    default:
        break;
    }
    const QList<QByteArray> before = memoryOf(link);

    ReadyAgainRequest ready;
    ready.download = request;
    ready.then = {Step::Erase, Step::SetClock, Step::StartLogging};
#ifndef Q_OS_WIN
    flushRefused = between == Between::FlushFails;
#endif
    const JobOutcome outcome = readyAgainJob(link, sink, std::move(download), ready, &stop);
#ifndef Q_OS_WIN
    flushRefused = false;
#endif
    const QString told = lines.join(QLatin1Char('\n'));

    QCOMPARE(outcome.exitCode, exitCode);
    QVERIFY2(outcome.failure.contains(why), qPrintable(outcome.failure));
    QCOMPARE(outcome.stepsDone, stepsDone);
    QCOMPARE(told.contains(QStringLiteral("ready again: erase done")), stepsDone.contains(QStringLiteral("erase")));
    const sim::SimConfig &after = link.logger.config();
    if (erased) {
        QCOMPARE(after.blockCounts[sim::Light], 0u);
        QVERIFY2(someFileHolds(dir.path(), before), qPrintable(told));
    } else {
        // Nothing erased, nothing said to be done, logging not switched on
        // by the steps.
        QCOMPARE(after.blockCounts[sim::Light], quint32(before.size()));
        QVERIFY(!stepsDone.contains(QStringLiteral("start")));
        QCOMPARE(after.deviceState, config.deviceState);
        QVERIFY(!outcome.stepFailure.isEmpty());
    }
    if (between == Between::FlushFails)
        QVERIFY(!outcome.downloaded);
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
