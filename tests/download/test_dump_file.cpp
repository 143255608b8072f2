// The dump header, the file name, the logger ID text and the file writer.

#include "download/dump_file.h"
#include "download/dump_folder.h"
#include "protocol/utc_text.h"
#include "common/locale_runs.h"
#include "common/mock_link.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

// Checks the pure text and byte functions against literal tables, and DumpFileWriter against real
// files. A function ending in _data fills the rows, and Qt Test runs the function of the same name
// once for each row, which QFETCH reads by column name. The writer tests each work in a temporary
// folder of their own, so no file passes from one test to another. What they do share is the
// process: the default locale, the file size limit and the signal handler are global, so a test
// that changes one must not let the change reach the next.
class TestDumpFile : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this first and skips the tests if it fails. An empty text means no mismatch;
    // otherwise the text itself is the failure message.
    void initTestCase() { QVERIFY2(systemLocaleMismatch().isEmpty(), qPrintable(systemLocaleMismatch())); }
    void header_data();
    void header();
    void fileName_data();
    void fileName();
    // The rows come from a shared helper; the test reads their "locale" column.
    void fileNameTimeInAsciiDigits_data() { addNonAsciiDigitLocaleRows(); }
    void fileNameTimeInAsciiDigits();
    void stampsAgreeWithQtsCalendar();
    void loggerId_data();
    void loggerId();
    void writerReportsFailuresWithPathAndReason();
    void writerNeverReplacesAndHandsEachBlockOverAtOnce();
    void namedFilesTakeTheNextFreeSecond();
    void nameOfLoggerAndSensor_data();
    void nameOfLoggerAndSensor();
    void writerAppendsOnlyToItsOwnWholeFile();
    void pathsInThePlatformsSeparators();
};

void TestDumpFile::header_data()
{
    QTest::addColumn<quint32>("loggerId");
    QTest::addColumn<quint8>("sensorByte");
    QTest::addColumn<QByteArray>("idAndSensor"); // bytes 14..18

    // The ID is stored low byte first: 258 is 0x00000102, so bytes 14 to 17 are 02 01 00 00, and
    // byte 18 is the sensor byte.
    QTest::newRow("id 258, accelerometer") << quint32(258) << quint8(0x01) << hex("02 01 00 00 01");
    QTest::newRow("id 0, temperature") << quint32(0) << quint8(0x10) << hex("00 00 00 00 10");
    // Four different bytes show the whole order; an ID such as 0 or 0xFFFFFFFF reads the same
    // either way round.
    QTest::newRow("id 0xA1B2C3D4, magnetometer") << quint32(0xA1B2C3D4) << quint8(0x02) << hex("D4 C3 B2 A1 02");
    QTest::newRow("id 0xFFFFFFFF, light") << quint32(0xFFFFFFFF) << quint8(0x08) << hex("FF FF FF FF 08");
}

void TestDumpFile::header()
{
    QFETCH(quint32, loggerId);
    QFETCH(quint8, sensorByte);
    QFETCH(QByteArray, idAndSensor);

    const QByteArray h = dumpHeader(loggerId, sensorByte);
    QCOMPARE(h.size(), 512);
    QCOMPARE(h.left(14), hex("54 4F 4C 4D 49 52 20 4D 4F 54 49 4F 4E 20")); // "TOLMIR MOTION "
    QCOMPARE(h.mid(14, 5), idAndSensor);
    // The text takes 14 bytes and the ID with the sensor byte 5, so 512 - 19 = 493 bytes of filler
    // remain, all 0xFF.
    QCOMPARE(h.mid(19), QByteArray(493, char(0xFF)));
}

void TestDumpFile::fileName_data()
{
    QTest::addColumn<QString>("loggerId");
    QTest::addColumn<int>("sensor");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");

    // Month, day, minute and second are all single digits here, so a missing leading zero would
    // shorten the stamp.
    const QDateTime t(QDate(2021, 3, 5), QTime(14, 7, 9), Qt::UTC);
    QTest::newRow("accelerometer") << "1234" << 1 << t << "TolmirMotion1234_Acc_Data_20210305140709.bin";
    QTest::newRow("magnetometer, upper-case MAG") << "1234" << 2 << t << "TolmirMotion1234_MAG_Data_20210305140709.bin";
    QTest::newRow("pressure") << "1234" << 3 << t << "TolmirMotion1234_Pressure_Data_20210305140709.bin";
    QTest::newRow("light") << "1234" << 4 << t << "TolmirMotion1234_Light_Data_20210305140709.bin";
    QTest::newRow("temperature, id 0") << "0" << 5 << t << "TolmirMotion0_Temp_Data_20210305140709.bin";
    // 01:30 at two hours ahead of UTC is 23:30 UTC on the day before, so the day, month and year
    // all change.
    QTest::newRow("local time is written as UTC")
        << "7" << 1 << QDateTime(QDate(2021, 1, 1), QTime(1, 30, 0), Qt::OffsetFromUTC, 2 * 3600)
        << "TolmirMotion7_Acc_Data_20201231233000.bin";
    QTest::newRow("midnight, single-digit fields padded")
        << "9" << 4 << QDateTime(QDate(2030, 1, 2), QTime(0, 0, 0), Qt::UTC)
        << "TolmirMotion9_Light_Data_20300102000000.bin";
    QTest::newRow("leap day") << "3" << 5 << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC)
                              << "TolmirMotion3_Temp_Data_20240229235959.bin";
    // One second before the epoch, second -1: a division that rounds toward zero would put it on
    // 1970-01-01.
    QTest::newRow("before 1970") << "3" << 5 << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::UTC)
                                 << "TolmirMotion3_Temp_Data_19691231235959.bin";
    QTest::newRow("last second of year 9999") << "3" << 5 << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC)
                                              << "TolmirMotion3_Temp_Data_99991231235959.bin";
    // A five-digit year would break the fixed 14-digit stamp, so the name is empty instead.
    // QString() compares equal to any empty string.
    QTest::newRow("year 10000: no stamp, no name") << "3" << 5 << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)
                                                   << QString();
    QTest::newRow("invalid time: no name") << "3" << 5 << QDateTime() << QString();
    // Sensors 1 to 5 have a name part; the numbers just outside at both ends give an empty name.
    QTest::newRow("no region for sensor 0") << "1" << 0 << t << QString();
    QTest::newRow("no region for sensor 6") << "1" << 6 << t << QString();
}

void TestDumpFile::fileName()
{
    QFETCH(QString, loggerId);
    QFETCH(int, sensor);
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);
    QCOMPARE(dumpFileName(loggerId, sensor, time), expected);
}

void TestDumpFile::fileNameTimeInAsciiDigits()
{
    QFETCH(QString, locale);
    // Named so that it lives until the end of the function; an unnamed temporary would be gone
    // before the comparison.
    const DefaultLocale under(locale);
    QCOMPARE(dumpFileName(QStringLiteral("258"), 4, QDateTime(QDate(2021, 3, 5), QTime(14, 7, 9), Qt::UTC)),
             QStringLiteral("TolmirMotion258_Light_Data_20210305140709.bin"));
}

// The stamps are made by arithmetic of their own; Qt's calendar, used here on
// one thread only, is the reference over the whole range of four-digit years.
void TestDumpFile::stampsAgreeWithQtsCalendar()
{
    const qint64 first = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    const qint64 last = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC).toSecsSinceEpoch();
    quint64 state = 12345;
    // The fixed moments sit on the edges: both ends of the range, the two sides of the epoch, and
    // the century rule, by which 2000 has a 29 February and 1900 goes from 28 February to 1 March.
    QVector<qint64> moments{first, last, 0, -1, 951782400 /* 2000-02-29 */, -2203891200 /* 1900-03-01 */};
    for (int i = 0; i < 20000; ++i) {
        // A linear congruential generator with a fixed seed, so each run checks the same moments
        // and a failure can be repeated. The unsigned product wraps modulo 2^64, which is well
        // defined.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, so 11 are dropped. The
        // remainder lies between 0 and last - first, which keeps the sum within the range, both
        // ends included.
        moments << first + qint64((state >> 11) % quint64(last - first + 1));
    }
    for (const qint64 s : moments) {
        const QDateTime t = QDateTime::fromSecsSinceEpoch(s, Qt::UTC);
        QCOMPARE(utc::stamp(t), QLocale::c().toString(t, QStringLiteral("yyyyMMddHHmmss")));
        QCOMPARE(utc::dayAndTime(s), QLocale::c().toString(t, QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    }
    // One second outside either end gives an empty text, not a stamp with a year of another width.
    QVERIFY(utc::stamp(QDateTime::fromSecsSinceEpoch(first - 1, Qt::UTC)).isEmpty());
    QVERIFY(utc::stamp(QDateTime::fromSecsSinceEpoch(last + 1, Qt::UTC)).isEmpty());
    QVERIFY(utc::dayAndTime(last + 1).isEmpty());
}

void TestDumpFile::loggerId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("id");

    QTest::newRow("258") << "258" << true << quint32(258);
    QTest::newRow("0") << "0" << true << quint32(0);
    QTest::newRow("largest 32-bit") << "4294967295" << true << quint32(0xFFFFFFFF);
    // IDs are taken modulo 2^32: 4294967296 is exactly 2^32 and gives 0, and 258 more gives 258.
    // Too large a number is therefore valid, not an error.
    QTest::newRow("2^32 keeps the low bytes") << "4294967296" << true << quint32(0);
    QTest::newRow("2^32 + 258") << "4294967554" << true << quint32(258);
    // Thirty digits do not fit in 64 bits either, so the parser cannot go through a 64-bit integer
    // that fails on overflow; it has to reduce the value as it reads.
    QTest::newRow("many digits") << "123456789012345678901234567890" << true << quint32(0x4E3F0AD2) /* the value mod 2^32 */;
    // No digits at all is an error, though a sum over them would come to 0, which is a valid ID.
    QTest::newRow("empty") << "" << false << quint32(0);
    QTest::newRow("letter") << "12a" << false << quint32(0);
    QTest::newRow("sign") << "-1" << false << quint32(0);
    QTest::newRow("plus") << "+1" << false << quint32(0);
    QTest::newRow("space") << " 12" << false << quint32(0);
    // Arabic-Indic digits count as digits for QChar::isDigit(), yet only '0' to '9' may be
    // accepted.
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("\u0661\u0662") << false << quint32(0);
}

void TestDumpFile::loggerId()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, id);

    // A marker value that a failed parse must leave in place.
    quint32 parsed = 0xDEADBEEF;
    QCOMPARE(parseLoggerId(text, &parsed), valid);
    if (valid)
        QCOMPARE(parsed, id);
    else
        QCOMPARE(parsed, quint32(0xDEADBEEF)); // untouched on failure
}

void TestDumpFile::writerReportsFailuresWithPathAndReason()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray header = dumpHeader(1, 0x01);

    { // The folder does not exist: nothing is created.
        const QString path = dir.filePath(QStringLiteral("missing/TolmirMotion1_Acc_Data_x.bin"));
        DumpFileWriter w;
        QVERIFY(!w.create(path, header));
        QVERIFY2(w.errorText().startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ")), qPrintable(w.errorText()));
        // Longer than the path and ": " together, so some reason follows; its wording is left open
        // because it depends on the system.
        QVERIFY(w.errorText().size() > path.size() + 2);
        QVERIFY(!w.isOpen());
        QVERIFY(!QFileInfo::exists(path));
    }
#ifdef Q_OS_UNIX
    // A full disk, as a file size limit of this process: the write that
    // crosses it fails.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, a write beyond the limit fails with
    // an error that the writer can report.
    auto *oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const auto limitedTo = [&](rlim_t bytes) {
        rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged
        // process can raise the soft one again afterwards.
        limited.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limited) == 0;
    };
    const QString headerPath = dir.filePath(QStringLiteral("header.bin"));
    const QString blockPath = dir.filePath(QStringLiteral("block.bin"));
    // Results are kept in locals and checked after the limit is restored: a failing QVERIFY
    // returns from the function at once and would leave the limit in force for the later tests.
    bool headerRefused = false;
    bool blockRefused = false;
    QString headerError;
    QString blockError;
    qint64 blockFileSize = -1;
    // The 512-byte header does not fit in 100 bytes, so create() itself must fail and leave the
    // writer closed.
    if (limitedTo(100)) {
        DumpFileWriter w;
        headerRefused = !w.create(headerPath, header) && !w.isOpen();
        headerError = w.errorText();
    }
    // The limit is 812 bytes: the header fits, and of the 1024-byte block 300 bytes at most can be
    // written before the failure.
    if (limitedTo(512 + 300)) {
        DumpFileWriter w;
        // Evaluated from left to right: the header is written, the block is refused, and close()
        // must still succeed after the failed append.
        blockRefused = w.create(blockPath, header) && !w.append(QByteArray(1024, 'x')) && w.close();
        // Read after close(), so closing must not wipe the error that append() left.
        blockError = w.errorText();
        blockFileSize = QFileInfo(blockPath).size();
    }
    // Limit and handler go back before the first check that could leave the function.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(headerRefused);
    QVERIFY2(headerError.startsWith(headerPath + QStringLiteral(": ")) && headerError.size() > headerPath.size() + 2,
             qPrintable(headerError));
    QVERIFY(blockRefused);
    QVERIFY2(blockError.startsWith(blockPath + QStringLiteral(": ")) && blockError.size() > blockPath.size() + 2,
             qPrintable(blockError));
    QCOMPARE(blockFileSize, qint64(512)); // the torn block is cut off again
#endif
}

// A new file is made only where none is: an existing one is refused and
// left as it was. Each block is in the file as soon as it is appended.
void TestDumpFile::writerNeverReplacesAndHandsEachBlockOverAtOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("dump.bin"));
    const QByteArray header = dumpHeader(258, 0x08);
    // Each block has a fill byte of its own, so swapped or repeated blocks would show in the
    // comparison below.
    const QByteArray block1(1024, char(0x11));
    const QByteArray block2(1024, char(0x22));
    {
        DumpFileWriter w;
        QVERIFY(w.create(path, header));
        // The header must have reached the file when create() returns, not only at the first block
        // or on closing.
        QCOMPARE(QFileInfo(path).size(), qint64(512));
        QVERIFY(w.append(block1));
        QVERIFY(w.append(block2));
        // Already on disk while the writer is still open.
        QCOMPARE(QFileInfo(path).size(), qint64(512 + 2 * 1024));
        QCOMPARE(w.path(), QDir::toNativeSeparators(path));
    } // the destructor closes
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), header + block1 + block2);
    f.close();

    DumpFileWriter again;
    QVERIFY(!again.create(path, dumpHeader(258, 0x08)));
    QCOMPARE(again.errorText(), QDir::toNativeSeparators(path) + QStringLiteral(": the file exists; a dump file is never replaced"));
    QVERIFY(!again.isOpen());
    // Reads the file again after the refusal; a create() that truncated first and checked later
    // would fail here.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), header + block1 + block2);
}

// A taken name moves the new file to the next free second's name, which
// keeps the name's form; many writers naming the same moment at once all get
// files of their own, and nothing already there is touched.
void TestDumpFile::namedFilesTakeTheNextFreeSecond()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDateTime t(QDate(2024, 12, 31), QTime(23, 59, 58), Qt::UTC);
    const QString first = dir.filePath(QStringLiteral("TolmirMotion7_Light_Data_20241231235958.bin"));
    const QString second = dir.filePath(QStringLiteral("TolmirMotion7_Light_Data_20241231235959.bin"));
    // The second after t is occupied by a file the writer did not make, with content that would
    // show an overwrite.
    QFile taken(second);
    QVERIFY(taken.open(QIODevice::WriteOnly) && taken.write("older") == 5);
    taken.close();

    DumpFileWriter a;
    // Sensor 4 in the name and 0x08 in the header are both light: the name goes by sensor number,
    // the header by a byte with one bit set.
    QVERIFY(a.createNamed(dir.path(), QStringLiteral("7"), 4, t, dumpHeader(7, 0x08)));
    QCOMPARE(a.path(), QDir::toNativeSeparators(first));
    DumpFileWriter b; // 58 and 59 are taken: over the turn of the year
    // 23:59:58 went to the first writer and 23:59:59 to the older file, so the next free second is
    // 00:00:00 on 1 January 2025. The step must go through the calendar, not just add 1 to the
    // digits.
    QVERIFY(b.createNamed(dir.path(), QStringLiteral("7"), 4, t, dumpHeader(7, 0x08)));
    QCOMPARE(b.path(), QDir::toNativeSeparators(dir.filePath(QStringLiteral("TolmirMotion7_Light_Data_20250101000000.bin"))));
    QVERIFY(taken.open(QIODevice::ReadOnly));
    QCOMPARE(taken.readAll(), QByteArray("older"));

    constexpr int WRITERS = 8;
    std::vector<std::unique_ptr<DumpFileWriter>> writers;
    std::vector<std::thread> threads;
    // Holds the threads back until all have been started, so that their calls overlap as much as
    // possible and compete for the same name.
    std::atomic<bool> go{false};
    for (int i = 0; i < WRITERS; ++i)
        writers.push_back(std::make_unique<DumpFileWriter>());
    for (int i = 0; i < WRITERS; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            // The result is not checked here, because a failing QVERIFY would only return from the
            // lambda; isOpen() is checked after the join instead. The index is captured by value
            // since the loop goes on changing it.
            writers[size_t(i)]->createNamed(dir.path(), QStringLiteral("8"), 1, t, dumpHeader(8, 0x01));
        });
    go = true;
    for (std::thread &th : threads)
        th.join();
    QSet<QString> paths;
    for (const auto &w : writers) {
        QVERIFY2(w->isOpen(), qPrintable(w->errorText()));
        QString stamp;
        // A name moved to a later second must still be recognised as a dump of logger 8's sensor
        // 1.
        QVERIFY2(isDumpFileNameOf(QFileInfo(w->path()).fileName(), QStringLiteral("8"), 1, &stamp), qPrintable(w->path()));
        paths << w->path();
    }
    // The set drops duplicates, so two writers that shared a file would make it smaller than 8.
    QCOMPARE(paths.size(), WRITERS);

    DumpFileWriter none;
    QVERIFY(!none.createNamed(dir.path(), QStringLiteral("7"), 4, QDateTime(), dumpHeader(7, 0x08)));
    QVERIFY2(none.errorText().contains(QStringLiteral("no dump file name with a time stamp")), qPrintable(none.errorText()));
    // Two named dumps, the older file and the eight from the threads make 11. The attempt without
    // a valid time must have left nothing behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3 + WRITERS);
}

void TestDumpFile::nameOfLoggerAndSensor_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches"); // of logger 4712's light sensor

    QTest::newRow("its own") << "TolmirMotion4712_Light_Data_20250101120000.bin" << true;
    // The stamp has to be exactly 14 digits; none, 13, or 13 and a letter are all refused.
    QTest::newRow("no time stamp") << "TolmirMotion4712_Light_Data_.bin" << false;
    QTest::newRow("13 digits") << "TolmirMotion4712_Light_Data_2025010112000.bin" << false;
    QTest::newRow("a letter in the stamp") << "TolmirMotion4712_Light_Data_2025010112000x.bin" << false;
    // 47120 begins with 4712, so comparing the start of the ID is not enough; the underscore has
    // to follow it directly.
    QTest::newRow("another logger whose ID begins alike") << "TolmirMotion47120_Light_Data_20250101120000.bin" << false;
    QTest::newRow("another sensor") << "TolmirMotion4712_Temp_Data_20250101120000.bin" << false;
    // The name must end at ".bin"; anything after it makes it another file.
    QTest::newRow("another ending") << "TolmirMotion4712_Light_Data_20250101120000.bin.part" << false;
}

void TestDumpFile::nameOfLoggerAndSensor()
{
    QFETCH(QString, name);
    QFETCH(bool, matches);
    QString stamp;
    QCOMPARE(isDumpFileNameOf(name, QStringLiteral("4712"), 4, &stamp), matches);
    if (matches)
        QCOMPARE(stamp, QStringLiteral("20250101120000"));
}

// Opening for append keeps the blocks there and adds after them; a file of
// another logger or sensor, or one ending in a torn block, is refused and left
// as it was; a missing file is not created.
void TestDumpFile::writerAppendsOnlyToItsOwnWholeFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray header = dumpHeader(258, 0x08);
    const QByteArray block1(1024, char(0x11));
    const QByteArray block2(1024, char(0x22));
    // Returns the path, or an empty string if the file could not be written in full. The local
    // QFile closes on return, so the bytes are on disk before a writer opens the file.
    const auto fileWith = [&](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? path : QString();
    };
    const auto contents = [](const QString &path) {
        QFile f(path);
        // The marker keeps a file that cannot be opened apart from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };

    const QString good = fileWith(QStringLiteral("good.bin"), header + block1);
    {
        DumpFileWriter w;
        // The header is what the file must begin with, and 1024 is the block size its remaining
        // length must be a multiple of.
        QVERIFY2(w.openForAppend(good, header, 1024), qPrintable(w.errorText()));
        QVERIFY(w.append(block2));
    }
    QCOMPARE(contents(good), header + block1 + block2);

    struct Refused {
        const char *name;
        QByteArray bytes;
        const char *reason;
    };
    // The first two files differ from the expected header in a single byte each: 259 against 258
    // in the ID, 0x10 against 0x08 in the sensor. The torn file has 1034 bytes after its header,
    // 10 more than one block, and the short one ends inside the header.
    const Refused refused[] = {
        {"other-logger.bin", dumpHeader(259, 0x08) + block1, "does not begin with this logger's and sensor's header"},
        {"other-sensor.bin", dumpHeader(258, 0x10) + block1, "does not begin with this logger's and sensor's header"},
        {"torn.bin", header + block1 + block2.left(10), "ends in a partial block"},
        {"short.bin", header.left(100), "does not begin with this logger's and sensor's header"},
    };
    for (const Refused &r : refused) {
        const QString path = fileWith(QLatin1String(r.name), r.bytes);
        DumpFileWriter w;
        QVERIFY2(!w.openForAppend(path, header, 1024), r.name);
        QVERIFY(!w.isOpen());
        QCOMPARE(w.errorText(), QDir::toNativeSeparators(path) + QStringLiteral(": ") + QLatin1String(r.reason));
        // Compared while the refusing writer still exists; the torn file in particular must keep
        // its 10 extra bytes and not be trimmed.
        QCOMPARE(contents(path), r.bytes);
    }

    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    DumpFileWriter w;
    QVERIFY(!w.openForAppend(missing, header, 1024));
    QVERIFY2(w.errorText().startsWith(QDir::toNativeSeparators(missing) + QStringLiteral(": "))
                 && w.errorText().size() > missing.size() + 2,
             qPrintable(w.errorText()));
    QVERIFY(!QFileInfo::exists(missing));
}

// Creates no application object, since nothing here waits for signals or needs an event loop.
QTEST_APPLESS_MAIN(TestDumpFile)
// A file's path reads the same in every line and record: the platform's own
// separators ('\\' on Windows), however its folder or name was given.
void TestDumpFile::pathsInThePlatformsSeparators()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One folder in both spellings. They differ on Windows, while on Unix the two strings are the
    // same.
    const QString slashed = QDir::fromNativeSeparators(dir.path());
    const QString native = QDir::toNativeSeparators(dir.path());
    const QByteArray header = dumpHeader(258, 0x08);
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 1), Qt::UTC);
    QString created;
    // Both rounds use the same moment, so the second finds 05:06:01 taken and gets 05:06:02,
    // whichever way the folder was spelt.
    for (const QString &folder : {slashed, native}) {
        DumpFileWriter w;
        QVERIFY(w.createNamed(folder, QStringLiteral("258"), 4, t, header));
        // Converting a path that is already native changes nothing, so equality shows that no
        // foreign separator is left in it.
        QVERIFY2(w.path() == QDir::toNativeSeparators(w.path()), qPrintable(w.path()));
        QVERIFY(w.path().startsWith(native));
        created = w.path();
    }
    const QList<DumpFileEntry> listed = listDumpFiles(slashed, QStringLiteral("258"));
    QVERIFY(!listed.isEmpty());
    // After the loop, created holds the later of the two files, which the list must put first,
    // with its path in native form although the folder was given with slashes.
    QCOMPARE(listed.first().path, created);
    DumpFileWriter again;
    // The file holds only its header, so there are 0 bytes of blocks and no partial block at a
    // block size of 512.
    QVERIFY(again.openForAppend(QDir::fromNativeSeparators(created), header, 512));
    QCOMPARE(again.path(), created);
    DumpFileWriter taken;
    // The file exists, so create() must refuse it, and the message has to show the native path
    // although slashes were passed in.
    QVERIFY(!taken.create(QDir::fromNativeSeparators(created), header));
    QVERIFY2(taken.errorText().startsWith(created + QStringLiteral(": ")), qPrintable(taken.errorText()));
}

#include "test_dump_file.moc"
