// The study's units: a study file refused with the message for each kind of
// fault, the memory budget against the overview's, each check before a
// logger goes out failing alone, and the roster.
#include "protocol/memory_map.h"
#include "protocol/record_decoder.h"
#include "sim/sim_logger.h"
#include "study/deployment_checks.h"
#include "study/memory_budget.h"
#include "study/roster.h"
#include "study/study.h"
#include "views/overview_logic.h"
#include "common/locale_runs.h"

#include <QtTest>

using namespace study;

// Runs the study parser, the memory budget, the departure checks and the roster parser under
// QtTest and compares their results and message texts. Two starting points are shared: studyFile()
// builds a valid study file that a row then alters, and fitLogger() describes a logger that passes
// for that study. readOf() turns such a logger into a DeviceSnapshot by way of the simulated
// payload and the record decoder, so the checks work on decoded data. A value changed in either
// starting point shifts the expected texts of the rows built on it. The metatype lets a data
// column hold a list of failures.
Q_DECLARE_METATYPE(QList<study::CheckFailure>)

namespace {

// A good study file with `change` put over it: "key": value pairs replace
// or add, "-key" removes.
QByteArray studyFile(const QMap<QString, QString> &change = {})
{
    // Values are raw JSON text, so a string carries its own quotes. A list keeps the keys in this
    // order, which a QMap would sort.
    QList<QPair<QString, QString>> pairs = {
        {"version", "1"},
        {"name", "\"SLEEP-2027\""},
        {"acc", "\"on\""},
        {"acc-rate", "25"},
        {"acc-range", "4"},
        {"mag", "\"off\""},
        {"light", "\"on\""},
        {"temp", "\"on\""},
        {"days", "14"},
        {"min-battery", "3.70"},
    };
    for (auto it = change.cbegin(); it != change.cend(); ++it) {
        // Only a leading '-' means removal; the dash inside "acc-rate" does not. The value of a
        // removal is ignored, hence the "" in the rows.
        const bool remove = it.key().startsWith('-');
        const QString key = remove ? it.key().mid(1) : it.key();
        bool found = false;
        for (int i = 0; i < pairs.size(); ++i)
            if (pairs[i].first == key) {
                found = true;
                if (remove)
                    pairs.removeAt(i);
                else
                    pairs[i].second = it.value();
                break;
            }
        // New keys go to the end. Removing a key that is not there changes nothing.
        if (!found && !remove)
            pairs << qMakePair(key, it.value());
    }
    QStringList lines;
    for (const auto &p : pairs)
        lines << QStringLiteral("  \"%1\": %2").arg(p.first, p.second);
    // join() puts commas only between the lines; a comma after the last pair would not be valid
    // JSON.
    return ("{\n" + lines.join(",\n") + "\n}\n").toUtf8();
}

// Stops the whole run if the good file is refused, since load.study would then be empty and must
// not be dereferenced. Callers get their own copy and may alter it.
Study sleepStudy()
{
    const StudyLoad load = parseStudy(studyFile(), "s.json");
    if (!load.study)
        qFatal("the good study file is refused: %s", qPrintable(load.error));
    return *load.study;
}

// The configuration read of a simulated logger.
DeviceSnapshot readOf(const sim::SimConfig &config)
{
    DeviceSnapshot s;
    // Goes through the bytes a logger would send, so the raw codes in the SimConfig are decoded on
    // the way, as in a real read.
    records::chop_input(sim::SimLogger(config).configurationPayload(), s);
    return s;
}

// A logger that suits the sleep study: charged, empty, set to its settings.
sim::SimConfig fitLogger()
{
    sim::SimConfig c;
    // Counted in steps of 20 mV: 195 * 20 = 3900 mV, above the 3700 mV the good study asks for.
    c.mainVoltage = 195; // 3.90 V
    // One count per sensor region. Index 0 is acc and index 3 is light, as the memory tests below
    // rely on.
    c.blockCounts = {0, 0, 0, 0, 0};
    // One bit per sensor: 0x19 is bits 0, 3 and 4. Bit 1 is mag, so 0x1B is the same set with mag
    // on, and 0x18 is the set without acc.
    c.userDeviceMode = 0x19; // acc, light, temp
    // The logger's rate codes start at 1 (1, 2, 3 for 10, 25, 50 Hz), while Settings::accRate is
    // an index from 0. Code 2 here is therefore index 1 there.
    c.userAccRate = 2;       // 25 Hz
    // Unlike the rate, the range code equals the index in Settings: 0, 1, 2, 3 for 2, 4, 8, 16 g.
    c.userAccRange = 1;      // 4 g
    return c;
}

} // namespace

// QtTest runs each private slot as a test and feeds it the rows of the slot of the same name
// ending in _data. initTestCase() runs once before them all, so its locale holds for every test.
class TestStudy : public QObject {
    Q_OBJECT

private slots:
    // Every figure and message is the same whatever the user's locale.
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("ar_EG"))); }

    // Most rows make one change to the good file, so that the expected message can come from that
    // change alone.
    void aBadStudyFileIsRefusedSayingWhy_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        using M = QMap<QString, QString>;
        // The unknown-key message lists the keys in this order, so a key added to the study format
        // has to be added here too.
        const QString keys = "version, name, acc, acc-rate, acc-range, mag, mag-rate, mag-resolution, light, temp, "
                             "days, min-battery, firmware, clock-tolerance";
        QTest::newRow("cut short") << QByteArray("{\n  \"version\": 1,\n  \"name\": ")
                                   << "s.json: line 3: not JSON (unterminated object)";
        QTest::newRow("no object") << QByteArray("[1, 2]") << "s.json: not a study file: it holds no JSON object { ... }";
        // Blanks alone are no JSON either; the expected text shows that the size is judged first.
        QTest::newRow("too big") << QByteArray(70000, ' ')
                                 << "s.json: not a study file: 70000 bytes, a study file is at most 65536";
        QTest::newRow("no version") << studyFile(M{{"-version", ""}})
                                    << "s.json: version: missing; this tolmir reads study files of version 1";
        QTest::newRow("newer version") << studyFile(M{{"version", "2"}})
                                       << "s.json: version: 2 is not a version this tolmir reads (1)";
        // A version must be a JSON number. Rates and ranges are more lenient and also take their
        // word as text, see aGoodStudyFileIsRead().
        QTest::newRow("version as text") << studyFile(M{{"version", "\"1\""}})
                                         << "s.json: version: \"1\" is not a version this tolmir reads (1)";
        // The good acc-rate stays in the file, so nothing is missing and the misspelt key is the
        // only fault.
        QTest::newRow("unknown key") << studyFile(M{{"acc_rate", "25"}})
                                     << "s.json: unknown key \"acc_rate\" (a study file has " + keys + ")";
        QTest::newRow("key given twice") << QByteArray("{\"version\": 1, \"acc-rate\": 25, \"x\": {\"acc-rate\": 1}, "
                                                       "\"acc\\u002drate\": 50}")
                                         << "s.json: acc-rate: given twice; say it once";
        QTest::newRow("rate not in the list") << studyFile(M{{"acc-rate", "30"}})
                                              << "s.json: acc-rate: 30 is not one of 10, 25, 50";
        QTest::newRow("rate a word") << studyFile(M{{"acc-rate", "\"fast\""}})
                                     << "s.json: acc-rate: \"fast\" is not one of 10, 25, 50";
        QTest::newRow("rate null") << studyFile(M{{"acc-rate", "null"}})
                                   << "s.json: acc-rate: null is not one of 10, 25, 50";
        // true and false are accepted for on and off, the numbers 1 and 0 are not.
        QTest::newRow("on/off a number") << studyFile(M{{"acc", "1"}}) << "s.json: acc: 1 is not one of off, on";
        // A sensor that stays off must still be named; leaving it out does not mean off.
        QTest::newRow("sensor not said") << studyFile(M{{"-mag", ""}}) << "s.json: mag: missing (on or off)";
        // Rate and range are required only while their sensor is on: the good file has mag off and
        // gives no mag-rate.
        QTest::newRow("on without its range")
            << studyFile(M{{"-acc-range", ""}})
            << "s.json: acc-range: missing: acc is on, so the study must say its range (one of 2, 4, 8, 16)";
        // mag-rate is given here so that the resolution is the only gap left.
        QTest::newRow("mag on without its resolution")
            << studyFile(M{{"mag", "\"on\""}, {"mag-rate", "20"}})
            << "s.json: mag-resolution: missing: mag is on, so the study must say its resolution (one of half, full)";
        // mag is off in the good file already, so three changes turn off all four. The leftover
        // acc-rate and acc-range are not what is refused.
        QTest::newRow("every sensor off")
            << studyFile(M{{"acc", "\"off\""}, {"light", "\"off\""}, {"temp", "\"off\""}})
            << "s.json: acc, mag, light, temp: every sensor is off; a study records at least one";
        QTest::newRow("no days") << studyFile(M{{"-days", ""}})
                                 << "s.json: days: missing (the planned days of recording, a whole number of days from 1 to 3650)";
        QTest::newRow("no day") << studyFile(M{{"days", "0"}})
                                << "s.json: days: 0 is not a whole number of days from 1 to 3650";
        QTest::newRow("half a day") << studyFile(M{{"days", "14.5"}})
                                    << "s.json: days: 14.5 is not a whole number of days from 1 to 3650";
        // Far outside the range of an int, so the limits have to be tested before the value is
        // converted to one.
        QTest::newRow("days beyond any number") << studyFile(M{{"days", "1e300"}})
                                                << "s.json: days: 1e+300 is not a whole number of days from 1 to 3650";
        QTest::newRow("days as text") << studyFile(M{{"days", "\"14\""}})
                                      << "s.json: days: \"14\" is not a whole number of days from 1 to 3650";
        // 600 passes the limits of 1 to 3650 and fails against the memory instead: acc at 25 Hz
        // fills an empty region in 540 days, so no logger could finish the study.
        QTest::newRow("more days than an empty memory")
            << studyFile(M{{"days", "600"}})
            << "s.json: days: even an empty memory lasts only 540.0 days at these rates, the study plans 600";
        QTest::newRow("no battery")
            << studyFile(M{{"-min-battery", ""}})
            << "s.json: min-battery: missing (the lowest battery a logger may go out with, volts from 0.01 to 5.10, e.g. 3.70)";
        QTest::newRow("battery in millivolts") << studyFile(M{{"min-battery", "3700"}})
                                               << "s.json: min-battery: 3700 is not volts from 0.01 to 5.10, e.g. 3.70";
        QTest::newRow("firmware not a list")
            << studyFile(M{{"firmware", "\"1.4.2\""}})
            << "s.json: firmware: \"1.4.2\" is not a list of versions as tolmir info shows them, e.g. [\"1.4.2\"]";
        // An absent key allows any firmware, and Study::firmware is then empty. An empty list in
        // the file would look the same once read, so it is refused here.
        QTest::newRow("firmware none")
            << studyFile(M{{"firmware", "[]"}})
            << "s.json: firmware: an empty list allows no logger; leave the key out to allow any firmware";
        // The first entry is valid; the message names the entry at fault, which has two parts
        // where three are needed.
        QTest::newRow("firmware not a version")
            << studyFile(M{{"firmware", "[\"1.2.10\", \"1.4\"]"}})
            << "s.json: firmware: \"1.4\" is not a version (a list of versions as tolmir info shows them, e.g. [\"1.4.2\"])";
        QTest::newRow("tolerance none") << studyFile(M{{"clock-tolerance", "0"}})
                                        << "s.json: clock-tolerance: 0 is not a whole number of seconds from 1 to 3600";
        QTest::newRow("no name") << studyFile(M{{"-name", ""}})
                                 << "s.json: name: missing (1 to 64 letters, digits, spaces, '-', '_' or '.', "
                                    "not beginning or ending with a space or '.')";
        QTest::newRow("name a path") << studyFile(M{{"name", "\"../x\""}})
                                     << "s.json: name: \"../x\" is not a study name (1 to 64 letters, digits, spaces, "
                                        "'-', '_' or '.', not beginning or ending with a space or '.')";
        // Every character is allowed by the name rule, so this needs a rule of its own: Windows
        // reserves NUL even with an extension after it.
        QTest::newRow("name of a device") << studyFile(M{{"name", "\"nul.x\""}})
                                          << "s.json: name: \"nul.x\" is a name Windows keeps for a device; choose another";
        QTest::newRow("name a number") << studyFile(M{{"name", "5"}})
                                       << "s.json: name: 5 is not a study name (1 to 64 letters, digits, spaces, "
                                          "'-', '_' or '.', not beginning or ending with a space or '.')";
    }
    void aBadStudyFileIsRefusedSayingWhy()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        const StudyLoad load = parseStudy(file, "s.json");
        QVERIFY(!load.study);
        QCOMPARE(load.error, error);
    }

    void aGoodStudyFileIsRead()
    {
        const Study s = sleepStudy();
        QCOMPARE(s.name, QString("SLEEP-2027"));
        QVERIFY(s.settings.acc && !s.settings.mag && s.settings.light && s.settings.temp);
        // Settings hold indexes, not units: 1 is the second of 10, 25, 50 Hz, and for the range
        // the second of 2, 4, 8, 16 g.
        QCOMPARE(s.settings.accRate, std::optional<int>(1));
        QCOMPARE(s.settings.accRange, std::optional<int>(1));
        QCOMPARE(s.days, 14);
        // Volts are kept as whole millivolts, so 3.70 compares exactly.
        QCOMPARE(s.minBatteryMillivolts, 3700);
        QVERIFY(s.firmware.isEmpty());
        QCOMPARE(s.clockToleranceSeconds, DEFAULT_CLOCK_TOLERANCE_S);
        // The summary leaves out the sensor that is off, the unrestricted firmware and the default
        // clock tolerance. Its digits must stay 0 to 9 under the Arabic locale set in
        // initTestCase().
        QCOMPARE(studySummary(s), QString::fromUtf8("acc 25 Hz \u00b14 g, light, temp; 14 days; battery \u2265 3.70 V"));
        // The words as text and true/false for on/off mean the same.
        const StudyLoad spelled =
            parseStudy(studyFile({{"acc", "true"}, {"acc-rate", "\"25\""}, {"acc-range", "\"4\""}}), "s.json");
        QVERIFY2(spelled.study, qPrintable(spelled.error));
        QVERIFY(spelled.study->settings == s.settings);
    }

    // The example in the documentation is a study this program reads.
    void theDocumentedExampleIsAStudy()
    {
        // STUDY_EXAMPLE must expand to a quoted path for QStringLiteral to accept it. The example
        // has to keep the good study's settings and these two firmware versions.
        const StudyLoad load = loadStudy(QStringLiteral(STUDY_EXAMPLE));
        QVERIFY2(load.study, qPrintable(load.error));
        QVERIFY(load.study->settings == sleepStudy().settings);
        QCOMPARE(load.study->firmware, (QStringList{"1.2.10", "1.4.2"}));
    }

    // What is written is read back the same, with every optional part.
    void aStudyRoundTrips()
    {
        Study s = sleepStudy();
        // A sensor that is on needs its rate and resolution in the file, so all three are set
        // together or the text would be refused on reading back.
        s.settings.mag = true;
        s.settings.magRate = 1;
        s.settings.magResolution = 0;
        s.firmware = QStringList{"1.2.10", "1.4.2"};
        s.clockToleranceSeconds = 5;
        // Has a space, an underscore, a dot and digits, all inside the name, where the rule allows
        // them.
        s.name = "Site B_2027.v2";
        const StudyLoad back = parseStudy(studyJson(s), "s.json");
        QVERIFY2(back.study, qPrintable(back.error + "\n" + studyJson(s)));
        QVERIFY(back.study->settings == s.settings);
        QCOMPARE(back.study->name, s.name);
        QCOMPARE(back.study->days, s.days);
        QCOMPARE(back.study->minBatteryMillivolts, s.minBatteryMillivolts);
        QCOMPARE(back.study->firmware, s.firmware);
        QCOMPARE(back.study->clockToleranceSeconds, 5);
    }

    // The days a memory lasts are the overview's days of the region that
    // fills first.
    void memoryDaysAreTheOverviewsDays()
    {
        // With a single sensor on and nothing recorded, its region is the one that fills first, so
        // the result must equal the full-region figure for each rate index.
        for (int rate = 0; rate < 3; ++rate) {
            Settings acc;
            acc.acc = true;
            acc.accRate = rate;
            acc.accRange = 0;
            QCOMPARE(*memoryDays(acc, emptyMemory()), overview::accFullRegionDays(rate));
            Settings mag;
            mag.mag = true;
            mag.magRate = rate;
            mag.magResolution = 1;
            QCOMPARE(*memoryDays(mag, emptyMemory()), overview::magFullRegionDays(rate));
        }
        // A logger with data: each sensor's days as the window's days fields show them.
        sim::SimConfig c;
        // 150000 acc blocks of 32 sectors take 4800000 of 7028736 sectors, which leaves 31.7 %
        // free.
        c.blockCounts = {150000, 0, 0, 47100, 3};
        c.userDeviceMode = 0x19;
        // Code 3 is 50 Hz, the same rate as index 2 in accOnly below. The two must agree, because
        // the overview takes its rate from the logger and memoryDays() takes it from the settings.
        c.userAccRate = 3;
        const DeviceSnapshot s = readOf(c);
        const overview::OverviewPlan plan = overview::planOverview(s);
        Settings accOnly;
        accOnly.acc = true;
        accOnly.accRate = 2;
        accOnly.accRange = 1;
        // Compared as text, since that is the form in which the overview gives its days.
        QCOMPARE(overview::formatDays(*memoryDays(accOnly, freeMemory(s))),
                 *overview::daysText(plan.acc.percentFree, overview::accFullRegionDays(plan.accRateIndex)));
        // Light has no rate to set, so turning it on is enough.
        Settings lightOnly;
        lightOnly.light = true;
        QCOMPARE(overview::formatDays(*memoryDays(lightOnly, freeMemory(s))),
                 *overview::daysText(plan.light.percentFree, overview::kLightFullRegionDays));
        // Together the one that fills first: light at 80 % free lasts 1086.4 days, acc less.
        Settings both = accOnly;
        both.light = true;
        QCOMPARE(*memoryDays(both, freeMemory(s)), *memoryDays(accOnly, freeMemory(s)));
        // A count the logger did not send leaves the figure unknown.
        FreeMemory unknown = freeMemory(s);
        // Only the sensors that are on need a count: with acc on the days are unknown, while light
        // alone still gets its figure.
        unknown.acc.reset();
        QVERIFY(!memoryDays(both, unknown));
        QVERIFY(memoryDays(lightOnly, unknown));

        // Cut to one decimal, not rounded, so the figure does not promise more days than there
        // are: 9.58 gives 9.5, where rounding would give 9.6.
        QCOMPARE(daysFigure(9.58), QString("9.5"));
        QCOMPARE(daysFigure(9.5), QString("9.5"));
        QCOMPARE(daysFigure(270.0), QString("270.0"));
    }

    // Each check fails alone, on facts of the read, with what to do.
    void eachCheckFailsAlone_data()
    {
        QTest::addColumn<int>("volts20mV");
        QTest::addColumn<QString>("firmware"); // allowed by the study, empty: any
        // The rows write 0u because a plain 0 is an int, and QtTest aborts on a value whose type
        // differs from its column's.
        QTest::addColumn<quint32>("accBlocks");
        QTest::addColumn<bool>("erased"); // the memory as it goes out
        QTest::addColumn<QList<CheckFailure>>("failures");
        // The simulated logger reports firmware 1.2.10, so a study that allows just this version
        // lets it pass.
        QTest::newRow("fit") << 195 << "1.2.10" << 0u << false << QList<CheckFailure>{};
        // 170 * 20 mV = 3400 mV, 300 mV short.
        QTest::newRow("battery low") << 170 << "" << 0u << false
                                     << QList<CheckFailure>{{Check::Battery, "battery 3.40 V, the study needs 3.70 V: charge it"}};
        // 185 * 20 mV = 3700 mV, exactly the minimum: the limit itself is good enough.
        QTest::newRow("battery just enough") << 185 << "" << 0u << false << QList<CheckFailure>{};
        QTest::newRow("firmware not allowed")
            << 195 << "1.4.2" << 0u << false
            << QList<CheckFailure>{{Check::Firmware, "firmware 1.2.10, the study allows 1.4.2: update the firmware or use another logger"}};
        // 215763 blocks of 32 sectors leave 124320 of 7028736 sectors: 1.77 % of 540 days at 25 Hz.
        QTest::newRow("memory full of data")
            << 195 << "" << 215763u << false
            << QList<CheckFailure>{{Check::Memory, "the memory lasts 9.5 days at these rates, the study plans 14: erase it"}};
        // The same recorded data no longer counts when the memory is erased before departure; the
        // days are then those of an empty memory, 540 against 14 planned.
        QTest::newRow("memory full of data, erased first") << 195 << "" << 215763u << true << QList<CheckFailure>{};
    }
    void eachCheckFailsAlone()
    {
        QFETCH(int, volts20mV);
        QFETCH(QString, firmware);
        QFETCH(quint32, accBlocks);
        QFETCH(bool, erased);
        QFETCH(QList<CheckFailure>, failures);
        Study s = sleepStudy();
        // An empty cell must leave the list empty, which allows any firmware; a list holding one
        // empty string would allow no real version.
        if (!firmware.isEmpty())
            s.firmware = QStringList{firmware};
        sim::SimConfig c = fitLogger();
        c.mainVoltage = quint8(volts20mV);
        c.blockCounts[0] = accBlocks;
        const QList<CheckFailure> got =
            checkBeforeDeparture(s, readOf(c), erased ? MemoryAtDeparture::Erased : MemoryAtDeparture::AsIs);
        // QCOMPARE leaves the test when it fails, so the loop below indexes both lists only when
        // they are equally long.
        QCOMPARE(got.size(), failures.size());
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].text, failures[i].text);
            QVERIFY(got[i].check == failures[i].check);
        }
    }

    // A read that lacks a fact fails its check rather than passing it.
    void aFactNotReadFailsItsCheck()
    {
        const Study s = sleepStudy();
        DeviceSnapshot nothing;
        QCOMPARE(checkBattery(s, nothing)->check, Check::Battery);
        QCOMPARE(checkMemory(s, nothing, MemoryAtDeparture::AsIs)->check, Check::Memory);
        // An erased memory is known to be empty, so this check needs no count from the logger.
        QVERIFY(!checkMemory(s, nothing, MemoryAtDeparture::Erased));
        // The good study allows any firmware, so a version must be named before an unread one can
        // fail.
        Study pinned = s;
        pinned.firmware = QStringList{"1.2.10"};
        QCOMPARE(checkFirmware(pinned, nothing)->check, Check::Firmware);
    }

    void settingsReadBack_data()
    {
        // The numbers are the logger's raw codes, not the indexes of Settings. 0xFF stands for a
        // parameter the user has not set.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("accRate");
        QTest::addColumn<int>("accRange");
        QTest::addColumn<int>("magRate");
        QTest::addColumn<QString>("failure"); // empty: taken
        QTest::newRow("taken") << 0x19 << 2 << 1 << 0xFF << "";
        // The magnetometer is off: its rate does not count.
        QTest::newRow("an off sensor's rate differs") << 0x19 << 2 << 1 << 3 << "";
        // Rate code 1 is 10 Hz, index 0 in Settings, where the study asks for index 1.
        QTest::newRow("rate not taken") << 0x19 << 1 << 1 << 0xFF
                                        << "the logger did not take the settings (acc-rate 25 asked, 10 read back)";
        // 0x1B is 0x19 with bit 1, the magnetometer, added. A sensor that records without being
        // asked for is a failure too.
        QTest::newRow("sensor left on") << 0x1B << 2 << 1 << 0xFF
                                        << "the logger did not take the settings (mag off asked, on read back)";
        // 0x18 lacks bit 0, acc, and range code 3 is 16 g. All differences go into one failure,
        // parted by semicolons.
        QTest::newRow("two not taken") << 0x18 << 2 << 3 << 0xFF
                                       << "the logger did not take the settings (acc on asked, off read back; "
                                          "acc-range 4 asked, 16 read back)";
        // Rate codes 1 to 3 have a word; any other is shown as the raw byte in hex.
        QTest::newRow("a rate with no word") << 0x19 << 7 << 1 << 0xFF
                                             << "the logger did not take the settings (acc-rate 25 asked, 0x07 read back)";
        // Not set by the user: the factory's values apply (acc 25 Hz, 4 g, mode 0x1B).
        QTest::newRow("user parameters not set") << 0xFF << 0xFF << 0xFF << 0xFF
                                                 << "the logger did not take the settings (mag off asked, on read back)";
    }
    void settingsReadBack()
    {
        QFETCH(int, mode);
        QFETCH(int, accRate);
        QFETCH(int, accRange);
        QFETCH(int, magRate);
        QFETCH(QString, failure);
        sim::SimConfig c = fitLogger();
        c.userDeviceMode = quint8(mode);
        c.userAccRate = quint8(accRate);
        c.userAccRange = quint8(accRange);
        c.userMagRate = quint8(magRate);
        const std::optional<CheckFailure> got = checkSettingsTaken(sleepStudy(), readOf(c));
        // A null QString compares equal to an empty one, so a check that passes matches the rows
        // with an empty failure.
        QCOMPARE(got ? got->text : QString(), failure);
        if (got)
            QCOMPARE(got->check, Check::Settings);
    }

    void clockWithinTolerance()
    {
        Study s = sleepStudy();
        QVERIFY(!checkClock(s, qint64(0)));
        // The sign does not matter and the limit is included: 2 s behind or ahead is still within
        // the default tolerance of 2 s.
        QVERIFY(!checkClock(s, qint64(-2)));
        QCOMPARE(checkClock(s, qint64(3))->text, QString("the clock is 3 s from the PC's, the study allows 2 s: set it again"));
        // A clock that was not read counts as a failure, not as a difference of 0.
        QCOMPARE(checkClock(s, std::nullopt)->check, Check::Clock);
        s.clockToleranceSeconds = 60;
        QVERIFY(!checkClock(s, qint64(-59)));
    }

    // A logger set up by hand gives a study's settings; the same logger
    // then holds them.
    void settingsOfALoggerMakeAStudyItHolds()
    {
        sim::SimConfig c = fitLogger();
        // 0x1B turns on all four sensors, so settingsOf() has to find a word for the mag rate and
        // resolution as well.
        c.userDeviceMode = 0x1B;
        c.userMagRate = 3;
        // The resolution is a code of its own and not an index: 0xAA is read as "half".
        c.userMagResolution = 0xAA;
        QString why;
        const std::optional<Settings> got = settingsOf(readOf(c), &why);
        QVERIFY2(got, qPrintable(why));
        QVERIFY(got->acc && got->mag && got->light && got->temp);
        QCOMPARE(settingWord(*got, "acc-rate"), QString("25"));
        QCOMPARE(settingWord(*got, "mag-rate"), QString("50"));
        QCOMPARE(settingWord(*got, "mag-resolution"), QString("half"));
        Study s = sleepStudy();
        s.settings = *got;
        QVERIFY(!checkSettingsTaken(s, readOf(c)));
        // A code with no word cannot be put into a study file, so no settings come back and `why`
        // names the raw byte.
        c.userAccRate = 9;
        QVERIFY(!settingsOf(readOf(c), &why));
        QCOMPARE(why, QString("the logger holds acc-rate 0x09, which is not one of 10, 25, 50"));
    }

    void roster_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("error"); // empty: read
        QTest::addColumn<QString>("id");    // looked up
        QTest::addColumn<QString>("label"); // found, or empty for a miss
        QTest::addColumn<QStringList>("extra");
        // The columns count by place: ID first, label second, and whatever follows goes to
        // `extra`. The header's wording differs between the rows and does not matter.
        QTest::newRow("hit") << QByteArray("logger,label,site\n4711,P-017,Ward 3\n4712,P-018,Ward 4\n") << ""
                             << "4712"
                             << "P-018" << QStringList{"Ward 4"};
        QTest::newRow("miss") << QByteArray("logger,label\n4711,P-017\n") << ""
                              << "4713"
                              << "" << QStringList{};
        // IDs compare as numbers, so 004711 is found as 4711. Inside quotes a comma belongs to the
        // text and a doubled quote stands for one. The hex escape ends at BF only because 'I' is
        // no hex digit; a header beginning with A to F would be swallowed by it.
        QTest::newRow("leading zeros, quotes, CRLF, BOM, blank lines")
            << QByteArray("\xEF\xBB\xBFID,Label,Note\r\n\r\n004711,\"P-017\",\"bed 2, \"\"left\"\"\"\r\n") << ""
            << "4711"
            << "P-017" << QStringList{"bed 2, \"left\""};
        QTest::newRow("semicolons") << QByteArray("ID;Label\n4711;P-017\n") << ""
                                    << "4711"
                                    << "P-017" << QStringList{};
        QTest::newRow("duplicate") << QByteArray("ID,Label\n4711,P-017\n4712,P-018\n04711,P-019\n")
                                   << "r.csv: line 4: logger 4711 is on the roster already (line 2)"
                                   << ""
                                   << ""
                                   << QStringList{};
        QTest::newRow("ID not a number")
            << QByteArray("ID,Label\n4711,P-017\nP-018,4712\n")
            << "r.csv: line 3: logger ID \"P-018\" is not a number (a logger ID as tolmir info shows it)"
            << ""
            << ""
            << QStringList{};
        // 4294967296 is 2^32, one more than the largest unsigned 32-bit number.
        QTest::newRow("ID beyond 32 bits")
            << QByteArray("ID,Label\n4294967296,P-017\n")
            << "r.csv: line 2: logger ID \"4294967296\" is not a number (a logger ID as tolmir info shows it)"
            << ""
            << "" << QStringList{};
        QTest::newRow("no label") << QByteArray("ID,Label\n4711\n")
                                  << "r.csv: line 2: logger 4711 has no label in the second column"
                                  << ""
                                  << ""
                                  << QStringList{};
        // The open field runs on over the line end to the end of the text; the message names the
        // line where the quote was opened.
        QTest::newRow("quote left open") << QByteArray("ID,Label\n4711,\"P-017\n4712,P-018\n")
                                         << "r.csv: line 2: a field in double quotes is not closed"
                                         << ""
                                         << ""
                                         << QStringList{};
        QTest::newRow("empty") << QByteArray("") << "r.csv: empty: a roster has a header row, then a row per logger (ID, label, ...)"
                               << ""
                               << "" << QStringList{};
    }
    void roster()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QString, error);
        QFETCH(QString, id);
        QFETCH(QString, label);
        QFETCH(QStringList, extra);
        const RosterLoad load = parseRoster(csv, "r.csv");
        QCOMPARE(load.error, error);
        // A roster is there exactly when there is no error, so a faulty row refuses the whole text
        // and no partial roster is returned.
        QCOMPARE(bool(load.roster), error.isEmpty());
        // The rows that expect an error end here, with nothing to look up.
        if (!load.roster)
            return;
        // find() gives a null pointer for an ID that is not on the roster, which the next line
        // turns into the empty label of the miss row.
        const RosterEntry *entry = load.roster->find(id);
        QCOMPARE(entry ? entry->label : QString(), label);
        if (entry)
            QCOMPARE(entry->extra, extra);
    }
};

// Runs without a GUI application, so no display is needed. The .moc include below is required
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestStudy)
#include "test_study.moc"
