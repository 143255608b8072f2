// The dump header, the file name, the logger ID text and the file writer.

#include "download/dump_file.h"
#include "common/locale_runs.h"
#include "common/mock_link.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestDumpFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(systemLocaleMismatch().isEmpty(), qPrintable(systemLocaleMismatch())); }
    void header_data();
    void header();
    void fileName_data();
    void fileName();
    void fileNameTimeInAsciiDigits_data() { addNonAsciiDigitLocaleRows(); }
    void fileNameTimeInAsciiDigits();
    void loggerId_data();
    void loggerId();
    void writerReportsFailuresWithPathAndReason();
    void writerTruncatesAndHandsEachBlockOverAtOnce();
    void writerAppendsOnlyToItsOwnWholeFile();
};

void TestDumpFile::header_data()
{
    QTest::addColumn<quint32>("loggerId");
    QTest::addColumn<quint8>("sensorByte");
    QTest::addColumn<QByteArray>("idAndSensor"); // bytes 14..18

    QTest::newRow("id 258, accelerometer") << quint32(258) << quint8(0x01) << hex("02 01 00 00 01");
    QTest::newRow("id 0, temperature") << quint32(0) << quint8(0x10) << hex("00 00 00 00 10");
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
    QCOMPARE(h.mid(19), QByteArray(493, char(0xFF)));
}

void TestDumpFile::fileName_data()
{
    QTest::addColumn<QString>("loggerId");
    QTest::addColumn<int>("sensor");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");

    const QDateTime t(QDate(2021, 3, 5), QTime(14, 7, 9), Qt::UTC);
    QTest::newRow("accelerometer") << "1234" << 1 << t << "TolmirMotion1234_Acc_Data_20210305140709.bin";
    QTest::newRow("magnetometer, upper-case MAG") << "1234" << 2 << t << "TolmirMotion1234_MAG_Data_20210305140709.bin";
    QTest::newRow("pressure") << "1234" << 3 << t << "TolmirMotion1234_Pressure_Data_20210305140709.bin";
    QTest::newRow("light") << "1234" << 4 << t << "TolmirMotion1234_Light_Data_20210305140709.bin";
    QTest::newRow("temperature, id 0") << "0" << 5 << t << "TolmirMotion0_Temp_Data_20210305140709.bin";
    QTest::newRow("local time is written as UTC")
        << "7" << 1 << QDateTime(QDate(2021, 1, 1), QTime(1, 30, 0), Qt::OffsetFromUTC, 2 * 3600)
        << "TolmirMotion7_Acc_Data_20201231233000.bin";
    QTest::newRow("midnight, single-digit fields padded")
        << "9" << 4 << QDateTime(QDate(2030, 1, 2), QTime(0, 0, 0), Qt::UTC)
        << "TolmirMotion9_Light_Data_20300102000000.bin";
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
    const DefaultLocale under(locale);
    QCOMPARE(dumpFileName(QStringLiteral("258"), 4, QDateTime(QDate(2021, 3, 5), QTime(14, 7, 9), Qt::UTC)),
             QStringLiteral("TolmirMotion258_Light_Data_20210305140709.bin"));
}

void TestDumpFile::loggerId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("id");

    QTest::newRow("258") << "258" << true << quint32(258);
    QTest::newRow("0") << "0" << true << quint32(0);
    QTest::newRow("largest 32-bit") << "4294967295" << true << quint32(0xFFFFFFFF);
    QTest::newRow("2^32 keeps the low bytes") << "4294967296" << true << quint32(0);
    QTest::newRow("2^32 + 258") << "4294967554" << true << quint32(258);
    QTest::newRow("many digits") << "123456789012345678901234567890" << true << quint32(0x4E3F0AD2) /* the value mod 2^32 */;
    QTest::newRow("empty") << "" << false << quint32(0);
    QTest::newRow("letter") << "12a" << false << quint32(0);
    QTest::newRow("sign") << "-1" << false << quint32(0);
    QTest::newRow("plus") << "+1" << false << quint32(0);
    QTest::newRow("space") << " 12" << false << quint32(0);
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("\u0661\u0662") << false << quint32(0);
}

void TestDumpFile::loggerId()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, id);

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

    {   // The folder does not exist: nothing is created.
        const QString path = dir.filePath(QStringLiteral("missing/TolmirMotion1_Acc_Data_x.bin"));
        DumpFileWriter w;
        QVERIFY(!w.create(path, header));
        QVERIFY2(w.errorText().startsWith(path + QStringLiteral(": ")), qPrintable(w.errorText()));
        QVERIFY(w.errorText().size() > path.size() + 2);
        QVERIFY(!w.isOpen());
        QVERIFY(!QFileInfo::exists(path));
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full on this system");
    {   // Opening works but writing the header does not: create must notice.
        DumpFileWriter w;
        QVERIFY(!w.create(QStringLiteral("/dev/full"), header));
        QVERIFY2(w.errorText().startsWith(QStringLiteral("/dev/full: ")), qPrintable(w.errorText()));
        QVERIFY2(w.errorText().contains(QStringLiteral("No space left")), qPrintable(w.errorText()));
        QVERIFY(!w.isOpen());
    }
    {   // A block write fails.
        DumpFileWriter w;
        QVERIFY(w.create(QStringLiteral("/dev/full"), QByteArray()));
        QVERIFY(!w.append(QByteArray(1024, 'x')));
        QVERIFY2(w.errorText().startsWith(QStringLiteral("/dev/full: ")), qPrintable(w.errorText()));
        QVERIFY2(w.errorText().contains(QStringLiteral("No space left")), qPrintable(w.errorText()));
        QVERIFY(w.close());
        QVERIFY(!w.isOpen());
    }
}

void TestDumpFile::writerTruncatesAndHandsEachBlockOverAtOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("dump.bin"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'o'));
    }
    const QByteArray header = dumpHeader(258, 0x08);
    const QByteArray block1(1024, char(0x11));
    const QByteArray block2(1024, char(0x22));
    {
        DumpFileWriter w;
        QVERIFY(w.create(path, header));
        QCOMPARE(QFileInfo(path).size(), qint64(512));
        QVERIFY(w.append(block1));
        QVERIFY(w.append(block2));
        // Already on disk while the writer is still open.
        QCOMPARE(QFileInfo(path).size(), qint64(512 + 2 * 1024));
        QCOMPARE(w.path(), path);
    } // the destructor closes
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), header + block1 + block2);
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
    const auto fileWith = [&](const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? path : QString();
    };
    const auto contents = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };

    const QString good = fileWith(QStringLiteral("good.bin"), header + block1);
    {
        DumpFileWriter w;
        QVERIFY2(w.openForAppend(good, header, 1024), qPrintable(w.errorText()));
        QVERIFY(w.append(block2));
    }
    QCOMPARE(contents(good), header + block1 + block2);

    struct Refused { const char *name; QByteArray bytes; const char *reason; };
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
        QCOMPARE(w.errorText(), path + QStringLiteral(": ") + QLatin1String(r.reason));
        QCOMPARE(contents(path), r.bytes);
    }

    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    DumpFileWriter w;
    QVERIFY(!w.openForAppend(missing, header, 1024));
    QVERIFY2(w.errorText().startsWith(missing + QStringLiteral(": ")) && w.errorText().size() > missing.size() + 2,
             qPrintable(w.errorText()));
    QVERIFY(!QFileInfo::exists(missing));
}

QTEST_APPLESS_MAIN(TestDumpFile)
#include "test_dump_file.moc"
