// The download loop against a scripted logger: what goes on the wire, what
// reaches the log terminal and what ends up in the dump file.

#include "download/download_loop.h"
#include "download/dump_file.h"
#include "download/dump_inspect.h"
#include "protocol/memory_map.h"
#include "scripted_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

// Lets a DownloadOutcome travel in a QVariant, which is how QTest::addColumn and QFETCH hand the
// expected outcome from a data row to its test. The macro has to stand outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(DownloadOutcome)

namespace {

// Expected once at the start of a download and again before each block's progress line, repeats of
// the same block included. A block asked for three times therefore adds three of these to the log.
const QString CLEAR = QStringLiteral("!!CLEAR!!");
// Expected after each failed attempt at a block that counts towards the three, the third one
// included. A checksum error is not such an attempt and shows no dots.
const QString DOTS = QStringLiteral(".. \n");
const QString PATH_TEXT = QStringLiteral("<path text>"); // stands for "Binary Path:\n<path>\n"
// The log is compared entry by entry and character by character, so the spaces before the line
// ends in these texts are part of what is tested. They serve the tests on sensor 4; the texts of
// the other sensors are spelled out in sensorDownloads_data().
const QString LIGHT_OK = QStringLiteral("End Read Light Data without errors\n");
const QString LIGHT_ERRORS = QStringLiteral("End Read Ligth Data with ERRORS. NOT ALL LOG DATA HAS BEEN SAVED\n");
const QString LIGHT_FETCHING = QStringLiteral("Fetching number of Light data block saved \n");
// Both broken-link lines share their beginning and differ in the reason after the colon: BreakLink
// rows expect this one, WriteFails rows the next. That shows that the reason is passed on and not
// replaced by a general message.
const QString LINK_LOST = QStringLiteral("Connection to the logger lost: hung up\n");
const QString WRITE_FAILED = QStringLiteral("Connection to the logger lost: write timed out\n");
const QString NO_COUNT = QStringLiteral("No block count from the logger (reply too short)\n");

// The count line gives the total the logger holds, not the number of blocks to be fetched: a
// download from block 3 of 4 still expects "4 Light Data Block saved".
QString lightCount(int n) { return QStringLiteral("%1 Light Data Block saved \n").arg(n); }
QString lightLoading(int i, int n) { return QStringLiteral("Loading Light block %1/%2 \n").arg(i).arg(n); }

// Builds the 512-byte file header by hand, so that the tool's own header code is checked against
// something separate: 14 bytes of text, 4 bytes of logger ID, 1 sensor byte and 493 bytes of 0xFF.
// A change to one part must keep the sum at 512, because block data starts right behind it.
QByteArray literalHeader(const QByteArray &idBytes, quint8 sensorByte)
{
    // The text ends in a space, which is its 14th byte. Logger 258 is 0x0102 and is stored low
    // byte first, so the callers pass 02 01 00 00.
    return QByteArray("TOLMIR MOTION ") + idBytes + char(sensorByte) + QByteArray(493, char(0xFF));
}

// A file that cannot be opened yields a marker text instead of an empty array. Otherwise a dump
// that was never created would look the same as one that is empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Joins the contents of the given blocks in list order, without the header. Callers list the
// blocks that should have been stored, which can be fewer than those requested: after a checksum
// error at block 2 the list is just {1}.
QByteArray expectedBody(int sensor, const QList<int> &blocks)
{
    QByteArray body;
    for (int b : blocks)
        body += ScriptedLogger::blockData(sensor, b, loggerGeometry(sensor).blockBytes);
    return body;
}

// Leaves the resume flag at its default, so a test that continues a file sets it on the returned
// job. The default ID 258 belongs with the bytes 02 01 00 00 in the expected headers; change both
// together.
DownloadJob jobFor(int sensor, int startBlock, const QString &path, const QString &loggerId = QStringLiteral("258"))
{
    return DownloadJob{sensor, startBlock, loggerId, path};
}

// Puts the real path text in place of each PATH_TEXT entry. Data rows are built before the test
// makes its temporary folder, so they can only hold the placeholder. The list is taken by value
// and the row's own copy stays unchanged.
QStringList withPathText(QStringList lines, const QString &path)
{
    for (QString &l : lines)
        if (l == PATH_TEXT)
            l = QStringLiteral("Binary Path:\n") + QDir::toNativeSeparators(path) + QStringLiteral("\n");
    return lines;
}

// Counts this process's open descriptors by listing them. The listing itself may hold one open,
// but it does so in both calls, so only the difference between two counts means anything. Where
// there is no /proc the result is 0 both times and the comparison checks nothing.
int openFileCount()
{
#ifdef Q_OS_LINUX
    // QDir::System is needed because descriptors of pipes and sockets appear as links whose target
    // is no existing file, and Qt leaves those out of a listing without this flag.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
#else
    return 0;
#endif
}

} // namespace

// Each slot ending in _data builds the table for the slot of the same name, and Qt Test runs that
// test once per row. Every run that downloads makes its own temporary folder and scripted logger,
// so no state passes from row to row and the order of rows does not matter. The tests drive
// runDownload() from outside and then compare three records: the bytes written to the link, the
// lines given to the log callback and the finished file.
class TestDownloadLoop : public QObject {
    Q_OBJECT
private slots:
    void sensorDownloads_data();
    void sensorDownloads();
    void progressLineNumbers_data();
    void progressLineNumbers();
    void firstBlockRead_data();
    void firstBlockRead();
    void scenarios_data();
    void scenarios();
    void refusedBeforeAnyExchange_data();
    void refusedBeforeAnyExchange();
    void writeErrorDuringDownload_data();
    void writeErrorDuringDownload();
    void resumeEqualsUninterrupted_data();
    void resumeEqualsUninterrupted();
};

// Per sensor: the region, every text and the file header, through a clean
// two-block download and one that ends in a checksum error.
void TestDownloadLoop::sensorDownloads_data()
{
    // The column names and types here must match the QFETCH lines in sensorDownloads(); a mismatch
    // shows only when the test runs, not when it compiles.
    QTest::addColumn<int>("sensor");
    QTest::addColumn<QByteArray>("countBody");
    QTest::addColumn<QByteArray>("read1");
    QTest::addColumn<QByteArray>("read2");
    QTest::addColumn<QStringList>("texts"); // start (block 1), fetching, count (2), loading 1/2, loading 2/2, end ok, end errors

    // In a read request the four bytes after 6A are the sector, low byte first: 00 0A 00 00 is
    // 2560 and 20 0A 00 00 is 2592, so an accelerometer block spans 32 sectors. The last byte is
    // the sensor's bit, the same value as in the file header.
    QTest::newRow("accelerometer") << 1 << hex("0F 05 9B 40") << hex("6A 00 0A 00 00 01 01") << hex("6A 20 0A 00 00 01 01")
                                   << QStringList{"Read Acc. data starting from block 01! \n", "Fetching number of Acc. data block saved \n",
                                                  "2 Acc. Data Block saved \n", "Loading Acc block 1/2 \n", "Loading Acc block 2/2 \n",
                                                  "End Read Acc. Data without errors\n",
                                                  "End Read Acc. Data with ERRORS. NOT ALL LOG DATA HAS BEEN SAVED\n"};
    // Same step of 32 sectors as the accelerometer, from another region start: the lowest sector
    // byte goes from 00 to 20.
    QTest::newRow("magnetometer") << 2 << hex("0F 06 F8 70") << hex("6A 00 4A 6B 00 01 02") << hex("6A 20 4A 6B 00 01 02")
                                  << QStringList{"Read Mag. data starting from block 01! \n", "Fetching number of Mag. data block saved \n",
                                                 "2 Mag. Data Block saved \n", "Loading Mag block 1/2 \n", "Loading Mag block 2/2 \n",
                                                 "End Read Mag. Data without errors\n",
                                                 "End Read Mag. Data with ERRORS. NOT ALL LOG DATA HAS BEEN SAVED\n"};
    // Pressure blocks lie 3 sectors apart, unlike those of the other sensors, so this row catches
    // a step that was taken from the wrong region.
    QTest::newRow("pressure") << 3 << hex("0F 07 D9 60") << hex("6A 00 8A D6 00 01 04") << hex("6A 03 8A D6 00 01 04")
                              << QStringList{"Read Pressure data starting from block 01! \n", "Fetching number of Pressure data block saved \n",
                                             "2 Pressure Data Block saved \n", "Loading Pressure block 1/2 \n", "Loading Pressure block 2/2 \n",
                                             "End Read Pressure Data without errors\n",
                                             "End Read Pressure Data with ERRORS. NOT ALL LOG DATA HAS BEEN SAVED\n"};
    // Light blocks lie 2 sectors apart: the lowest sector byte goes from 00 to 02. The end texts
    // must match LIGHT_OK and LIGHT_ERRORS above, since both sets are compared with the same
    // output.
    QTest::newRow("light") << 4 << hex("0F 08 36 91") << hex("6A 00 52 E1 00 01 08") << hex("6A 02 52 E1 00 01 08")
                           << QStringList{"Read Light data starting from block 01! \n", "Fetching number of Light data block saved \n",
                                          "2 Light Data Block saved \n", "Loading Light block 1/2 \n", "Loading Light block 2/2 \n",
                                          "End Read Light Data without errors\n",
                                          "End Read Ligth Data with ERRORS. NOT ALL LOG DATA HAS BEEN SAVED\n"};
    QTest::newRow("temperature") << 5 << hex("0F 09 17 81") << hex("6A 00 82 E8 00 01 10") << hex("6A 02 82 E8 00 01 10")
                                 << QStringList{"Read Temp. data starting from block 01! \n", "Fetching number of Temp. data block saved \n",
                                                "2 Temp. Data Block saved \n", "Loading Temp block 1/2 \n", "Loading Temp block 2/2 \n",
                                                "End Read Temp. Data without errors\n",
                                                "End Read Temp. Data with ERRORS. NOT ALL LOG DATA HAS BEEN SAVED\n"};
}

void TestDownloadLoop::sensorDownloads()
{
    QFETCH(int, sensor);
    QFETCH(QByteArray, countBody);
    QFETCH(QByteArray, read1);
    QFETCH(QByteArray, read2);
    QFETCH(QStringList, texts);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One bit per sensor: sensor 1 gives 0x01, sensor 3 gives 0x04 and sensor 5 gives 0x10.
    const quint8 sensorByte = quint8(1u << (sensor - 1));
    const QByteArray header = literalHeader(hex("02 01 00 00"), sensorByte);

    { // Clean download.
        const QString path = dir.filePath(QStringLiteral("clean.bin"));
        ScriptedLogger logger(sensor, 2);
        logger.pieces << hex("DE AD BE EF"); // stale input from before, to be discarded
        QStringList log;
        const DownloadOutcome outcome = runDownload(jobFor(sensor, 1, path), logger, [&](const QString &s) { log << s; });

        QCOMPARE(outcome, DownloadOutcome::Complete);
        // Compares everything sent in one piece: the opening of the count query, its body and one
        // read per block. An additional, missing or reordered request fails here even if the file
        // comes out right.
        QCOMPARE(logger.tx, hex("65 00 00 00 00 02 00") + countBody + read1 + read2);
        QCOMPARE(logger.protocolErrors, QStringList());
        QCOMPARE(log, withPathText({CLEAR, texts[0], texts[1], texts[2], CLEAR, texts[3], CLEAR, texts[4], texts[5], PATH_TEXT}, path));
        QCOMPARE(readFile(path), header + expectedBody(sensor, {1, 2}));
    }
    { // Checksum error at block 2 of 2.
        const QString path = dir.filePath(QStringLiteral("crc.bin"));
        ScriptedLogger logger(sensor, 2);
        // Only the first attempt is spoiled. If the loop asked for the block again it would get
        // good data and report Complete, so the outcome below also proves that a checksum error is
        // final.
        logger.faults = {{2, 1, Fault::BadCrc}};
        QStringList log;
        const DownloadOutcome outcome = runDownload(jobFor(sensor, 1, path), logger, [&](const QString &s) { log << s; });

        QCOMPARE(outcome, DownloadOutcome::CrcError);
        // The first six entries are the same as in the clean run: clear, start, fetching, count,
        // clear and block 1. Entry 6 is the clear before block 2, where the two runs begin to
        // differ.
        QCOMPARE(log.mid(6), withPathText({CLEAR, texts[4], "CRC ERROR of block 2/2!!\n", texts[6], PATH_TEXT}, path));
        // Block 2 arrived but failed its checksum, so the file holds the header and block 1 and
        // nothing of block 2.
        QCOMPARE(readFile(path), header + expectedBody(sensor, {1}));
    }
}

// The first block read carries the region's start plus the blocks skipped.
void TestDownloadLoop::firstBlockRead_data()
{
    QTest::addColumn<int>("sensor");
    QTest::addColumn<int>("startBlock");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("startLine");

    // Worked through: the region starts at sector 2560 and two skipped blocks of 32 sectors make
    // 2624, which is 0x0A40 and goes out as 40 0A 00 00.
    QTest::newRow("accelerometer from block 3: sector 2624") << 1 << 3 << hex("6A 40 0A 00 00 01 01")
                                                             << "Read Acc. data starting from block 03! \n";
    // Two skipped blocks of 3 sectors add 6 to the region start 14060032.
    QTest::newRow("pressure from block 3: sector 14060038") << 3 << 3 << hex("6A 06 8A D6 00 01 04")
                                                            << "Read Pressure data starting from block 03! \n";
    QTest::newRow("light from block 3: sector 14766596") << 4 << 3 << hex("6A 04 52 E1 00 01 08")
                                                         << "Read Light data starting from block 03! \n";
    // Eleven skipped blocks of 2 sectors add 22, which is 0x16. The start line pads the number to
    // two digits, so 12 stands as it is while 3 becomes 03.
    QTest::newRow("temperature from block 12") << 5 << 12 << hex("6A 16 82 E8 00 01 10")
                                               << "Read Temp. data starting from block 12! \n";
    // The request equals the one for block 1, so the offset never goes below the region start, yet
    // the start line still shows the number as it was given, 00.
    QTest::newRow("block 0 is read as block 1") << 1 << 0 << hex("6A 00 0A 00 00 01 01")
                                                << "Read Acc. data starting from block 00! \n";
}

void TestDownloadLoop::firstBlockRead()
{
    QFETCH(int, sensor);
    QFETCH(int, startBlock);
    QFETCH(QByteArray, frame);
    QFETCH(QString, startLine);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The logger holds exactly as many blocks as the start block's number, so the first block read
    // is also the last. The minimum of 1 keeps the row with start block 0 from ending as a
    // download without blocks.
    ScriptedLogger logger(sensor, quint32(qMax(startBlock, 1)));
    QStringList log;
    const DownloadOutcome outcome = runDownload(jobFor(sensor, startBlock, dir.filePath(QStringLiteral("d.bin"))),
                                                logger, [&](const QString &s) { log << s; });
    QCOMPARE(outcome, DownloadOutcome::Complete);
    // Two writes for the count query, opening and body, and one for the single block. The check
    // must come before writes[2] is used.
    QCOMPARE(logger.writes.size(), 3);
    QCOMPARE(logger.writes[2], frame);
    QCOMPARE(log.value(1), startLine);
}

// Each row pairs a fault script with the outcome, the stored blocks, the requested blocks and the
// log. "reads" can be longer than "stored": a repeated block appears once per request, and a block
// that failed appears only in "reads".
void TestDownloadLoop::scenarios_data()
{
    QTest::addColumn<int>("startBlock");
    QTest::addColumn<int>("blockCount");
    QTest::addColumn<QVector<FaultAt>>("faults");
    QTest::addColumn<DownloadOutcome>("outcome");
    QTest::addColumn<QList<int>>("stored");   // blocks in the file, in order
    QTest::addColumn<QList<int>>("reads");    // block read requests, in order
    QTest::addColumn<QStringList>("logTail"); // everything after the fetching line

    using F = Fault;

    QTest::newRow("three blocks") << 1 << 3 << QVector<FaultAt>{} << DownloadOutcome::Complete
                                  << QList<int>{1, 2, 3} << QList<int>{1, 2, 3}
                                  << QStringList{lightCount(3), CLEAR, lightLoading(1, 3), CLEAR, lightLoading(2, 3), CLEAR, lightLoading(3, 3), LIGHT_OK, PATH_TEXT};
    // Numbers count from the start of the region, not of the download, so the first progress line
    // is 3/4. The file stores no gap for the skipped blocks: block 3 follows the header directly.
    QTest::newRow("from block 3 of 4") << 3 << 4 << QVector<FaultAt>{} << DownloadOutcome::Complete
                                       << QList<int>{3, 4} << QList<int>{3, 4}
                                       << QStringList{lightCount(4), CLEAR, lightLoading(3, 4), CLEAR, lightLoading(4, 4), LIGHT_OK, PATH_TEXT};
    QTest::newRow("start block 0 begins at block 1") << 0 << 2 << QVector<FaultAt>{} << DownloadOutcome::Complete
                                                     << QList<int>{1, 2} << QList<int>{1, 2}
                                                     << QStringList{lightCount(2), CLEAR, lightLoading(1, 2), CLEAR, lightLoading(2, 2), LIGHT_OK, PATH_TEXT};
    // An empty region is an outcome of its own, with neither an end text nor the path text. The
    // file exists all the same and holds just the header.
    QTest::newRow("no blocks: header only, count line last") << 1 << 0 << QVector<FaultAt>{} << DownloadOutcome::NoBlocks
                                                             << QList<int>{} << QList<int>{} << QStringList{lightCount(0)};
    // Unlike an empty region this counts as Complete, with the end and path texts, although no
    // block is requested and the file holds only the header.
    QTest::newRow("start block beyond the count") << 5 << 3 << QVector<FaultAt>{} << DownloadOutcome::Complete
                                                  << QList<int>{} << QList<int>{} << QStringList{lightCount(3), LIGHT_OK, PATH_TEXT};
    // Bytes 4-7 of a reply whose record and checksum are not the count's are no count.
    QTest::newRow("count reply with another head") << 1 << 2
                                                   << QVector<FaultAt>{{0, 1, F::GarbledCountHead}} << DownloadOutcome::CountFailed
                                                   << QList<int>{} << QList<int>{}
                                                   << QStringList{QStringLiteral("No block count from the logger (the reply holds another record than the count asked for)\n")};

    // Block 1 is requested twice, and its progress line is shown again after the dots. The failed
    // attempt leaves nothing in the file, so block 1 is stored once.
    QTest::newRow("acks differ once, then match") << 1 << 2 << QVector<FaultAt>{{1, 1, F::AckDiffers}}
                                                  << DownloadOutcome::Complete << QList<int>{1, 2} << QList<int>{1, 1, 2}
                                                  << QStringList{lightCount(2), CLEAR, lightLoading(1, 2), DOTS, CLEAR, lightLoading(1, 2), CLEAR, lightLoading(2, 2), LIGHT_OK, PATH_TEXT};
    // The faults name attempts 1 to 3 of block 5, which uses up the limit: seven requests in all,
    // the last three for block 5. Blocks 1 to 4 stay in the file, and blocks 6 to 9 are never
    // requested.
    QTest::newRow("acks differ three times at block 5 of 9") << 1 << 9
                                                             << QVector<FaultAt>{{5, 1, F::AckDiffers}, {5, 2, F::AckDiffers}, {5, 3, F::AckDiffers}}
                                                             << DownloadOutcome::BlockFailedThreeTimes << QList<int>{1, 2, 3, 4} << QList<int>{1, 2, 3, 4, 5, 5, 5}
                                                             << QStringList{lightCount(9), CLEAR, lightLoading(1, 9), CLEAR, lightLoading(2, 9), CLEAR, lightLoading(3, 9),
                                                                            CLEAR, lightLoading(4, 9), CLEAR, lightLoading(5, 9), DOTS, CLEAR, lightLoading(5, 9), DOTS,
                                                                            CLEAR, lightLoading(5, 9), DOTS, "UART ERROR of block 5/9!!\n", LIGHT_ERRORS, PATH_TEXT};
    // The loop compares the closing ack with the opening one and does not judge the status inside.
    // Two equal acks pass even when both report a failure, so a check of the status would make
    // this row fail.
    QTest::newRow("identical acks with failure status are accepted") << 1 << 1
                                                                     << QVector<FaultAt>{{1, 1, F::AckStatusNonZero}} << DownloadOutcome::Complete << QList<int>{1} << QList<int>{1}
                                                                     << QStringList{lightCount(1), CLEAR, lightLoading(1, 1), LIGHT_OK, PATH_TEXT};
    // A wrong checksum ends the download at the first occurrence, while a reply that is cut short
    // or has differing acks gets further attempts. Blocks 3 and 4 are therefore not requested.
    QTest::newRow("checksum error at block 2 of 4 is not retried") << 1 << 4 << QVector<FaultAt>{{2, 1, F::BadCrc}}
                                                                   << DownloadOutcome::CrcError << QList<int>{1} << QList<int>{1, 2}
                                                                   << QStringList{lightCount(4), CLEAR, lightLoading(1, 4), CLEAR, lightLoading(2, 4), "CRC ERROR of block 2/4!!\n", LIGHT_ERRORS, PATH_TEXT};
    // Pins the byte order of the checksum: low byte first. A reader that accepted either order
    // would store the block and fail this row.
    QTest::newRow("checksum sent high byte first") << 1 << 1 << QVector<FaultAt>{{1, 1, F::SwappedCrc}}
                                                   << DownloadOutcome::CrcError << QList<int>{} << QList<int>{1}
                                                   << QStringList{lightCount(1), CLEAR, lightLoading(1, 1), "CRC ERROR of block 1/1!!\n", LIGHT_ERRORS, PATH_TEXT};
    // The half block carries a checksum that is right for that half, so only a check of the length
    // can notice the loss. It has to come before the checksum verdict, which would end the
    // download instead of asking again.
    QTest::newRow("short payload with matching acks is retried") << 1 << 1 << QVector<FaultAt>{{1, 1, F::ShortPayload}}
                                                                 << DownloadOutcome::Complete << QList<int>{1} << QList<int>{1, 1}
                                                                 << QStringList{lightCount(1), CLEAR, lightLoading(1, 1), DOTS, CLEAR, lightLoading(1, 1), LIGHT_OK, PATH_TEXT};
    // With one of two checksum bytes there is nothing complete to compare, so this counts as a
    // short reply and is retried, not as a checksum error.
    QTest::newRow("one checksum byte is retried") << 1 << 1 << QVector<FaultAt>{{1, 1, F::ShortCrc}}
                                                  << DownloadOutcome::Complete << QList<int>{1} << QList<int>{1, 1}
                                                  << QStringList{lightCount(1), CLEAR, lightLoading(1, 1), DOTS, CLEAR, lightLoading(1, 1), LIGHT_OK, PATH_TEXT};
    // Silence is treated like a cut reply and not like a lost link: three attempts, then the UART
    // error. Block 2 is not tried after block 1 has failed.
    QTest::newRow("silent logger: three attempts, then UART error") << 1 << 2
                                                                    << QVector<FaultAt>{{1, 1, F::Silent}, {1, 2, F::Silent}, {1, 3, F::Silent}}
                                                                    << DownloadOutcome::BlockFailedThreeTimes << QList<int>{} << QList<int>{1, 1, 1}
                                                                    << QStringList{lightCount(2), CLEAR, lightLoading(1, 2), DOTS, CLEAR, lightLoading(1, 2), DOTS,
                                                                                   CLEAR, lightLoading(1, 2), DOTS, "UART ERROR of block 1/2!!\n", LIGHT_ERRORS, PATH_TEXT};
    // The attempts are counted per block and not per kind of fault. Block 2 fails in three
    // different ways and still ends after the third request.
    QTest::newRow("different faults use up the same three attempts") << 1 << 3
                                                                     << QVector<FaultAt>{{2, 1, F::ShortPayload}, {2, 2, F::ShortCrc}, {2, 3, F::AckDiffers}}
                                                                     << DownloadOutcome::BlockFailedThreeTimes << QList<int>{1} << QList<int>{1, 2, 2, 2}
                                                                     << QStringList{lightCount(3), CLEAR, lightLoading(1, 3), CLEAR, lightLoading(2, 3), DOTS, CLEAR, lightLoading(2, 3), DOTS,
                                                                                    CLEAR, lightLoading(2, 3), DOTS, "UART ERROR of block 2/3!!\n", LIGHT_ERRORS, PATH_TEXT};

    // The stop flag takes effect between blocks: block 2 is finished and stored, and the message
    // names the block that would have come next.
    QTest::newRow("stop during block 2 ends before block 3") << 1 << 4 << QVector<FaultAt>{{2, 1, F::SetStop}}
                                                             << DownloadOutcome::Stopped << QList<int>{1, 2} << QList<int>{1, 2}
                                                             << QStringList{lightCount(4), CLEAR, lightLoading(1, 4), CLEAR, lightLoading(2, 4),
                                                                            "Download stopped by the user before block 3/4\n", LIGHT_ERRORS, PATH_TEXT};
    // Block 0 is the count query, so the stop request arrives before any block is read. The count
    // line still appears, and the flag is seen before the first request.
    QTest::newRow("stop before the first block") << 1 << 2 << QVector<FaultAt>{{0, 1, F::SetStop}}
                                                 << DownloadOutcome::Stopped << QList<int>{} << QList<int>{}
                                                 << QStringList{lightCount(2), "Download stopped by the user before block 1/2\n", LIGHT_ERRORS, PATH_TEXT};
    // The request for block 2 did go out, so its progress line is shown and it appears in "reads".
    // A lost link is not retried, and there are no dots.
    QTest::newRow("link lost during block 2") << 1 << 3 << QVector<FaultAt>{{2, 1, F::BreakLink}}
                                              << DownloadOutcome::LinkLost << QList<int>{1} << QList<int>{1, 2}
                                              << QStringList{lightCount(3), CLEAR, lightLoading(1, 3), CLEAR, lightLoading(2, 3), LINK_LOST, LIGHT_ERRORS, PATH_TEXT};
    // No count line can appear, but the end and path texts do. That differs from the CountFailed
    // rows, where the link still works and the log stops after the message about the count.
    QTest::newRow("link lost during the count query") << 1 << 3 << QVector<FaultAt>{{0, 1, F::BreakLink}}
                                                      << DownloadOutcome::LinkLost << QList<int>{} << QList<int>{} << QStringList{LINK_LOST, LIGHT_ERRORS, PATH_TEXT};
    // A request the port does not take ends the download at once, with the
    // port's reason; the block's texts are not shown for a request never sent.
    QTest::newRow("write fails at block 2") << 1 << 3 << QVector<FaultAt>{{2, 1, F::WriteFails}}
                                            << DownloadOutcome::LinkLost << QList<int>{1} << QList<int>{1}
                                            << QStringList{lightCount(3), CLEAR, lightLoading(1, 3), WRITE_FAILED, LIGHT_ERRORS, PATH_TEXT};
    QTest::newRow("write fails at the count query") << 1 << 3 << QVector<FaultAt>{{0, 1, F::WriteFails}}
                                                    << DownloadOutcome::LinkLost << QList<int>{} << QList<int>{} << QStringList{WRITE_FAILED, LIGHT_ERRORS, PATH_TEXT};
    // Silence during the count query is final at once, unlike silence during a block read, which
    // gets three attempts. The file is left with the header only.
    QTest::newRow("no count reply") << 1 << 3 << QVector<FaultAt>{{0, 1, F::Silent}}
                                    << DownloadOutcome::CountFailed << QList<int>{} << QList<int>{} << QStringList{NO_COUNT};
    // A partly received count is not used: seven bytes give the same outcome and the same message
    // as no reply at all.
    QTest::newRow("count reply cut after 7 bytes") << 1 << 3 << QVector<FaultAt>{{0, 1, F::ShortCountReply}}
                                                   << DownloadOutcome::CountFailed << QList<int>{} << QList<int>{} << QStringList{NO_COUNT};
}

// Light blocks (1 KiB) throughout; stale input waits on the link before each run.
void TestDownloadLoop::scenarios()
{
    QFETCH(int, startBlock);
    QFETCH(int, blockCount);
    QFETCH(QVector<FaultAt>, faults);
    QFETCH(DownloadOutcome, outcome);
    QFETCH(QList<int>, stored);
    QFETCH(QList<int>, reads);
    QFETCH(QStringList, logTail);

    const int sensor = 4;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("TolmirMotion258_Light_Data_20240101000000.bin"));
    ScriptedLogger logger(sensor, quint32(blockCount));
    logger.faults = faults;
    // These bytes sit at the front of the reply queue. If the download did not discard them first,
    // its first read would take them for the answer to the count query.
    logger.pieces << hex("00 11 22 33 44 55 66 77 88");
    QStringList log;
    // Taken after the folder and the logger exist, so that anything they hold open is in both
    // counts and only the download itself can make a difference.
    const int filesBefore = openFileCount();

    // The flag is the logger's own member, because the SetStop fault raises it from inside an
    // exchange, as a user might at that moment.
    const DownloadOutcome result = runDownload(
        jobFor(sensor, startBlock, path), logger, [&](const QString &s) { log << s; }, &logger.stop);

    QCOMPARE(result, outcome);
    QCOMPARE(logger.protocolErrors, QStringList());
    QCOMPARE(logger.blockReads, reads);
    // These three lines are the same for every scenario, even when the count query fails, so the
    // rows list only what follows from index 3 on.
    QCOMPARE(log.mid(0, 3),
             (QStringList{CLEAR, QStringLiteral("Read Light data starting from block %1! \n").arg(startBlock, 2, 10, QLatin1Char('0')),
                          LIGHT_FETCHING}));
    QCOMPARE(log.mid(3), withPathText(logTail, path));
    // Checked for failed downloads too: whatever ends the run, the file must hold the header and
    // the whole stored blocks, with nothing behind them. 0x08 is the bit of sensor 4.
    QCOMPARE(readFile(path), literalHeader(hex("02 01 00 00"), 0x08) + expectedBody(sensor, stored));
    QCOMPARE(openFileCount(), filesBefore); // the dump file is closed whatever the outcome
}

// Nothing goes on the wire when no correct dump file can be made, and a file
// that a resume may not continue is left as it was.
void TestDownloadLoop::refusedBeforeAnyExchange_data()
{
    QTest::addColumn<int>("sensor");
    QTest::addColumn<QString>("loggerId");
    QTest::addColumn<QString>("path");       // in the test's temporary folder
    QTest::addColumn<QString>("linePrefix"); // the one log line begins so
    QTest::addColumn<QString>("reason");     // ...and contains this (or one of "a|b": the system's words differ)
    QTest::addColumn<bool>("resume");
    QTest::addColumn<QByteArray>("existing"); // the file before the download; null: no file

    QTest::newRow("folder missing") << 4 << "258"
                                    << "missing/dump.bin"
                                    << "Cannot create the log dump file <dir>/missing/dump.bin: "
                                    << "The folder <missing> does not exist; create it"
                                    << false << QByteArray();
    // The old content is no valid dump, but without the resume flag any existing file is refused.
    // The test also checks that its bytes are unchanged.
    QTest::newRow("the file exists") << 4 << "258"
                                     << "dump.bin"
                                     << "Cannot create the log dump file <dir>/dump.bin: "
                                     << "the file exists; a dump file is never replaced" << false
                                     << QByteArray("an earlier download");
    QTest::newRow("no logger ID") << 4 << ""
                                  << "dump.bin"
                                  << "Cannot download: no logger ID known"
                                  << "" << false << QByteArray();
    QTest::newRow("logger ID not decimal") << 4 << "0x12"
                                           << "dump.bin"
                                           << "Cannot download: no logger ID known"
                                           << "" << false << QByteArray();
    // Sensors 0 and 6 lie just outside the range 1 to 5 on either side.
    QTest::newRow("sensor 0") << 0 << "258"
                              << "dump.bin"
                              << "Cannot download: no data region for sensor 0\n"
                              << "" << false << QByteArray();
    QTest::newRow("sensor 6") << 6 << "258"
                              << "dump.bin"
                              << "Cannot download: no data region for sensor 6\n"
                              << "" << false << QByteArray();

    // A valid dump of logger 258 and sensor 4 with one whole block, 1536 bytes long. The next rows
    // each change one thing about the job or the file, so that only one reason for refusal
    // applies.
    const QByteArray lightFile = dumpHeader(258, 0x08) + QByteArray(1024, char(0x33));
    const QString refusedHeader = QStringLiteral("does not begin with this logger's and sensor's header");
    QTest::newRow("resume: no such file") << 4 << "258"
                                          << "dump.bin"
                                          << "Cannot continue the log dump file <dir>/dump.bin: "
                                          << "No such file|File not found" << true << QByteArray();
    // The file belongs to logger 258 and the job asks for 259, so only the ID bytes of the header
    // differ.
    QTest::newRow("resume: another logger's file") << 4 << "259"
                                                   << "dump.bin"
                                                   << "Cannot continue the log dump file <dir>/dump.bin: " << refusedHeader << true << lightFile;
    // The header carries 0x08 for sensor 4 where sensor 5 needs 0x10; the logger ID matches.
    QTest::newRow("resume: another sensor's file") << 5 << "258"
                                                   << "dump.bin"
                                                   << "Cannot continue the log dump file <dir>/dump.bin: " << refusedHeader << true << lightFile;
    // The file is 1546 bytes long: header, one block of 1024 and 10 bytes over. The download
    // itself does not cut the rest off; that is a separate step, as resumeEqualsUninterrupted()
    // shows.
    QTest::newRow("resume: torn last block") << 4 << "258"
                                             << "dump.bin"
                                             << "Cannot continue the log dump file <dir>/dump.bin: "
                                             << "ends in a partial block" << true
                                             << lightFile + QByteArray(10, char(0x44));
}

void TestDownloadLoop::refusedBeforeAnyExchange()
{
    QFETCH(int, sensor);
    QFETCH(QString, loggerId);
    QFETCH(QString, path);
    QFETCH(QString, linePrefix);
    QFETCH(QString, reason);
    QFETCH(bool, resume);
    QFETCH(QByteArray, existing);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fullPath = dir.filePath(path);
    // The path as a person reads it: the platform's own separators.
    linePrefix.replace(QStringLiteral("<dir>"), dir.path());
    // Has to follow the replacement of the folder placeholder, because the full path can be found
    // in the text only once that has been filled in.
    linePrefix.replace(fullPath, QDir::toNativeSeparators(fullPath));
    reason.replace(QStringLiteral("<dir>"), dir.path());
    // The folder advice names the folder in the platform's own separators.
    reason.replace(QStringLiteral("<missing>"), QDir::toNativeSeparators(dir.filePath(QStringLiteral("missing"))));
    // Only rows with content write a file beforehand. The QFile closes at the end of this block,
    // so the content is on disk before the download looks at it.
    if (!existing.isNull()) {
        QFile f(fullPath);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(existing) == existing.size());
    }

    ScriptedLogger logger(4, 3);
    logger.pieces << hex("01 02 03");
    QStringList log;
    // The job is built for sensor 4 and then given the row's sensor, while the logger stays at
    // sensor 4. The two may disagree here because no request is expected to reach the logger.
    DownloadJob job = jobFor(4, 1, fullPath, loggerId);
    job.sensorNumber = sensor;
    job.resume = resume;

    QCOMPARE(runDownload(job, logger, [&](const QString &s) { log << s; }), DownloadOutcome::FileError);
    // One line and no more: a refusal comes before the clear and start lines that open a real
    // download.
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].startsWith(linePrefix), qPrintable(log[0]));
    // One match among the alternatives is enough, since the operating system words a missing file
    // in its own way.
    const QStringList alternatives = reason.split(QLatin1Char('|'));
    QVERIFY2(std::any_of(alternatives.begin(), alternatives.end(), [&](const QString &r) { return log[0].contains(r); }),
             qPrintable(log[0]));
    QVERIFY(log[0].endsWith(QLatin1Char('\n')));
    QCOMPARE(logger.writes.size(), 0);
    QCOMPARE(logger.bytesWaiting(), qint64(3)); // not even the stale input was touched
    if (!existing.isNull())
        QCOMPARE(readFile(fullPath), existing);
    else
        QVERIFY(!QFileInfo::exists(fullPath)); // no file is left behind
}

// The progress line at the ends of its numbers' ranges: no padding, no
// grouping, nothing cut off.
void TestDownloadLoop::progressLineNumbers_data()
{
    QTest::addColumn<int>("sensor");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<quint32>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first") << 1 << qint64(1) << quint32(9) << "Loading Acc block 1/9 \n";
    QTest::newRow("zero") << 2 << qint64(0) << quint32(0) << "Loading Mag block 0/0 \n";
    // The largest value of a 32-bit unsigned count. It must come out in full and not as -1, which
    // a signed 32-bit conversion would give.
    QTest::newRow("largest count") << 3 << qint64(4294967295LL) << quint32(4294967295u)
                                   << "Loading Pressure block 4294967295/4294967295 \n";
    // One more than a 32-bit count can hold. Cut to 32 bits, the number would print as 0, so the
    // row shows that the block number stays 64 bits wide.
    QTest::newRow("beyond the count") << 4 << qint64(4294967296LL) << quint32(12) << "Loading Light block 4294967296/12 \n";
    QTest::newRow("negative") << 5 << qint64(-3) << quint32(7) << "Loading Temp block -3/7 \n";
}

void TestDownloadLoop::progressLineNumbers()
{
    QFETCH(int, sensor);
    QFETCH(qint64, number);
    QFETCH(quint32, count);
    QFETCH(QString, expected);
    // The pointer is used without a check, so rows must keep to sensors 1 to 5, the ones that have
    // a region.
    QCOMPARE(sensorRegion(sensor)->progressLine(number, count), expected);
}

// The disk fills up after block 1: the error is reported, block 2 is not
// claimed and the file ends on a whole block. A block is written while the
// next one is being fetched, so that fetch still runs to its end (the link
// stays in step); when block 2 is the last, the write at the end fails and
// the download must not report success.
void TestDownloadLoop::writeErrorDuringDownload_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QList<int>>("reads");
    QTest::addColumn<QStringList>("before"); // from the count line to the write error

    // Block 3 is in the list although block 2 could not be stored: its fetch was already under way
    // when the write failed. No fourth request or further progress line follows.
    QTest::newRow("a block follows") << 3 << QList<int>{1, 2, 3}
                                     << QStringList{lightCount(3), CLEAR, lightLoading(1, 3), CLEAR, lightLoading(2, 3), CLEAR, lightLoading(3, 3)};
    // No later fetch exists in which the failure could come to light, so only the final write can
    // reveal it. The log and the outcome must still report the error.
    QTest::newRow("last block") << 2 << QList<int>{1, 2}
                                << QStringList{lightCount(2), CLEAR, lightLoading(1, 2), CLEAR, lightLoading(2, 2)};
}

void TestDownloadLoop::writeErrorDuringDownload()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a per-process file size limit");
#else
    QFETCH(int, blocks);
    QFETCH(QList<int>, reads);
    QFETCH(QStringList, before);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("dump.bin"));
    ScriptedLogger logger(4, blocks);
    QStringList log;

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // The limit is 1836 bytes, while the header and two blocks need 2560. The write of block 2 can
    // thus put down at most 300 of its 1024 bytes, which tests that a partial block is removed
    // again. Only the soft limit changes, so it can be raised back afterwards.
    limited.rlim_cur = 512 + 1024 + 300; // room for the header, block 1 and part of block 2
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the download can report.
    auto *oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const DownloadOutcome outcome = runDownload(jobFor(4, 1, path), logger, [&](const QString &s) { log << s; });
    // Restored before any result is compared, because a failing QCOMPARE returns from the function
    // at once and would leave the limit on for the rest of the process, the test's own output file
    // included.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(outcome, DownloadOutcome::FileError);
    QCOMPARE(logger.blockReads, reads);
    // Three opening lines come first, then the row's own lines. With three blocks the error is at
    // index 10 and the log has 13 entries; with two blocks it is at 8 of 11.
    const int errorAt = 3 + before.size();
    QCOMPARE(log.size(), errorAt + 3);
    QCOMPARE(log.mid(3, before.size()), before);
    const QString prefix = QStringLiteral("Cannot write to the log dump file ") + path + QStringLiteral(": ");
    // The wording of the system's reason is left open, but there must be one: the line has to be
    // longer than the prefix and the line end together.
    QVERIFY2(log[errorAt].startsWith(prefix) && log[errorAt].size() > prefix.size() + 1
                 && log[errorAt].endsWith(QLatin1Char('\n')),
             qPrintable(log[errorAt]));
    QCOMPARE(log.mid(errorAt + 1), withPathText({LIGHT_ERRORS, PATH_TEXT}, path));
    // The file ends at 1536 bytes, header and block 1, although the limit left room for 300 bytes
    // more.
    QCOMPARE(readFile(path), literalHeader(hex("02 01 00 00"), 0x08) + expectedBody(4, {1}));
#endif
}

// A download that ends early and is continued into the same file, the way the
// command line does it (plan, cut a torn block, resume), gives the very file
// one uninterrupted download of the range gives.
void TestDownloadLoop::resumeEqualsUninterrupted_data()
{
    QTest::addColumn<int>("first");      // start block of the original download
    QTest::addColumn<FaultAt>("fault");  // what ends it early
    QTest::addColumn<int>("tornBytes");  // of a block half-written when it ended
    QTest::addColumn<int>("startBlock"); // where the continued download begins

    // Blocks 1 to 3 are stored, so the download continues at 4: the first block plus the number of
    // whole blocks in the file.
    QTest::newRow("hang-up at block 4") << 1 << FaultAt{4, 1, Fault::BreakLink} << 0 << 4;
    QTest::newRow("hang-up before the first block") << 1 << FaultAt{1, 1, Fault::BreakLink} << 0 << 1;
    // Blocks 2 and 3 are stored, and 2 plus 2 gives 4. Counting from block 1 would give 3 and
    // fetch that block twice.
    QTest::newRow("stopped after block 3, begun at block 2") << 2 << FaultAt{3, 1, Fault::SetStop} << 0 << 4;
    // Blocks 1 to 4 are whole and 300 bytes of a fifth follow. The torn part does not count, so
    // block 5 is fetched again from its beginning.
    QTest::newRow("checksum error at block 5, a torn block behind") << 1 << FaultAt{5, 1, Fault::BadCrc} << 300 << 5;
    // The largest possible remainder, one byte short of a block, behind a file with no block at
    // all. It must not be taken for a whole block, so the start stays at 3.
    QTest::newRow("link lost during the count query") << 3 << FaultAt{0, 1, Fault::BreakLink} << 1023 << 3;
}

void TestDownloadLoop::resumeEqualsUninterrupted()
{
    QFETCH(int, first);
    QFETCH(FaultAt, fault);
    QFETCH(int, tornBytes);
    QFETCH(int, startBlock);

    const int sensor = 4;
    const int blocks = 6;
    const auto noLog = [](const QString &) {};
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString whole = dir.filePath(QStringLiteral("whole.bin"));
    const QString path = dir.filePath(QStringLiteral("resumed.bin"));
    {
        ScriptedLogger logger(sensor, blocks);
        QCOMPARE(runDownload(jobFor(sensor, first, whole), logger, noLog), DownloadOutcome::Complete);
    }
    {
        ScriptedLogger logger(sensor, blocks);
        logger.faults = {fault};
        // Any outcome but Complete will do, since the rows end the download in different ways. The
        // stop flag is passed for the row that needs it and stays unset in the others.
        QVERIFY(runDownload(jobFor(sensor, first, path), logger, noLog, &logger.stop) != DownloadOutcome::Complete);
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        // Stands for a block that was half written when the program ended. With 0 bytes this adds
        // nothing. The file is closed at the end of this block, before the plan reads its size.
        f.write(QByteArray(tornBytes, char(0xEE)));
    }

    // The first block has to be passed in again, because the header holds only the logger ID and
    // the sensor, not where the download began.
    const ResumePlan plan = resumePlan(path, QStringLiteral("258"), sensor, first);
    QVERIFY2(plan.ok, qPrintable(plan.refusal));
    QCOMPARE(plan.startBlock, startBlock);
    QCOMPARE(plan.bytesToCut, qint64(tornBytes));
    // Must come between the plan and the resumed download, which refuses a file that ends in a
    // partial block. The number of bytes cut has to agree with what the plan announced.
    const PartialBlockCut cut = cutPartialBlock(path);
    QVERIFY2(cut.ok, qPrintable(cut.errorText));
    QCOMPARE(cut.bytesCut, qint64(tornBytes));

    // A new logger, so that neither the fault nor a raised stop flag from the first run carries
    // over, and its list of reads holds only those of the resumed run.
    ScriptedLogger logger(sensor, blocks);
    DownloadJob job = jobFor(sensor, plan.startBlock, path);
    job.resume = true;
    QCOMPARE(runDownload(job, logger, noLog), DownloadOutcome::Complete);
    QList<int> rest;
    for (int b = startBlock; b <= blocks; ++b)
        rest << b;
    QCOMPARE(logger.blockReads, rest); // nothing fetched twice
    // Comparing whole files also shows that resuming adds no second header and leaves no trace of
    // the torn bytes.
    QCOMPARE(readFile(path), readFile(whole));
}

// Runs the tests without an application object, so nothing here may depend on an event loop. The
// .moc file is included below because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_APPLESS_MAIN(TestDownloadLoop)
#include "test_download_loop.moc"
