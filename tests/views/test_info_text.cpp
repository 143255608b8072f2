/*
 * Checks the plain-text readout report, its file name and its writing to disk. A filled snapshot
 * gives the whole report, compared byte for byte with a stored file; the table in lines_data
 * changes copies of that snapshot and looks for single lines. An empty snapshot shows that missing
 * values leave the layout standing. The readout time is a fixed constant handed in, so no result
 * depends on the clock. Qt Test runs initTestCase first and goes on to the tests when it passes.
 */
#include "views/info_text.h"
#include "common/locale_runs.h"

#include <QTemporaryDir>
#include <QtTest>

// Qt Test keeps table columns as QVariant, so the type must be registered before addColumn and
// QFETCH use it. The macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(DeviceSnapshot)

using namespace info;

namespace {

Text t(const char *utf8) { return QString::fromUtf8(utf8); }

// The one-digit minute and second would show lost zero padding. The golden file holds this moment,
// so changing it here means changing the file too.
const QDateTime kReadoutUtc(QDate(2024, 2, 29), QTime(13, 5, 9), Qt::UTC);

// The logger of the golden file.
DeviceSnapshot goldenSnapshot()
{
    DeviceSnapshot s;
    s.qv_device_tl_id = t("258");
    s.qv_device_prodution_number = t("100234");
    s.qv_device_pcb_type = t("Tolmir Motion V1.2");
    s.ef_production_date = t("07.03.2021");
    s.qv_time_tl_time_utc = t("01.01.2021 00:00:00");
    s.qv_firmware_version = t("1.2.10");
    s.qv_firmware_date = t("28.11.2021");
    s.qv_firmware_desctiption = t("MOTIONFW");
    s.qv_bootloader_version = t("1.0.3");
    s.qv_bootloader_date = t("05.02.2020");
    s.qv_bootloader_firmware_desctiption = t("BOOTLDR1");
    s.qv_logger_stateactive_standby = t("[1] Active");
    s.qv_logger_statetemperature = t(u8"22.91\u00b0C");
    s.qv_logger_state_main_voltage = t("3.60 V");
    // 15523841 * 512 bytes is 7580 MiB with 512 bytes left over, so a size that rounds up would
    // differ.
    s.mem_sector_nr = 15523841; // 7580 MiB and a sector
    s.mem_sector_size = 512;
    s.iwrc = t("1");
    s.porc = t("12");
    s.wwrc = t("2");
    s.brrc = t("3");
    s.srrc = t("4");
    s.ewrc = t("5");
    s.eprc = t("6");
    s.nmic = t("7");
    s.hfic = t("8");
    s.mfic = t("9");
    s.bfic = t("10");
    s.ufic = t("11");
    s.svcc = t("13");
    s.psvic = t("14");
    // User and factory values differ in these pairs, so a line taken from the wrong side shows.
    // Here 0xFF hands over to the factory's 0x19, which is 0x01 + 0x08 + 0x10: accelerometer,
    // light and temperature on, magnetometer off.
    s.qv_user_parameter_device_mode = t("0xFF");
    s.qv_factory_parameter_device_mode = t("0x19");
    s.qv_user_parameter_acc_range_select = t(u8"[3] \u00b116 g");
    s.qv_factory_parameter_acc_range_select = t(u8"[0] \u00b12 g");
    s.qv_user_parameter_acc_sample_rate = t("0xFF");
    s.qv_factory_parameter_acc_sample_rate = t("[2] 25 Hz");
    s.qv_user_parameter_mag_resolution = t("[0xAA] Half");
    s.qv_factory_parameter_mag_resolution = t("[0x55] Full");
    s.qv_user_parameter_mag_sample_rate = t("[3] 50 Hz");
    s.qv_factory_parameter_mag_sample_rate = t("[1] 10 Hz");
    s.sensor1 = t("512");
    s.sensor2 = t("0");
    s.sensor4 = t("32");
    s.sensor5 = t("1024");
    return s;
}

QByteArray readAll(const QString &path)
{
    // Opened without QIODevice::Text, so line ends arrive untranslated and the comparisons see the
    // bytes on disk.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    // An empty file gives an empty array, which stays distinct from the marker returned when the
    // file can't be opened.
    return f.readAll();
}

} // namespace

class TestInfoText : public QObject {
    Q_OBJECT

private slots:
    // A non-empty text means a mismatch and doubles as the failure message. A failure here keeps
    // the other tests from running.
    void initTestCase() { QVERIFY2(systemLocaleMismatch().isEmpty(), qPrintable(systemLocaleMismatch())); }
    void matchesGoldenFile();
    void lines_data();
    void lines();
    void emptySnapshotKeepsEveryLine();
    void fileName();
    void writesFileWithPlatformLineEnds();
    void writeFailuresNameThePath_data();
    void writeFailuresNameThePath();
};

void TestInfoText::matchesGoldenFile()
{
    const QByteArray golden = readAll(QStringLiteral(VIEWS_TEST_DATA_DIR "/golden_info.txt"));
    const QByteArray actual = infoText(goldenSnapshot(), kReadoutUtc).toUtf8();
    if (actual != golden) {
        // Show the first differing line rather than two 2 KB blobs.
        const QList<QByteArray> a = actual.split('\n');
        const QList<QByteArray> g = golden.split('\n');
        // QCOMPARE leaves the test at the first difference. If the shared lines agree, one side is
        // longer, and the size check below reports that.
        for (int i = 0; i < qMin(a.size(), g.size()); ++i)
            QCOMPARE(a.at(i), g.at(i));
        QCOMPARE(a.size(), g.size());
    }
}

// Each row changes the golden logger and names whole lines the report must contain.
void TestInfoText::lines_data()
{
    QTest::addColumn<DeviceSnapshot>("snapshot");
    QTest::addColumn<QStringList>("expectedLines");

    const QString on = QStringLiteral("[1] ON    (0:OFF, 1:ON)");
    const QString off = QStringLiteral("[0] OFF    (0:OFF, 1:ON)");
    const QString undef = QStringLiteral("undefined    (0:OFF, 1:ON)");
    // Builds the five mode lines with their exact tabs and spacing, the double space in "Sensor
    // Mode" included. Arguments after the mode text run acc, mag, light, temp.
    const auto modeLines = [](const QString &mode, const QString &acc, const QString &mag, const QString &light,
                              const QString &temp) {
        return QStringList{"  Motion Mode:\t\t\t\t" + mode, "    Accelerometer Mode:\t\t\t" + acc,
                           "    Magnetometer Mode:\t\t\t" + mag, "    Light Sensor Mode:\t\t\t" + light,
                           "    Temperature Sensor  Mode:\t\t" + temp};
    };

    // Streaming s into a row stores a copy, so s can be changed again for the next row without
    // touching earlier ones.
    DeviceSnapshot s = goldenSnapshot();
    s.qv_factory_parameter_device_mode = t("0xFF");
    QTest::newRow("mode 0xFF on both sides") << s << modeLines("0xFF", undef, undef, undef, undef);

    // 0x09 is 0x01 + 0x08, so accelerometer and light are on. The factory's 0x19 would also turn
    // temperature on, which shows that the user value wins.
    s = goldenSnapshot();
    s.qv_user_parameter_device_mode = t("0x09");
    QTest::newRow("user mode 0x09") << s << modeLines("0x09", on, off, on, off);

    s = goldenSnapshot();
    s.qv_factory_parameter_device_mode = t("0x12");
    QTest::newRow("factory mode 0x12") << s << modeLines("0x12", off, on, off, on);

    // 0x04 is a configured mode with none of the four reported bits set, hence OFF on each line
    // and not "undefined".
    s = goldenSnapshot();
    s.qv_user_parameter_device_mode = t("0x04");
    QTest::newRow("pressure only has no line of its own") << s << modeLines("0x04", off, off, off, off);

    // Only the text "0xFF" falls back to the factory value. An absent one leaves the mode blank
    // and the four states undefined, although the factory says 0x19.
    s = goldenSnapshot();
    s.qv_user_parameter_device_mode.reset();
    QTest::newRow("user mode absent, factory ignored") << s << modeLines("", undef, undef, undef, undef);

    s = goldenSnapshot();
    s.qv_user_parameter_device_mode = t("undefined");
    QTest::newRow("mode not a number") << s << modeLines("undefined", undef, undef, undef, undef);

    // 2048 * 512 is 1048576 bytes, the smallest size that prints as 1.
    s = goldenSnapshot();
    s.mem_sector_nr = 2048;
    s.mem_sector_size = 512;
    QTest::newRow("exactly 1 MiB") << s << QStringList{"    Data Memory Size:\t\t\t1 MB"};

    // Still uses the sector size of 512 set for the row before. 2047 * 512 is 1048064 bytes, which
    // rounds down to 0.
    s.mem_sector_nr = 2047;
    QTest::newRow("one sector less") << s << QStringList{"    Data Memory Size:\t\t\t0 MB"};

    // 4294967295 * 65535 bytes is just under 268431360 MiB, so it rounds down to 268431359. A
    // 32-bit product would wrap round.
    s.mem_sector_nr = 0xFFFFFFFFu;
    s.mem_sector_size = 0xFFFF;
    QTest::newRow("largest geometry needs 64 bits") << s << QStringList{"    Data Memory Size:\t\t\t268431359 MB"};

    // With either factor missing the number is left out, but the space and the unit stay.
    s = goldenSnapshot();
    s.mem_sector_size.reset();
    QTest::newRow("sector size absent") << s << QStringList{"    Data Memory Size:\t\t\t MB"};

    s = goldenSnapshot();
    s.mem_sector_nr.reset();
    QTest::newRow("sector count absent") << s << QStringList{"    Data Memory Size:\t\t\t MB"};

    s = goldenSnapshot();
    s.qv_user_parameter_acc_range_select = t("0xFF");
    s.qv_factory_parameter_acc_range_select = t(u8"[2] \u00b18 g");
    QTest::newRow("acc range falls back to factory")
        << s << QStringList{QString::fromUtf8(u8"    Acc. Sensor Range:\t\t\t[2] \u00b18 g  "
                                              u8"(0:\u00b12 g, 1:\u00b14 g, 2:\u00b18 g, 3:\u00b116 g)")};

    // The resolution finds a factory value behind its 0xFF. The rate finds 0xFF there as well and
    // prints it as it stands.
    s = goldenSnapshot();
    s.qv_user_parameter_mag_resolution = t("0xFF");
    s.qv_user_parameter_mag_sample_rate = t("0xFF");
    s.qv_factory_parameter_mag_sample_rate = t("0xFF");
    QTest::newRow("mag falls back, also to 0xFF")
        << s
        << QStringList{"    Mag. Resolution::\t\t\t[0x55] Full    (0xAA:Half Resolution (8 bit), 0x55:Full Resolution "
                       "(16 bit))",
                       "    Mag. Recording Sample Rate:\t\t0xFF (1:10 Hz, 2:20 Hz, 3:50 Hz)"};

    // "undefined" counts as a value, so the factory's "[2] 25 Hz" is not used.
    s = goldenSnapshot();
    s.qv_user_parameter_acc_sample_rate = t("undefined");
    QTest::newRow("undefined user rate is kept")
        << s << QStringList{"    Acc. Recording Sample Rate:\t\tundefined (1:10 Hz, 2:25 Hz, 3:50 Hz)"};
}

void TestInfoText::lines()
{
    QFETCH(DeviceSnapshot, snapshot);
    QFETCH(QStringList, expectedLines);
    const QStringList actual = infoText(snapshot, kReadoutUtc).split('\n');
    for (const QString &line : expectedLines) {
        // The list's contains compares whole lines, so extra text at either end fails as well.
        // Tabs are spelled out in the message because they can't be told from spaces there.
        if (!actual.contains(line))
            QFAIL(qPrintable("missing line: " + QString(line).replace('\t', "\\t")));
    }
}

void TestInfoText::emptySnapshotKeepsEveryLine()
{
    const QString text = infoText(DeviceSnapshot(), kReadoutUtc);
    // The last label ends in a tab and a newline with nothing between, so an absent value becomes
    // empty text and the line survives.
    QVERIFY(text.endsWith(QStringLiteral("\n    Written Temp. Data Block Nr.\t\n")));
    QVERIFY(text.startsWith(QStringLiteral("Information File of TOLMIR Motion No.\nDate of Readout:")));
    QCOMPARE(text.count('\n'), 61); // the golden file has 61 lines as well
    QVERIFY(text.contains(QStringLiteral("\n    Serial Number:\t\t\t\n")));
    QVERIFY(text.contains(QStringLiteral("\n    Written Acc. Data Block Nr.\t\t\n")));
}

void TestInfoText::fileName()
{
    QCOMPARE(infoFileName("123", QDateTime(QDate(2021, 3, 7), QTime(4, 5, 6), Qt::UTC)),
             QString("Info_Motion123_20210307040506.txt"));
    // A time given with an offset is named by its UTC moment, across midnight.
    const QDateTime plusTwo(QDate(2022, 1, 1), QTime(1, 0, 0), Qt::OffsetFromUTC, 2 * 3600);
    // 01:00 at two hours ahead of UTC is 23:00 on the day before, so the year changes too. The ID
    // is the largest 32-bit unsigned number.
    QCOMPARE(infoFileName("4294967295", plusTwo), QString("Info_Motion4294967295_20211231230000.txt"));
    QVERIFY(infoText(DeviceSnapshot(), plusTwo).contains(QStringLiteral("\nDate of Readout:31.12.2021 23:00:00 UTC\n")));
}

void TestInfoText::writesFileWithPlatformLineEnds()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("info.txt"));
    {
        // The block closes the old file before writeInfoFile opens the same path.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'x')); // must not survive as a tail
    }
    const QString text = QString::fromUtf8(u8"Range:\t[1] \u00b14 g\nTemp:\t22.91\u00b0C\n");
    QString error = QStringLiteral("untouched");
    QVERIFY(writeInfoFile(path, text, &error));

#ifdef Q_OS_WIN
    // On Windows the file is in the locale's 8-bit encoding with CR LF line ends; elsewhere it is
    // UTF-8 with bare newlines.
    QByteArray expected = QTextCodec::codecForLocale()->fromUnicode(text);
    expected.replace("\n", "\r\n");
#else
    // The literal is split after \xB1 and \xB0 because a hex escape takes in every hex digit that
    // follows, and both "4" and "C" are hex digits.
    const QByteArray expected("Range:\t[1] \xC2\xB1"
                              "4 g\nTemp:\t22.91\xC2\xB0"
                              "C\n");
#endif
    QCOMPARE(readAll(path), expected);
}

void TestInfoText::writeFailuresNameThePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing folder") << QStringLiteral("%1/no such folder/Info_Motion1_20240101000000.txt");
#ifdef Q_OS_LINUX
    // Opens fine, fails on writing: only a checked flush/close notices.
    QTest::newRow("device full") << QStringLiteral("/dev/full");
#endif
}

void TestInfoText::writeFailuresNameThePath()
{
    QFETCH(QString, path);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The temporary folder exists only at run time, so the table holds a placeholder for it. The
    // device path has none and is used unchanged.
    if (path.contains(QLatin1String("%1")))
        path = path.arg(dir.path());

    const QString text = infoText(goldenSnapshot(), kReadoutUtc);
    QString error;
    QVERIFY(!writeInfoFile(path, text, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    // The ten extra characters rule out a message that is little more than the path.
    QVERIFY2(error.size() > path.size() + 10, qPrintable(error)); // carries a reason too
    // A failed write must not have created the missing folder.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("no such folder"))));
}

QTEST_APPLESS_MAIN(TestInfoText)
#include "test_info_text.moc"
