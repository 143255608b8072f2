/*
 * Checks the calculations behind the overview panel without opening a window. Combo box indexes
 * become user parameters, and in the other direction a snapshot's texts become indexes,
 * percentages, days and colours. Small table tests cover the steps one by one: parsing, choosing
 * between user and factory value, lookup and formatting. The plan tests then run planOverview on
 * whole snapshots and show that the steps are joined to the right fields. Absent or unreadable
 * values travel as empty optionals, while an unknown combo text becomes index 0.
 */
#include "views/overview_logic.h"

#include <QtTest>

// Lets an optional text be a table column, so that rows can hold an absent value. Needed before
// the first addColumn<Text>, and at global scope.
Q_DECLARE_METATYPE(Text)

using namespace overview;

namespace {
// Absent is not the same as t(""), which holds an empty text. Both have rows of their own below.
const Text kAbsent = std::nullopt;
// Region sizes in sectors, written out here so the tool's memory map is
// checked against them rather than against itself.
constexpr double kAccRegionSectors = 7028736.0;
// Equal to the accelerometer's region, so the budget rows can't tell these two sizes apart; their
// days per region differ by rate.
constexpr double kMagRegionSectors = 7028736.0;
constexpr double kLightRegionSectors = 471040.0;
constexpr double kTempRegionSectors = 471040.0;
// The returned Text holds a value for every literal given, the empty one included.
Text t(const char *s) { return QString::fromUtf8(s); }
} // namespace

class TestOverviewLogic : public QObject {
    Q_OBJECT

private slots:
    // The mode adds 0x01 for accelerometer, 0x02 for magnetometer, 0x08 for light and 0x10 for
    // temperature. Rates are the index plus one, the range is the index itself, and the resolution
    // index 0 or 1 becomes 0xAA or 0x55.
    void userParametersFromSelection_data()
    {
        QTest::addColumn<QVector<int>>("indexes");  // on/off a m l t, s_r_a, r_r_a, s_r_m, r_r_m
        QTest::addColumn<QVector<int>>("expected"); // mode, acc rate, acc range, mag rate, mag resolution
        QTest::newRow("all off, first items") << QVector<int>{0, 0, 0, 0, 0, 0, 0, 0} << QVector<int>{0x00, 1, 0, 1, 0xAA};
        // 1 + 2 + 8 + 16 is 27, or 0x1B. Rate index 2 becomes 3, while range index 3 stays 3.
        QTest::newRow("all on, last items") << QVector<int>{1, 1, 1, 1, 2, 3, 2, 1} << QVector<int>{0x1B, 3, 3, 3, 0x55};
        // 1 + 2 + 16 is 0x13. Different indexes for the accelerometer and magnetometer rates show
        // a swap between them: 1 becomes 2, and 0 becomes 1.
        QTest::newRow("acc mag temp") << QVector<int>{1, 1, 0, 1, 1, 2, 0, 1} << QVector<int>{0x13, 2, 2, 1, 0x55};
        QTest::newRow("light only") << QVector<int>{0, 0, 1, 0, 0, 1, 1, 0} << QVector<int>{0x08, 1, 1, 2, 0xAA};
    }
    void userParametersFromSelection()
    {
        QFETCH(QVector<int>, indexes);
        QFETCH(QVector<int>, expected);
        // The braces below fill the argument by position, so the order in the table must stay that
        // of the fields: four switches, then rate and range, then rate and resolution.
        const auto &i = indexes;
        const frames::UserParameters p =
            overview::userParametersFor({i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7]});
        // Both sides are compared as one vector. The extra parentheses keep the commas in the
        // braces from being read as macro arguments.
        QCOMPARE((QVector<int>{p.deviceMode, p.accSampleRate, p.accRange, p.magSampleRate, p.magResolution}), expected);
    }

    void budget_data();
    void budget();
    void formattingRoundsTiesToEven_data();
    void formattingRoundsTiesToEven();
    void modeByteParsing_data();
    void modeByteParsing();
    void onOffFromMode_data();
    void onOffFromMode();
    void comboIndexes_data();
    void comboIndexes();
    void fullRegionDaysByRateIndex();
    void planFromSnapshot();
    void planWithDeviceModeNotConfigured();
    void planWithAbsentCounts();
    void stateColouring();
};

// Written sectors -> per cent free and days, through the same path the panel uses.
void TestOverviewLogic::budget_data()
{
    // The text is the count as the logger sends it. When known is false the two expected texts are
    // not compared.
    QTest::addColumn<Text>("written");
    QTest::addColumn<double>("regionSectors");
    QTest::addColumn<double>("fullRegionDays");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("percentText");
    QTest::addColumn<QString>("daysText");

    // Zero is a real count and gives the full 1358 days, unlike an absent one, which gives no
    // result at all.
    QTest::newRow("nothing written, light") << t("0") << kLightRegionSectors << kLightFullRegionDays << true
                                            << "100.00%"
                                            << "1358.00";
    // A full region prints "00.00%". Percentages are padded with zeros to five characters before
    // the sign for per cent; days are not padded.
    QTest::newRow("region full, temperature") << t("471040") << kTempRegionSectors << kTempFullRegionDays << true
                                              << "00.00%"
                                              << "0.00";
    // 32 of 7028736 sectors is about 0.0005 per cent, lost in two decimals. The days are 1349.9939
    // and print as 1349.99, so they come from the unrounded percentage.
    QTest::newRow("32 sectors of acc still 100%") << t("32") << kAccRegionSectors << 1350.0 << true
                                                  << "100.00%"
                                                  << "1349.99";
    // 436890 of 471040 sectors leaves about 7.2499 per cent. Days are 1358 * 0.072499, or 98.45;
    // the rounded 7.25 would have given 98.46.
    QTest::newRow("below 10% has a leading zero") << t("436890") << kLightRegionSectors << kLightFullRegionDays
                                                  << true << "07.25%"
                                                  << "98.45";
    QTest::newRow("half the mag region at 20 Hz") << t("3514368") << kMagRegionSectors << 675.0 << true
                                                  << "50.00%"
                                                  << "337.50";
    // Twice the region's size is written, so 100 - 200 gives -100. The result is not clamped at
    // zero.
    QTest::newRow("above the region goes negative") << t("942080") << kLightRegionSectors << kLightFullRegionDays
                                                    << true << "-100.00%"
                                                    << "-1358.00";
    // The minus sign counts towards the five characters: "-6.15" already fills them, so no zero is
    // added.
    QTest::newRow("slightly above, no zero after the sign") << t("500000") << kLightRegionSectors << 1358.0 << true
                                                            << "-6.15%"
                                                            << "-83.49";
    QTest::newRow("acc over by a tenth") << t("7731610") << kAccRegionSectors << 540.0 << true << "-10.00%"
                                         << "-54.00";
    // No count means no percentage, and that in turn means no days.
    QTest::newRow("absent") << kAbsent << kAccRegionSectors << 1350.0 << false << ""
                            << "";
    QTest::newRow("empty text") << t("") << kAccRegionSectors << 1350.0 << false << ""
                                << "";
    QTest::newRow("not a number") << t("undefined") << kAccRegionSectors << 1350.0 << false << ""
                                  << "";
    // The whole text has to be a number; the leading 12 is not picked out.
    QTest::newRow("trailing garbage") << t("12a") << kAccRegionSectors << 1350.0 << false << ""
                                      << "";
    // Blanks are not trimmed, so a count with a space before it is refused.
    QTest::newRow("surrounding space") << t(" 12") << kAccRegionSectors << 1350.0 << false << ""
                                       << "";
    QTest::newRow("only a sign") << t("-") << kAccRegionSectors << 1350.0 << false << ""
                                 << "";
}

void TestOverviewLogic::budget()
{
    QFETCH(Text, written);
    QFETCH(double, regionSectors);
    QFETCH(double, fullRegionDays);
    QFETCH(bool, known);
    QFETCH(QString, percentText);
    QFETCH(QString, daysText);

    const std::optional<double> percent = percentFree(written, regionSectors);
    QCOMPARE(percent.has_value(), known);
    // Takes the optional percentage straight from the step before, so an unknown count passes
    // through to the days. The namespace is spelled out because the local daysText hides the
    // function's name.
    const std::optional<QString> days = overview::daysText(percent, fullRegionDays);
    QCOMPARE(days.has_value(), known);
    // Leaving here keeps the dereferences below away from empty optionals.
    if (!known)
        return;
    QCOMPARE(formatPercent(*percent), percentText);
    QCOMPARE(*days, daysText);
}

// Exact binary ties must round to even; a naive formatter rounds them up.
void TestOverviewLogic::formattingRoundsTiesToEven_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("percentText");
    QTest::addColumn<QString>("daysText");

    // 0.125 lies exactly between 0.12 and 0.13 and goes to the even last digit, 2.
    QTest::newRow("0.125") << 0.125 << "00.12%"
                           << "0.12";
    // Exactly between 0.37 and 0.38, where the even digit lies upwards. Together with the row
    // before, this rules out plain cutting off.
    QTest::newRow("0.375") << 0.375 << "00.38%"
                           << "0.38";
    QTest::newRow("-0.125") << -0.125 << "-0.12%"
                            << "-0.12";
    // The nearest double is slightly less than 2.675, so this is ordinary rounding down. Scaling
    // by 100 first could turn it into a false tie.
    QTest::newRow("2.675 is below the tie in binary") << 2.675 << "02.67%"
                                                      << "2.67";
    // The sign is kept even though both decimals round to zero.
    QTest::newRow("tiny negative keeps its sign") << -0.001 << "-0.00%"
                                                  << "-0.00";
    // 8832 / 471040 is 0.01875, so exactly 98.125 per cent is free: a tie reached from a real
    // sector count. The dereference relies on the text being a valid number.
    QTest::newRow("98.125 from 8832 light sectors") << *percentFree(t("8832"), kLightRegionSectors) << "98.12%"
                                                    << "98.12";
    // 29440 / 471040 is 0.0625, which leaves 93.75 per cent of 1358 days, or 1273.125. The
    // percentage column shows this same number, since both formatters get the one value.
    QTest::newRow("1273.125 days from 29440 light sectors")
        << daysAvailable(*percentFree(t("29440"), kLightRegionSectors), kLightFullRegionDays) << "1273.12%"
        << "1273.12";
}

void TestOverviewLogic::formattingRoundsTiesToEven()
{
    QFETCH(double, value);
    QFETCH(QString, percentText);
    QFETCH(QString, daysText);
    QCOMPARE(formatPercent(value), percentText);
    QCOMPARE(formatDays(value), daysText);
}

void TestOverviewLogic::modeByteParsing_data()
{
    QTest::addColumn<Text>("text");
    // Minus one can stand for "none" because a mode byte lies between 0 and 255; 0 could not, as
    // 0x00 is valid.
    QTest::addColumn<int>("expected"); // -1: no mode byte

    QTest::newRow("0x1B") << t("0x1B") << 0x1B;
    QTest::newRow("0x09") << t("0x09") << 9;
    // Parsing returns 255 like any other byte. That it means "not configured" is decided later, in
    // onOffIndexes.
    QTest::newRow("0xFF") << t("0xFF") << 255;
    QTest::newRow("0x00") << t("0x00") << 0;
    QTest::newRow("lower-case digits") << t("0x1b") << 0x1B;
    QTest::newRow("absent") << kAbsent << -1;
    QTest::newRow("undefined") << t("undefined") << -1;
    // The form is strict: "0x" and then exactly two hex digits, in either case. One digit, three
    // digits or a missing prefix gives no mode.
    QTest::newRow("one digit") << t("0x1") << -1;
    QTest::newRow("three digits") << t("0x1B0") << -1;
    QTest::newRow("no prefix") << t("1B") << -1;
    QTest::newRow("not hex") << t("0x1G") << -1;
    QTest::newRow("empty") << t("") << -1;
}

void TestOverviewLogic::modeByteParsing()
{
    QFETCH(Text, text);
    QFETCH(int, expected);
    const std::optional<int> mode = modeByte(text);
    QCOMPARE(mode.value_or(-1), expected);
}

void TestOverviewLogic::onOffFromMode_data()
{
    QTest::addColumn<int>("mode"); // -1: unknown
    QTest::addColumn<bool>("set");
    QTest::addColumn<int>("acc");
    QTest::addColumn<int>("mag");
    QTest::addColumn<int>("light");
    QTest::addColumn<int>("temp");

    QTest::newRow("0x1B all four, pressure bit ignored") << 0x1B << true << 1 << 1 << 1 << 1;
    // 0x01 + 0x08 selects two sensors that are not neighbours in the column order, so a shifted
    // bit shows.
    QTest::newRow("0x09 acc and light") << 0x09 << true << 1 << 0 << 1 << 0;
    QTest::newRow("0x12 mag and temp") << 0x12 << true << 0 << 1 << 0 << 1;
    QTest::newRow("0x04 pressure only") << 0x04 << true << 0 << 0 << 0 << 0;
    // The three top bits belong to none of the four sensors. The result is still present, with all
    // four off.
    QTest::newRow("0xE0 high bits only") << 0xE0 << true << 0 << 0 << 0 << 0;
    // All sensor bits are set here, yet the answer is empty, so 0xFF has to be caught before the
    // bits are read.
    QTest::newRow("0xFF not configured") << 0xFF << false << 0 << 0 << 0 << 0;
    QTest::newRow("unknown") << -1 << false << 0 << 0 << 0 << 0;
}

void TestOverviewLogic::onOffFromMode()
{
    QFETCH(int, mode);
    QFETCH(bool, set);
    // Turns the table's -1 back into an empty optional.
    const auto idx = onOffIndexes(mode < 0 ? std::nullopt : std::optional<int>(mode));
    QCOMPARE(idx.has_value(), set);
    if (!set)
        return;
    // QTEST compares with the column of the same name for the current row, so these names must
    // match those given to addColumn.
    QTEST(idx->acc, "acc");
    QTEST(idx->mag, "mag");
    QTEST(idx->light, "light");
    QTEST(idx->temp, "temp");
}

// Effective parameter (user unless "0xFF") followed by the exact-text lookup.
void TestOverviewLogic::comboIndexes_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<Text>("user");
    QTest::addColumn<Text>("factory");
    QTest::addColumn<int>("index");

    // Position 1 in the list, not the 2 inside the brackets: the index counts from zero.
    QTest::newRow("acc rate user 25 Hz") << "s_r_a" << t("[2] 25 Hz") << t("[1] 10 Hz") << 1;
    QTest::newRow("acc rate 0xFF falls back") << "s_r_a" << t("0xFF") << t("[3] 50 Hz") << 2;
    // The factory text would have given 2, so the 0 proves that the user value was kept and then
    // not recognised.
    QTest::newRow("acc rate undefined keeps user") << "s_r_a" << t("undefined") << t("[3] 50 Hz") << 0;
    QTest::newRow("acc rate absent user keeps absent") << "s_r_a" << kAbsent << t("[3] 50 Hz") << 0;
    // The factory's 0xFF becomes the effective value, matches no entry and ends at index 0.
    QTest::newRow("acc rate both 0xFF") << "s_r_a" << t("0xFF") << t("0xFF") << 0;
    // The bracketed number 2 exists for both sensors with different rates, so each lookup compares
    // the full text of its own list.
    QTest::newRow("acc rate mag's 20 Hz is unknown") << "s_r_a" << t("[2] 20 Hz") << kAbsent << 0;
    QTest::newRow("acc range +-16 g") << "r_r_a" << t(u8"[3] \u00b116 g") << kAbsent << 3;
    QTest::newRow("acc range 0xFF with factory +-8 g") << "r_r_a" << t("0xFF") << t(u8"[2] \u00b18 g") << 2;
    QTest::newRow("acc range +-4 g") << "r_r_a" << t(u8"[1] \u00b14 g") << kAbsent << 1;
    QTest::newRow("acc range needs the plus-minus sign") << "r_r_a" << t("[1] +-4 g") << kAbsent << 0;
    QTest::newRow("mag rate 20 Hz") << "s_r_m" << t("[2] 20 Hz") << kAbsent << 1;
    QTest::newRow("mag rate acc's 25 Hz is unknown") << "s_r_m" << t("[2] 25 Hz") << kAbsent << 0;
    QTest::newRow("mag rate 50 Hz") << "s_r_m" << t("[3] 50 Hz") << kAbsent << 2;
    QTest::newRow("mag resolution full") << "r_r_m" << t("[0x55] Full") << kAbsent << 1;
    // Index 0 is also what an unknown text gives, so this row can't show that "Half" was
    // recognised. It does show that the factory's "Full" was not taken.
    QTest::newRow("mag resolution half") << "r_r_m" << t("[0xAA] Half") << t("[0x55] Full") << 0;
    QTest::newRow("mag resolution 0xFF with factory full") << "r_r_m" << t("0xFF") << t("[0x55] Full") << 1;
}

void TestOverviewLogic::comboIndexes()
{
    QFETCH(QString, combo);
    QFETCH(Text, user);
    QFETCH(Text, factory);
    const Text effective = effectiveParameter(user, factory);
    // Stays -1 if a row names a combo missing from the chain below. No row expects -1, so a
    // mistyped name fails.
    int index = -1;
    if (combo == "s_r_a")
        index = accRateIndex(effective);
    else if (combo == "r_r_a")
        index = accRangeIndex(effective);
    else if (combo == "s_r_m")
        index = magRateIndex(effective);
    else if (combo == "r_r_m")
        index = magResolutionIndex(effective);
    QTEST(index, "index");
}

void TestOverviewLogic::fullRegionDaysByRateIndex()
{
    // Days shrink as the rate grows: 1350 at 10 Hz, 1350 * 10 / 25 = 540 at 25 Hz, and 1350 * 10 /
    // 50 = 270 at 50 Hz.
    QCOMPARE(accFullRegionDays(0), 1350.0);
    QCOMPARE(accFullRegionDays(1), 540.0);
    QCOMPARE(accFullRegionDays(2), 270.0);
    QCOMPARE(magFullRegionDays(0), 1350.0);
    // The magnetometer's middle rate is 20 Hz, not 25, hence 675 days.
    QCOMPARE(magFullRegionDays(1), 675.0);
    QCOMPARE(magFullRegionDays(2), 270.0);
    // An index below or above the list counts as index 0, so a combo box with no selection (-1)
    // still gives a number.
    QCOMPARE(accFullRegionDays(-1), 1350.0);
    QCOMPARE(magFullRegionDays(3), 1350.0);
}

// Every field gets a distinct text so a crossed wire shows.
void TestOverviewLogic::planFromSnapshot()
{
    DeviceSnapshot s;
    s.qv_device_tl_id = t("258");
    s.qv_device_prodution_number = t("100234");
    s.qv_device_pcb_type = t("Tolmir Motion V1.2");
    s.qv_time_tl_time_utc = t("01.01.2021 00:00:00");
    s.qv_firmware_version = t("1.2.10");
    s.qv_firmware_date = t("28.11.2021");
    s.qv_firmware_desctiption = t("MOTIONFW");
    s.qv_bootloader_version = t("1.0.3");
    s.qv_bootloader_date = t("05.02.2020");
    s.qv_bootloader_firmware_desctiption = t("BOOTLDR1");
    s.qv_logger_stateactive_standby = t("[0] Standby");
    s.qv_logger_statetemperature = t(u8"22.91\u00b0C");
    s.qv_logger_state_main_voltage = t("3.60 V");
    // The four counts feed acc, mag, light and temp in this order, and the names skip 3. The
    // counts are all different, so swapped fields show in the sector texts.
    s.sensor1 = t("0");
    s.sensor2 = t("3514368");
    s.sensor4 = t("471040");
    s.sensor5 = t("436890");
    s.qv_user_parameter_device_mode = t("0xFF");
    s.qv_factory_parameter_device_mode = t("0x1B");
    s.qv_user_parameter_acc_sample_rate = t("undefined");
    s.qv_factory_parameter_acc_sample_rate = t("[3] 50 Hz");
    s.qv_user_parameter_acc_range_select = t("0xFF");
    s.qv_factory_parameter_acc_range_select = t(u8"[2] \u00b18 g");
    s.qv_user_parameter_mag_sample_rate = t("[2] 20 Hz");
    s.qv_user_parameter_mag_resolution = t("[0x55] Full");

    const OverviewPlan p = planOverview(s);
    QCOMPARE(p.deviceTlId, QString("258"));
    QCOMPARE(p.productionNumber, QString("100234"));
    QCOMPARE(p.pcbType, QString("Tolmir Motion V1.2"));
    QCOMPARE(p.deviceTime, QString("01.01.2021 00:00:00"));
    QCOMPARE(p.firmwareVersion, QString("1.2.10"));
    QCOMPARE(p.firmwareDate, QString("28.11.2021"));
    QCOMPARE(p.firmwareDescription, QString("MOTIONFW"));
    QCOMPARE(p.bootloaderVersion, QString("1.0.3"));
    QCOMPARE(p.bootloaderDate, QString("05.02.2020"));
    QCOMPARE(p.bootloaderDescription, QString("BOOTLDR1"));
    QCOMPARE(p.stateText, QString("[0] Standby"));
    // Checked first because the next line dereferences the optional.
    QVERIFY(p.stateLook);
    QCOMPARE(p.stateLook->styleSheet, QString("background-color: red"));
    QCOMPARE(p.temperature, QString::fromUtf8(u8"22.91\u00b0C"));
    QCOMPARE(p.mainVoltage, QString("3.60 V"));

    QCOMPARE(p.acc.writtenSectorsText, QString("0"));
    QCOMPARE(p.acc.percentText, QString("100.00%"));
    QCOMPARE(p.mag.writtenSectorsText, QString("3514368"));
    QCOMPARE(p.mag.percentText, QString("50.00%"));
    QCOMPARE(p.light.writtenSectorsText, QString("471040"));
    QCOMPARE(p.light.percentText, QString("00.00%"));
    QCOMPARE(p.temp.writtenSectorsText, QString("436890"));
    QCOMPARE(p.temp.percentText, QString("07.25%"));
    // 3514368 is half of 7028736, so the double is exact. The plan keeps the number beside its
    // text.
    QCOMPARE(*p.mag.percentFree, 50.0);

    QVERIFY(p.onOff);
    QCOMPARE(p.onOff->acc, 1);
    QCOMPARE(p.onOff->mag, 1);
    QCOMPARE(p.onOff->light, 1);
    QCOMPARE(p.onOff->temp, 1);
    // The factory's "[3] 50 Hz" would have given 2.
    QCOMPARE(p.accRateIndex, 0);  // "undefined" user value wins over the factory value
    QCOMPARE(p.accRangeIndex, 2); // "0xFF" falls back to the factory value
    QCOMPARE(p.magRateIndex, 1);
    QCOMPARE(p.magResolutionIndex, 1); // Full sits at index 1
}

void TestOverviewLogic::planWithDeviceModeNotConfigured()
{
    DeviceSnapshot s;
    s.qv_user_parameter_device_mode = t("0xFF");
    s.qv_factory_parameter_device_mode = t("0xFF");
    // The user's 0xFF hands over to the factory, whose 0xFF also means not configured, so there is
    // nothing to select.
    QVERIFY(!planOverview(s).onOff);

    s.qv_user_parameter_device_mode = t("0x09");
    const OverviewPlan p = planOverview(s);
    QVERIFY(p.onOff);
    QCOMPARE(p.onOff->acc, 1);
    QCOMPARE(p.onOff->mag, 0);

    // The snapshot is carried on from the step above. An absent user mode is not replaced by the
    // factory's, even though 0x1B would turn all four on.
    s.qv_user_parameter_device_mode.reset(); // logger sent no user mode
    s.qv_factory_parameter_device_mode = t("0x1B");
    QVERIFY(!planOverview(s).onOff);
}

void TestOverviewLogic::planWithAbsentCounts()
{
    DeviceSnapshot s;
    // Only the accelerometer has a count, so one known region must not make the other three look
    // known.
    s.sensor1 = t("64");
    const OverviewPlan p = planOverview(s);
    QVERIFY(p.acc.percentFree);
    QVERIFY(!p.mag.percentFree);
    QVERIFY(!p.light.percentFree);
    QVERIFY(!p.temp.percentFree);
    // Unknown values show as empty text rather than as zero, which would read as a full region.
    QCOMPARE(p.mag.percentText, QString());
    QCOMPARE(p.mag.writtenSectorsText, QString());
    QCOMPARE(p.deviceTlId, QString());
    QVERIFY(!p.stateLook);
}

void TestOverviewLogic::stateColouring()
{
    const auto active = stateLook(t("[1] Active"));
    QVERIFY(active);
    QCOMPARE(active->styleSheet, QString("background-color: green"));
    // The button names the opposite of the present state, since that is what pressing it does.
    QCOMPARE(active->activateButtonText, QString("Deactivate Motion"));
    const auto standby = stateLook(t("[0] Standby"));
    QVERIFY(standby);
    QCOMPARE(standby->styleSheet, QString("background-color: red"));
    QCOMPARE(standby->activateButtonText, QString("Activate Motion"));
    QVERIFY(!stateLook(t("undefined")));
    // The match is exact and depends on case; a text that differs in one letter gets no colour.
    QVERIFY(!stateLook(t("[1] active")));
    QVERIFY(!stateLook(kAbsent));
}

QTEST_APPLESS_MAIN(TestOverviewLogic)
#include "test_overview_logic.moc"
