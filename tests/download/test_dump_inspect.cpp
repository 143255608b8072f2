// Reading a dump file's header and size: the verdict, cutting a torn last
// block, and whether a download may continue the file.

#include "download/dump_file.h"
#include "download/dump_inspect.h"
#include "protocol/memory_map.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Builds small dump files in a temporary folder, runs the inspection, cutting or resume-planning
// function on each, and compares the result with a table of hand-worked expectations. Qt Test
// calls each "_data" slot first and then runs the slot of the same name once per row, so the
// columns, the row values and the fetches must agree in name and type. Every row writes its own
// file in its own folder, so rows share no state and may run in any order. Where a function must
// leave the file alone or shorten it, the bytes on disk are read back as well.
Q_DECLARE_METATYPE(DumpVerdict)

namespace {

// Header of logger 258 for the sensor, then `dataBytes` bytes of 0x5A.
QByteArray dump(int sensor, qint64 dataBytes, quint32 loggerId = 258)
{
    // The sensor must be one that has a region, since the lookup is dereferenced here without a
    // check. Rows about unknown sensors therefore start from a valid dump and change a byte
    // afterwards.
    return dumpHeader(loggerId, sensorRegion(sensor)->sensorByte()) + QByteArray(int(dataBytes), char(0x5A));
}

constexpr int LIGHT = 4;
// Written out rather than taken from the memory map, so a wrong block size there makes rows fail
// instead of shifting the expectations along with it.
constexpr int LIGHT_BLOCK = 1024;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Opening for writing empties an existing file. The file is closed when f goes out of scope,
    // so the function under test opens it only after the bytes have been handed over.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one; otherwise the empty
    // row of the plan test would still pass if the file had vanished.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestDumpInspect : public QObject {
    Q_OBJECT
private slots:
    void inspect_data();
    void inspect();
    void unreadable();
    void cut_data();
    void cut();
    void plan_data();
    void plan();
};

void TestDumpInspect::inspect_data()
{
    // Values are stored by column type, hence the explicit quint32 and qint64 casts in the rows: a
    // plain int in such a column fails at run time, not when compiling.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<DumpVerdict>("verdict");
    QTest::addColumn<quint32>("loggerId");
    QTest::addColumn<int>("sensor"); // region found, 0 for none
    QTest::addColumn<qint64>("wholeBlocks");
    QTest::addColumn<qint64>("trailing");
    QTest::addColumn<QString>("text");

    using V = DumpVerdict;
    QTest::newRow("header only") << dump(LIGHT, 0) << V::Ok << quint32(258) << LIGHT << qint64(0) << qint64(0) << "ok";
    QTest::newRow("two light blocks") << dump(LIGHT, 2 * LIGHT_BLOCK) << V::Ok << quint32(258) << LIGHT << qint64(2)
                                      << qint64(0) << "ok";
    // Four different bytes, so any mistake in the byte order changes the number; an ID with
    // repeated bytes could hide one.
    QTest::newRow("logger ID read little-endian") << dump(5, 1024, 0xA1B2C3D4) << V::Ok << quint32(0xA1B2C3D4) << 5
                                                  << qint64(1) << qint64(0) << "ok";
    // 16484 data bytes are one block of 16384 with 100 left over. The rows after it use other
    // sensors to show that the divisor comes from the sensor byte: 1024 bytes are a whole light
    // block but only a torn magnetometer block.
    QTest::newRow("accelerometer block and a torn one") << dump(1, 16384 + 100) << V::PartialBlock << quint32(258) << 1
                                                        << qint64(1) << qint64(100) << "partial block at the end (100 bytes)";
    QTest::newRow("pressure blocks are 1536 bytes") << dump(3, 1535) << V::PartialBlock << quint32(258) << 3
                                                    << qint64(0) << qint64(1535) << "partial block at the end (1535 bytes)";
    QTest::newRow("a light-sized block in a magnetometer file") << dump(2, 1024) << V::PartialBlock << quint32(258) << 2
                                                                << qint64(0) << qint64(1024) << "partial block at the end (1024 bytes)";
    QByteArray unknown = dump(LIGHT, 1024);
    // Byte 18 of the header holds the sensor byte. Without a known sensor there is no block size,
    // so both block counts stay 0 although 1024 data bytes follow; the logger ID is still
    // reported.
    unknown[18] = char(0x20);
    QTest::newRow("sensor byte 0x20") << unknown << V::UnknownSensor << quint32(258) << 0 << qint64(0) << qint64(0)
                                      << "unknown sensor byte 0x20";
    // The row above keeps its own copy with 0x20, because QByteArray detaches on this write. 0x03
    // sets two bits at once, which must not be taken for either sensor.
    unknown[18] = char(0x03);
    QTest::newRow("two sensor bits") << unknown << V::UnknownSensor << quint32(258) << 0 << qint64(0) << qint64(0)
                                     << "unknown sensor byte 0x03";
    // Shares its first word with the magic and is shorter than a header. It must come out as no
    // log dump rather than as a short header, so the magic is judged before the length.
    QTest::newRow("text file") << QByteArray("TOLMIR logger notes\n") << V::NotLogDump << quint32(0) << 0 << qint64(0)
                               << qint64(0) << "not a log dump";
    QTest::newRow("magic in lower case") << dump(LIGHT, 1024).replace(0, 14, "tolmir motion ") << V::NotLogDump
                                         << quint32(0) << 0 << qint64(0) << qint64(0) << "not a log dump";
    QTest::newRow("empty") << QByteArray() << V::Empty << quint32(0) << 0 << qint64(0) << qint64(0) << "empty file";
    // 100 bytes still cover the ID and the sensor byte, so both are expected even though the
    // header is incomplete.
    QTest::newRow("header cut at 100 bytes") << dump(LIGHT, 0).left(100) << V::ShortHeader << quint32(258) << LIGHT
                                             << qint64(0) << qint64(0) << "header cut short (100 of 512 bytes)";
}

void TestDumpInspect::inspect()
{
    QFETCH(QByteArray, content);
    QFETCH(DumpVerdict, verdict);
    QFETCH(quint32, loggerId);
    QFETCH(int, sensor);
    QFETCH(qint64, wholeBlocks);
    QFETCH(qint64, trailing);
    QFETCH(QString, text);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.bin"));
    QVERIFY(writeFile(path, content));

    const DumpFileInfo info = inspectDumpFile(path);
    QCOMPARE(info.verdict, verdict);
    QCOMPARE(dumpVerdictText(info), text);
    QCOMPARE(info.size, qint64(content.size()));
    // Being a log dump depends on the magic alone: torn, cut short or of unknown sensor, the file
    // still counts as one.
    QCOMPARE(info.logDump, verdict != DumpVerdict::NotLogDump && verdict != DumpVerdict::Empty);
    QCOMPARE(info.loggerId, loggerId);
    // Sensor 0 has no region, so the lookup yields the same "none" value that the inspection must
    // report.
    QCOMPARE(info.region, sensorRegion(sensor));
    QCOMPARE(info.wholeBlocks, wholeBlocks);
    QCOMPARE(info.trailingBytes, trailing);
}

// Missing files, folders and devices; a FIFO with no writer would block an
// open for good, so it must be refused without one.
void TestDumpInspect::unreadable()
{
    QTemporaryDir dir;
    QStringList paths{dir.filePath(QStringLiteral("missing.bin")), dir.path()};
#ifdef Q_OS_UNIX
    // Opened and read, this device would look like an empty file; it must be refused for not being
    // a regular file, not reported as empty.
    paths << QStringLiteral("/dev/null");
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    paths << fifo;
#endif
    for (const QString &path : paths) {
        const DumpFileInfo info = inspectDumpFile(path);
        QCOMPARE(info.verdict, DumpVerdict::Unreadable);
        QVERIFY2(!info.reason.isEmpty(), qPrintable(path));
        QCOMPARE(dumpVerdictText(info), QStringLiteral("unreadable: ") + info.reason);
    }
}

void TestDumpInspect::cut_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("bytesCut");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("error"); // after "<path>: "

    // Were the sensor taken for light, 1500 bytes would be one block and 476 to cut. The row shows
    // that nothing is cut on a guessed block size.
    QByteArray unknown = dump(LIGHT, 1500);
    unknown[18] = char(0x40);
    const QByteArray text(1500, 'x');
    QTest::newRow("two blocks and 300 bytes") << dump(LIGHT, 2 * LIGHT_BLOCK + 300) << true << qint64(300)
                                              << dump(LIGHT, 2 * LIGHT_BLOCK) << QString();
    // One byte is less than a block, so the cut goes back to the bare 512-byte header and no
    // further.
    QTest::newRow("torn first block") << dump(LIGHT, 1) << true << qint64(1) << dump(LIGHT, 0) << QString();
    // Nothing to cut counts as success with 0 bytes, not as an error.
    QTest::newRow("whole blocks stay") << dump(LIGHT, LIGHT_BLOCK) << true << qint64(0) << dump(LIGHT, LIGHT_BLOCK)
                                       << QString();
    QTest::newRow("unknown sensor is not touched") << unknown << false << qint64(0) << unknown
                                                   << "unknown sensor byte 0x40";
    QTest::newRow("other files are not touched") << text << false << qint64(0) << text << "not a log dump";
    QTest::newRow("cut header is not touched") << dump(LIGHT, 0).left(300) << false << qint64(0)
                                               << dump(LIGHT, 0).left(300) << "header cut short (300 of 512 bytes)";
}

void TestDumpInspect::cut()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(qint64, bytesCut);
    QFETCH(QByteArray, after);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.bin"));
    QVERIFY(writeFile(path, content));
    const PartialBlockCut result = cutPartialBlock(path);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.bytesCut, bytesCut);
    QCOMPARE(result.errorText, ok ? QString() : path + QStringLiteral(": ") + error);
    // Checked for refusals too, where the expected content is the original, so an error reported
    // after the file was already changed would show.
    QCOMPARE(readFile(path), after);
}

void TestDumpInspect::plan_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("loggerId");
    QTest::addColumn<int>("sensor");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("startBlock"); // 0: refused
    QTest::addColumn<qint64>("bytesToCut");
    QTest::addColumn<QString>("refusal"); // contained in the refusal text

    // Comes to 235520, the number the refusal below quotes; used as the first block, it puts a
    // tiny file at the very end of the region.
    const int lightRegionBlocks = 471040 / 2;
    QByteArray padding = dump(LIGHT, 2 * LIGHT_BLOCK);
    // Byte 200 lies in the header but past the ID and the sensor byte, so those still match and
    // only a comparison of the whole header can notice the change.
    padding[200] = 0;

    // The next block is the first block plus the whole blocks held: 1 + 3 = 4, and from block 5 it
    // is 5 + 3 = 8. A file with only a header starts at the first block itself.
    QTest::newRow("three blocks from block 1") << dump(LIGHT, 3 * LIGHT_BLOCK) << "258" << LIGHT << 1 << 4 << qint64(0)
                                               << QString();
    QTest::newRow("three blocks from block 5") << dump(LIGHT, 3 * LIGHT_BLOCK) << "258" << LIGHT << 5 << 8 << qint64(0)
                                               << QString();
    QTest::newRow("first 0 counts as 1") << dump(LIGHT, 3 * LIGHT_BLOCK) << "258" << LIGHT << 0 << 4 << qint64(0)
                                         << QString();
    QTest::newRow("header only") << dump(LIGHT, 0) << "258" << LIGHT << 1 << 1 << qint64(0) << QString();
    QTest::newRow("torn block is fetched again") << dump(LIGHT, 3 * LIGHT_BLOCK + 300) << "258" << LIGHT << 1 << 4
                                                 << qint64(300) << QString();
    // 4294967554 is 2^32 + 258, so reduced to the 32 bits a header can hold it equals the file's
    // ID, although the texts differ.
    QTest::newRow("ID matched by value, not text") << dump(LIGHT, 0) << "4294967554" << LIGHT << 1 << 1 << qint64(0)
                                                   << QString();
    // One block from 235520 fills the region, and the start block 235521 lies one past its end.
    // That is accepted as a plan with nothing left to fetch; a second block, as in the row "more
    // blocks than the region", is refused.
    QTest::newRow("region already complete") << dump(LIGHT, LIGHT_BLOCK) << "258" << LIGHT << lightRegionBlocks
                                             << lightRegionBlocks + 1 << qint64(0) << QString();

    QTest::newRow("another logger") << dump(LIGHT, LIGHT_BLOCK, 259) << "258" << LIGHT << 1 << 0 << qint64(0)
                                    << "holds data of logger 259, not of the connected logger 258";
    QTest::newRow("another sensor") << dump(LIGHT, LIGHT_BLOCK) << "258" << 5 << 1 << 0 << qint64(0)
                                    << "holds light data, not temp data";
    QTest::newRow("header padding differs") << padding << "258" << LIGHT << 1 << 0 << qint64(0)
                                            << "the header differs";
    QTest::newRow("more blocks than the region") << dump(LIGHT, 2 * LIGHT_BLOCK) << "258" << LIGHT << lightRegionBlocks
                                                 << 0 << qint64(0) << "go past the 235520 blocks";
    QTest::newRow("not a log dump") << QByteArray("notes\n") << "258" << LIGHT << 1 << 0 << qint64(0) << ": not a log dump";
    QTest::newRow("empty") << QByteArray() << "258" << LIGHT << 1 << 0 << qint64(0) << ": empty file";
    QTest::newRow("no logger ID") << dump(LIGHT, 0) << "" << LIGHT << 1 << 0 << qint64(0) << "no logger ID known";
    // The file itself is built for light, as the builder needs a region; only the requested sensor
    // has none.
    QTest::newRow("no such sensor") << dump(LIGHT, 0) << "258" << 6 << 1 << 0 << qint64(0) << "no data region for sensor 6";
}

void TestDumpInspect::plan()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, loggerId);
    QFETCH(int, sensor);
    QFETCH(int, first);
    QFETCH(int, startBlock);
    QFETCH(qint64, bytesToCut);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    // Place markers in the name must come out as they are, not filled in.
    const QString path = dir.filePath(QStringLiteral("d %1 %2.bin"));
    QVERIFY(writeFile(path, content));
    const ResumePlan p = resumePlan(path, loggerId, sensor, first);
    // A refusal that mentions the folder must carry the complete path. Chained QString::arg calls
    // would replace the %1 or %2 inside an inserted file name, and the path would no longer be
    // found.
    QVERIFY2(!p.refusal.contains(dir.path()) || p.refusal.contains(path), qPrintable(p.refusal));
    QCOMPARE(p.ok, startBlock > 0);
    QCOMPARE(p.startBlock, startBlock);
    QCOMPARE(p.bytesToCut, bytesToCut);
    if (refusal.isEmpty())
        QCOMPARE(p.refusal, QString());
    else
        QVERIFY2(p.refusal.contains(refusal), qPrintable(p.refusal));
    // Matters most for the torn row: its 300 extra bytes are only reported, and must still be
    // there afterwards.
    QCOMPARE(readFile(path), content); // a plan changes nothing
}

// No application object is created, as these tests need no event loop. The moc output is included
// below because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_APPLESS_MAIN(TestDumpInspect)
#include "test_dump_inspect.moc"
