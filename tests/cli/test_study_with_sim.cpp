// tolmir's study commands as a technician runs them: a study file made,
// shown and refused, loggers checked against it (only the configuration
// read goes to them), and a logger set up by hand saved as a study.
#include "sim/pty_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Upper limit for one run of tolmir. A run that exceeds it is killed, so a hung command fails its
// own test instead of blocking the suite.
constexpr int PROCESS_TIMEOUT_MS = 60000;
// Must match the text toLogLine() gives for a configuration read, spacing included, because
// onlyReads() searches for it as a plain substring.
const QString READ_HS = QStringLiteral("hs   65 00 00 00 00 04 00");

// The -1 stands for "did not end normally". The tests expect 0, 1, 2 or 3, so a crashed or killed
// run cannot pass for a wanted exit status.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the real executable to its end and collects what it wrote. The paths in extraPorts travel
// through the environment, which is how the simulated loggers join the ports of a "--port all"
// run; a test that names its port in args leaves the list empty.
Run tolmir(const QStringList &args, const QStringList &extraPorts = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child starts from a copy of the tester's own environment, so a value set in that shell
    // would otherwise reach tolmir and could change the result.
    env.remove("TOLMIR_PORTS_LIKE");
    // The paths are joined with a colon, so a device path must not contain one.
    if (!extraPorts.isEmpty())
        env.insert("TOLMIR_EXTRA_PORTS", extraPorts.join(':'));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TOLMIR_EXE), args);
    // Standard input ends at once: a command that tried to read an answer would get end of file
    // instead of waiting for a person.
    p.closeWriteChannel();
    Run r;
    // After kill() the second wait lets the process really end, so its exit status is settled and
    // the QProcess is not destroyed while the child still runs.
    if (!p.waitForFinished(PROCESS_TIMEOUT_MS)) {
        qWarning("tolmir did not finish");
        p.kill();
        p.waitForFinished();
    }
    // exitCode() means something only after a normal exit. A crash, or the kill above, is reported
    // as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The caller must hold the returned server while tolmir runs, since the simulated logger goes away
// with it. A failed start ends the whole test program through qFatal, because QVERIFY returns
// without a value and so cannot be used in a function that returns one.
std::unique_ptr<sim::PtyServer> startLogger(const sim::SimConfig &config)
{
    auto server = std::make_unique<sim::PtyServer>(config);
    if (!server->start())
        qFatal("simulated logger: %s", qPrintable(server->errorString()));
    return server;
}

// A logger fit for the sleep study below: 3.90 V, firmware 1.2.10, empty.
sim::SimConfig fitLogger(quint32 id)
{
    // The tests start from this configuration and change only the fields their case is about, so a
    // failed check can be traced to that change.
    sim::SimConfig c;
    c.loggerId = id;
    // The voltage is held in steps of 20 mV: 195 x 0.02 V = 3.90 V, above the study's 3.70 V. The
    // tests for a low battery use 170, which is 3.40 V.
    c.mainVoltage = 195;
    // One count per kind of data. Index 0 holds the acc blocks and index 3 is sim::Light, so {0,
    // 0, 0, 3, 0} further down means three light blocks.
    c.blockCounts = {0, 0, 0, 0, 0};
    return c;
}

// The frames the simulated logger has received so far, as log text. The tests both check these
// lines and print them when a check fails.
QStringList frameLines(const sim::PtyServer &server)
{
    QStringList lines;
    for (const sim::SimFrame &f : server.frames())
        lines << f.toLogLine();
    return lines;
}

// Only configuration reads reached the logger: nothing was changed.
bool onlyReads(const sim::PtyServer &server)
{
    // Only lines that begin with "hs " are judged; other lines in the log are left out of the
    // comparison.
    const QStringList lines = frameLines(server).filter(QRegularExpression("^hs "));
    // The test for an empty list matters: with no frames at all 0 == 0 would hold, and a logger
    // that tolmir never reached would count as correctly read.
    return !lines.isEmpty() && lines.filter(READ_HS).size() == lines.size();
}

// Message for a failed check. The two outputs go into one arg() call, which fills both places in a
// single pass; with chained calls a "%3" inside tolmir's own output would be replaced too.
QString text(const Run &r) { return QString("exit %1\n%2%3").arg(r.exitCode).arg(r.out, r.err); }

} // namespace

// The slots share one temporary folder and the study file that initTestCase() writes there. Each
// test starts its own simulated loggers and uses file names of its own, so the tests do not depend
// on their order as long as none of them changes the shared study.
class TestStudyWithSim : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Path of the shared study. Its values (14 days, 3.70 V, firmware 1.2.10 or 1.4.2, 5 s) appear
    // again in the expected texts of later tests, so a change to it means changing those texts as
    // well.
    QString sleepStudy_;

private slots:
    // Qt Test calls this before any other slot and skips the rest if it fails, so the other tests
    // may rely on the study file being there.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        sleepStudy_ = dir_.filePath("sleep.json");
        // --mag is left out on purpose of the full list: newThenShow() expects "mag: off", which
        // shows that a sensor not mentioned is off.
        const Run r = tolmir({"study", "new", sleepStudy_, "--name", "SLEEP-2027", "--days", "14", "--min-battery",
                              "3.70", "--acc", "on", "--acc-rate", "25", "--acc-range", "4", "--light", "on", "--temp",
                              "on", "--firmware", "1.2.10,1.4.2", "--clock-tolerance", "5"});
        QVERIFY2(r.exitCode == 0, qPrintable(text(r)));
        // Standard output holds the path and nothing else, so a script can take it as it is.
        QCOMPARE(r.out.trimmed(), QDir::toNativeSeparators(sleepStudy_));
    }

    // What study new wrote, study show reads back: every value and the days
    // an empty memory lasts at 25 Hz.
    void newThenShow()
    {
        const Run r = tolmir({"study", "show", sleepStudy_});
        QVERIFY2(r.exitCode == 0, qPrintable(text(r)));
        // The whole output is compared, so a changed word, order or space fails here. 540.0 days
        // belongs to acc at 25 Hz; other tests expect half of it, 270.0, at 50 Hz.
        QCOMPARE(r.out, QString::fromUtf8("Study: SLEEP-2027\n"
                                          "Settings: acc 25 Hz \u00b14 g, light, temp\n"
                                          "  acc: on\n  acc-rate: 25\n  acc-range: 4\n  mag: off\n  light: on\n  temp: on\n"
                                          "Planned days: 14\n"
                                          "Lowest battery: 3.70 V\n"
                                          "Firmware: 1.2.10, 1.4.2\n"
                                          "Clock tolerance: 5 s\n"
                                          "An empty memory lasts: 540.0 days at these settings\n"));
    }

    // A study that cannot be is refused before any file is written.
    void studyNewRefuses_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        // Valid except that no sensor is on; a row adds what it needs. Rows about the name, days
        // or battery spell out their options instead, because a second --name would be refused for
        // being there twice and hide the fault under test.
        const QStringList base{"--name", "S1", "--days", "14", "--min-battery", "3.7"};
        QTest::newRow("no name") << QStringList{"--days", "14", "--min-battery", "3.7", "--light", "on"} << 2
                                 << "tolmir: a study needs --name (see tolmir study new --help)";
        // At 50 Hz an empty memory lasts 270.0 days, so a plan of 300 can never be met, whatever
        // logger is used.
        QTest::newRow("more days than an empty memory")
            << QStringList{"--name", "S1", "--days", "300", "--min-battery", "3.7", "--acc", "on", "--acc-rate", "50",
                           "--acc-range", "2"}
            << 2
            << "tolmir: --days: even an empty memory lasts only 270.0 days at these rates, the study plans 300 "
               "(see tolmir study new --help)";
        QTest::newRow("on without its rate")
            << base + QStringList{"--acc", "on", "--acc-range", "2"} << 2
            << "tolmir: --acc-rate: missing: acc is on, so the study must say its rate (one of 10, 25, 50) "
               "(see tolmir study new --help)";
        // Acc is not switched on here, only light. The rate is still checked, so a wrong value is
        // not silently dropped because its sensor is off.
        QTest::newRow("a rate not in the list") << base + QStringList{"--light", "on", "--acc-rate", "30"} << 2
                                                << "tolmir: --acc-rate: \"30\" is not one of 10, 25, 50 "
                                                   "(see tolmir study new --help)";
        // The base options alone: no sensor is named, so all four count as off.
        QTest::newRow("every sensor off") << base << 2
                                          << "tolmir: acc, mag, light, temp: every sensor is off; a study records at "
                                             "least one (see tolmir study new --help)";
        // 3700 is a plausible slip for 3.70 V. Read as volts it lies far above the limit of 5.10,
        // so the wrong unit is caught instead of making a study no logger could meet.
        QTest::newRow("battery in millivolts") << QStringList{"--name", "S1", "--days", "14", "--min-battery", "3700",
                                                              "--light", "on"}
                                               << 2
                                               << "tolmir: --min-battery: \"3700\" is not volts from 0.01 to 5.10, "
                                                  "e.g. 3.70 (see tolmir study new --help)";
        // The second name does not quietly win over the first; the command stops.
        QTest::newRow("an option twice") << base + QStringList{"--light", "on", "--name", "S2"} << 2
                                         << "tolmir: --name is given more than once (see tolmir study new --help)";
    }
    void studyNewRefuses()
    {
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        // The rows use the same path, and each expects it to be absent afterwards. A row that did
        // write the file would therefore make the rows after it fail too.
        const QString path = dir_.filePath("refused.json");
        const Run r = tolmir(QStringList{"study", "new", path} + options);
        QVERIFY2(r.exitCode == exitCode, qPrintable(text(r)));
        QCOMPARE(r.err.trimmed(), error);
        QVERIFY(!QFile::exists(path));
    }

    void studyNewNeverOverwrites()
    {
        // Read inside a lambda so that the file is closed again before tolmir runs. If it cannot
        // be opened the result is empty, and the comparison at the end fails against the real
        // contents.
        const QByteArray before = [&] {
            QFile f(sleepStudy_);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const Run r = tolmir({"study", "new", sleepStudy_, "--name", "OTHER", "--days", "3", "--min-battery", "3.5",
                              "--light", "on"});
        // In these tests 3 stands for a file that cannot be used (there already, missing or
        // faulty), 2 for a command that cannot be carried out as given, and 1 for a logger that
        // did not pass.
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.err.trimmed(), QStringLiteral("study new: %1 exists already; give another file")
                                      .arg(QDir::toNativeSeparators(sleepStudy_)));
        QFile f(sleepStudy_);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // Each logger checked alone: its lines, its exit status, and only the
    // configuration read sent.
    void studyCheck_data()
    {
        QTest::addColumn<int>("volts20mV");
        QTest::addColumn<quint32>("accBlocks");
        // The middle number of the version: 2 gives 1.2.10, which the study allows, and 3 gives
        // 1.3.10, which it does not.
        QTest::addColumn<int>("firmwareMinor");
        QTest::addColumn<bool>("afterErase");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines"); // on standard output, then standard error
        QTest::newRow("fit") << 195 << 0u << 2 << false << 0
                             << QStringList{"fit for study SLEEP-2027: battery 3.90 V, firmware 1.2.10, the memory lasts "
                                            "540.0 days at these rates, the study plans 14"};
        QTest::newRow("battery low") << 170 << 0u << 2 << false << 1
                                     << QStringList{"battery 3.40 V, the study needs 3.70 V: charge it",
                                                    "not fit for study SLEEP-2027: 1 check failed (battery)"};
        // 1.3.10 lies between the two allowed versions and is still refused: the study holds a
        // list of exact versions, not a range.
        QTest::newRow("firmware not allowed")
            << 195 << 0u << 3 << false << 1
            << QStringList{"firmware 1.3.10, the study allows 1.2.10, 1.4.2: update the firmware or use another logger",
                           "not fit for study SLEEP-2027: 1 check failed (firmware)"};
        // The blocks already stored leave 9.5 of the 540.0 days, fewer than the 14 planned. Both
        // faults must be reported, so that a technician does not charge the logger only to find
        // the next problem.
        QTest::newRow("memory full, low battery")
            << 170 << 215763u << 2 << false << 1
            << QStringList{"battery 3.40 V, the study needs 3.70 V: charge it",
                           "the memory lasts 9.5 days at these rates, the study plans 14: erase it",
                           "not fit for study SLEEP-2027: 2 checks failed (battery, memory)"};
        // As full as in the row before, but --after-erase makes the check count the memory as
        // empty. Nothing is erased by it: studyCheck() still allows only reads.
        QTest::newRow("memory full, after an erase")
            << 195 << 215763u << 2 << true << 0
            << QStringList{"fit for study SLEEP-2027: battery 3.90 V, firmware 1.2.10, the memory lasts 540.0 days at "
                           "these rates, the study plans 14"};
    }
    void studyCheck()
    {
        QFETCH(int, volts20mV);
        QFETCH(quint32, accBlocks);
        QFETCH(int, firmwareMinor);
        QFETCH(bool, afterErase);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        sim::SimConfig c = fitLogger(4711);
        // Qt Test columns are plain int here; the logger's configuration stores these values in
        // one byte each.
        c.mainVoltage = quint8(volts20mV);
        c.blockCounts[0] = accBlocks;
        c.firmware.version[1] = quint8(firmwareMinor);
        // The logger's own settings do not matter to the checks: the study's are.
        c.userDeviceMode = 0x02;
        auto server = startLogger(c);
        QStringList args{"study", "check", "--port", server->devicePath(), "--study", sleepStudy_};
        if (afterErase)
            args << "--after-erase";
        const Run r = tolmir(args);
        QVERIFY2(r.exitCode == exitCode, qPrintable(text(r)));
        // An exact list, not a search: any further line, on either output, fails the row.
        QCOMPARE((r.out + r.err).trimmed().split('\n'), lines);
        QVERIFY2(onlyReads(*server), qPrintable(frameLines(*server).join('\n')));
    }

    // Every logger of --port all against the study and its roster: one fit
    // with its label, one neither on the roster nor charged; the table
    // names both.
    void studyCheckOfEveryPort()
    {
        auto fit = startLogger(fitLogger(601));
        sim::SimConfig low = fitLogger(602);
        low.mainVoltage = 170;
        auto flat = startLogger(low);
        // The roster has logger 601 written as 0601, which must still match, and leaves 602 out.
        // It is closed before the run, since buffered text might not yet be on disk when tolmir
        // reads it.
        const QString roster = dir_.filePath("roster.csv");
        QFile f(roster);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("logger,participant\n0601,P-001\n");
        f.close();
        const Run r = tolmir({"study", "check", "--port", "all", "--study", sleepStudy_, "--roster", roster},
                             {fit->devicePath(), flat->devicePath()});
        // One logger that does not pass is enough for exit status 1, although the other one is
        // fit.
        QVERIFY2(r.exitCode == 1, qPrintable(text(r)));
        QVERIFY2(r.out.contains(fit->devicePath() + " [601]: fit for study SLEEP-2027 as P-001: battery 3.90 V"),
                 qPrintable(r.out));
        // The two lines are searched for as one text, so they must follow each other directly,
        // roster before battery, with no line of the other logger in between.
        const QString flatLines = flat->devicePath() + " [602]: not on the roster of study SLEEP-2027: add logger 602 "
                                                       "to it or use another logger\n"
                                  + flat->devicePath() + " [602]: battery 3.40 V, the study needs 3.70 V: charge it\n";
        QVERIFY2(r.err.contains(flatLines), qPrintable(r.err));
        // The dot does not match a line break, so the number 602 and its result must stand in the
        // same row of the table.
        QVERIFY2(r.out.contains(QRegularExpression("602 .*FAILED \\(exit 1\\): not fit for study SLEEP-2027: 2 checks "
                                                   "failed \\(roster, battery\\)")),
                 qPrintable(r.out));
        QVERIFY(onlyReads(*fit) && onlyReads(*flat));
    }

    // A bad study file starts nothing: no port is opened, the file's fault is said.
    void aBadStudyFileSendsNothing()
    {
        const QString bad = dir_.filePath("bad.json");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The rate of 30 is the value at fault; acc is on, so it would really be used.
        f.write("{\"version\": 1, \"name\": \"S\", \"acc\": \"on\", \"acc-rate\": 30, \"acc-range\": 2, \"mag\": \"off\", "
                "\"light\": \"off\", \"temp\": \"off\", \"days\": 3, \"min-battery\": 3.6}");
        f.close();
        auto server = startLogger(fitLogger(4711));
        const Run check = tolmir({"study", "check", "--port", server->devicePath(), "--study", bad});
        QCOMPARE(check.exitCode, 3);
        QCOMPARE(check.err.trimmed(), QDir::toNativeSeparators(bad) + ": acc-rate: 30 is not one of 10, 25, 50");
        // Stricter than onlyReads(): not even the configuration may be read when the study file is
        // bad.
        QVERIFY(server->frames().isEmpty());
        // A roster with an ID twice, beside a good study: nothing sent either.
        const QString roster = dir_.filePath("twice.csv");
        QFile r(roster);
        QVERIFY(r.open(QIODevice::WriteOnly));
        r.write("ID,label\n4711,P-1\n4711,P-2\n");
        r.close();
        const Run twice = tolmir({"study", "check", "--port", server->devicePath(), "--study", sleepStudy_, "--roster", roster});
        QCOMPARE(twice.exitCode, 3);
        QCOMPARE(twice.err.trimmed(),
                 QDir::toNativeSeparators(roster) + ": line 3: logger 4711 is on the roster already (line 2)");
        QVERIFY(server->frames().isEmpty());
        const Run show = tolmir({"study", "show", bad});
        QCOMPARE(show.exitCode, 3);
        // Show and check must describe the same faulty file in the same words.
        QCOMPARE(show.err.trimmed(), check.err.trimmed());
        const Run missing = tolmir({"study", "show", dir_.filePath("none.json")});
        QCOMPARE(missing.exitCode, 3);
        // Only the beginning is compared; the reason after the colon is left open.
        QVERIFY2(missing.err.startsWith(QDir::toNativeSeparators(dir_.filePath("none.json"))
                                        + ": the study file cannot be read: "),
                 qPrintable(missing.err));
    }

    // A station download readies each logger for the study: one fit and on
    // the roster goes out erased, configured (read back), its clock set and
    // logging; one with a low battery is downloaded and left as it was. The
    // files of both are in the study's own folder.
    void downloadReadiesForTheStudy()
    {
        sim::SimConfig fitConfig = fitLogger(611);
        fitConfig.blockCounts = {0, 0, 0, 3, 0};
        auto fit = startLogger(fitConfig);
        sim::SimConfig low = fitLogger(612);
        low.mainVoltage = 170;
        low.blockCounts = {0, 0, 0, 3, 0};
        auto flat = startLogger(low);
        const QString roster = dir_.filePath("ready-roster.csv");
        QFile f(roster);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("logger,participant,site\n611,P-011,Ward 3\n612,P-012,Ward 4\n");
        f.close();
        QTemporaryDir files;
        // The steps are given in the order wanted. Both loggers get the same command, so any
        // difference between them afterwards comes from the study's checks.
        const Run r = tolmir({"download", "all", "--port", "all", "--dir", files.path(), "--study", sleepStudy_,
                              "--roster", roster, "--then", "erase", "--then", "configure", "--then", "set-time",
                              "--then", "start"},
                             {fit->devicePath(), flat->devicePath()});
        QVERIFY2(r.exitCode == 1, qPrintable(text(r)));
        // The summary's rows: each logger with its label, ready or why not.
        QVERIFY2(r.out.contains(QRegularExpression("611 .* ready for SLEEP-2027 \\(P-011\\)\n")), qPrintable(text(r)));
        QVERIFY2(r.out.contains(QRegularExpression("612 .* NOT ready for SLEEP-2027 \\(P-012\\): battery 3.40 V, the "
                                                   "study needs 3.70 V: charge it\n")),
                 qPrintable(text(r)));
        // Apart from fitRate, these start with values that the checks below reject, so a callback
        // that never ran cannot look like a success.
        std::uint32_t fitLight = 99, flatLight = 0;
        std::uint8_t fitRate = 0, flatRate = 0, fitState = 0, flatState = 9;
        // Values are copied out and compared afterwards, because a QCOMPARE that fails inside the
        // lambda would leave only the lambda and the test would go on.
        fit->withLogger([&](sim::SimLogger &l) {
            fitLight = l.config().blockCounts[sim::Light];
            fitRate = l.config().userAccRate;
            fitState = l.config().deviceState;
        });
        flat->withLogger([&](sim::SimLogger &l) {
            flatLight = l.config().blockCounts[sim::Light];
            flatRate = l.config().userAccRate;
            flatState = l.config().deviceState;
        });
        QCOMPARE(fitLight, 0u);
        // 0xFF is the rate these simulated loggers start with, as the check on the other logger
        // shows; any other value means that the configure step reached this one.
        QVERIFY(fitRate != 0xFF);
        // State 1 is the logger that was started; the one left alone stays at 0.
        QCOMPARE(fitState, std::uint8_t(1));
        QCOMPARE(flatLight, 3u);                // not erased
        QCOMPARE(flatRate, std::uint8_t(0xFF)); // not configured
        QCOMPARE(flatState, std::uint8_t(0));
        const QDir studyFolder(QDir(files.path()).filePath("SLEEP-2027"));
        QCOMPARE(studyFolder.entryList({"TolmirMotion611_Light_*.bin"}, QDir::Files).size(), 1);
        QCOMPARE(studyFolder.entryList({"TolmirMotion612_Light_*.bin"}, QDir::Files).size(), 1);
        // No dump may lie directly in the folder given with --dir; they belong one level down,
        // under the study's name.
        QCOMPARE(QDir(files.path()).entryList({"*.bin"}, QDir::Files).size(), 0);
        // The info file beside the dumps names the study and the label.
        const QStringList infos = studyFolder.entryList({"*611*.txt"}, QDir::Files);
        QCOMPARE(infos.size(), 1);
        QFile info(studyFolder.filePath(infos.first()));
        QVERIFY(info.open(QIODevice::ReadOnly));
        const QByteArray infoText = info.readAll();
        QVERIFY2(infoText.contains("Study: SLEEP-2027") && infoText.contains("Label: P-011"), infoText.constData());
    }

    // --study without steps: the checks alone after the download; a logger
    // that passes is fit, not called ready, and keeps its data and settings.
    void studyWithoutStepsOnlyChecks()
    {
        sim::SimConfig c = fitLogger(631);
        c.blockCounts = {0, 0, 0, 2, 0};
        auto server = startLogger(c);
        QTemporaryDir files;
        // No --then and no roster, so the expected summary has neither the word "ready" nor a
        // label in brackets.
        const Run r = tolmir({"download", "all", "--port", "all", "--dir", files.path(), "--study", sleepStudy_},
                             {server->devicePath()});
        QVERIFY2(r.exitCode == 0, qPrintable(text(r)));
        QVERIFY2(r.out.contains(QRegularExpression("631 .* fit for SLEEP-2027\n")), qPrintable(text(r)));
        std::uint32_t light = 0;
        std::uint8_t rate = 0;
        server->withLogger([&](sim::SimLogger &l) {
            light = l.config().blockCounts[sim::Light];
            rate = l.config().userAccRate;
        });
        // Both blocks are still there and the rate is still the initial 0xFF: the download and the
        // checks changed nothing.
        QCOMPARE(light, 2u);
        QCOMPARE(rate, std::uint8_t(0xFF));
    }

    // The settings written but not taken, and a clock that keeps its time:
    // erased (the data is safe) but NOT ready, each with its check.
    void readBacksDecideAfterTheSteps_data()
    {
        QTest::addColumn<QString>("fault");
        // Only the start of the reason, since the text after it depends on the values found.
        QTest::addColumn<QString>("why");
        QTest::newRow("settings") << "settings"
                                  << "the logger did not take the settings (";
        QTest::newRow("clock") << "clock"
                               << "the clock is ";
    }
    void readBacksDecideAfterTheSteps()
    {
        QFETCH(QString, fault);
        QFETCH(QString, why);
        sim::SimConfig c = fitLogger(621);
        c.blockCounts = {0, 0, 0, 2, 0};
        // A clock that ignores being set is noticed only if it was wrong beforehand by more than
        // the study's 5 s, so this row gives it a time of its own.
        if (fault == "clock")
            c.deviceTime = 100000;
        auto server = startLogger(c);
        sim::SimFaults faults;
        faults.settingsKept = fault == "settings";
        faults.clockKeepsTime = fault == "clock";
        // The faults must be in place before tolmir runs, as the steps it sends are what they act
        // on.
        server->setFaults(faults);
        QTemporaryDir files;
        const Run r = tolmir({"download", "all", "--port", "all", "--dir", files.path(), "--study", sleepStudy_,
                              "--then", "erase", "--then", "configure", "--then", "set-time", "--then", "start"},
                             {server->devicePath()});
        QVERIFY2(r.exitCode == 1, qPrintable(text(r)));
        // The reason is escaped because the one for the settings ends in an open bracket, which
        // unescaped would make the pattern invalid.
        QVERIFY2(r.out.contains(QRegularExpression("621 .* NOT ready for SLEEP-2027: " + QRegularExpression::escape(why))),
                 qPrintable(text(r)));
        std::uint32_t light = 99;
        server->withLogger([&](sim::SimLogger &l) { light = l.config().blockCounts[sim::Light]; });
        // The erase came first and is not undone by the later failure; the light blocks are gone
        // although the logger is not ready.
        QCOMPARE(light, 0u);
    }

    // A bad study file or roster under a station download: nothing is sent.
    void aBadStudyFileStartsNoDownload()
    {
        const QString bad = dir_.filePath("bad-days.json");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"version\": 1}");
        f.close();
        const QString roster = dir_.filePath("bad-id.csv");
        QFile rf(roster);
        QVERIFY(rf.open(QIODevice::WriteOnly));
        rf.write("ID,label\nP-1,x\n");
        rf.close();
        auto server = startLogger(fitLogger(4711));
        QTemporaryDir files;
        // Asks for an erase as well, so the test covers the case where going on with a bad study
        // would cost data.
        const Run study = tolmir({"download", "all", "--port", "all", "--dir", files.path(), "--study", bad, "--then",
                                  "erase"},
                                 {server->devicePath()});
        QCOMPARE(study.exitCode, 3);
        QVERIFY2(study.err.startsWith(QDir::toNativeSeparators(bad) + ": "), qPrintable(study.err));
        const Run badRoster = tolmir({"download", "all", "--port", "all", "--dir", files.path(), "--study", sleepStudy_,
                                      "--roster", roster},
                                     {server->devicePath()});
        QCOMPARE(badRoster.exitCode, 3);
        QVERIFY2(badRoster.err.startsWith(QDir::toNativeSeparators(roster) + ": line 2: "), qPrintable(badRoster.err));
        QVERIFY(server->frames().isEmpty());
        // Not even the study's own subfolder may have been made.
        QVERIFY(QDir(files.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // A logger set up by hand becomes a study: its settings, read and
    // saved, and nothing sent but the read.
    void configSavesALoggersSettingsAsAStudy()
    {
        sim::SimConfig c = fitLogger(4711);
        c.userDeviceMode = 0x03; // acc and mag
        // The rates are stored as numbers, not in Hz. The output below shows 3 as 50 Hz for acc
        // and 1 as 10 Hz for mag.
        c.userAccRate = 3;       // 50 Hz
        c.userAccRange = 2;      // 8 g
        c.userMagRate = 1;       // 10 Hz
        // Comes back as "half resolution" when the saved study is shown.
        c.userMagResolution = 0xAA;
        auto server = startLogger(c);
        const QString path = dir_.filePath("by-hand.json");
        // The name, the days and the lowest battery are not among the logger's settings, so they
        // are given here; the sensors and their rates come from the logger.
        const Run r = tolmir({"config", "--port", server->devicePath(), "--save-study", path, "--name", "BY-HAND",
                              "--days", "30", "--min-battery", "3.6"});
        QVERIFY2(r.exitCode == 0, qPrintable(text(r)));
        QVERIFY2(r.out.endsWith("study saved: " + QDir::toNativeSeparators(path) + "\n"), qPrintable(r.out));
        QVERIFY(onlyReads(*server));
        const Run show = tolmir({"study", "show", path});
        QVERIFY2(show.exitCode == 0, qPrintable(text(show)));
        // Reads the file back through study show, which proves that what was saved is a valid
        // study and not just that a file exists.
        QVERIFY2(show.out.contains(QString::fromUtf8("Settings: acc 50 Hz \u00b18 g, mag 10 Hz half resolution\n")),
                 qPrintable(show.out));
        // Acc at 50 Hz sets the figure: it is the same 270.0 days as for acc alone in
        // studyNewRefuses_data(), although mag records as well.
        QVERIFY(show.out.contains("An empty memory lasts: 270.0 days at these settings\n"));

        // The same settings cannot last what the memory does not hold.
        const Run tooLong = tolmir({"config", "--port", server->devicePath(), "--save-study", dir_.filePath("long.json"),
                                    "--name", "LONG", "--days", "300", "--min-battery", "3.6"});
        QCOMPARE(tooLong.exitCode, 2);
        // The limit is the one study new applies, but the field is called "days" here and not
        // "--days".
        QVERIFY2(tooLong.err.contains("no study saved: the logger's settings make no study: days: even an empty memory "
                                      "lasts only 270.0 days at these rates, the study plans 300"),
                 qPrintable(tooLong.err));
        QVERIFY(!QFile::exists(dir_.filePath("long.json")));
        // A setting beside --save-study would be changed, not saved: refused.
        const Run mixed = tolmir({"config", "--port", server->devicePath(), "--save-study", dir_.filePath("x.json"),
                                  "--name", "X", "--days", "3", "--min-battery", "3.6", "--acc-rate", "10"});
        // 10 is a rate acc allows, so the refusal is about the combination and not about the
        // value.
        QCOMPARE(mixed.exitCode, 2);
        QCOMPARE(mixed.err.trimmed(), QString("tolmir: --save-study saves the settings the logger holds; give no "
                                              "--acc-rate with it (see tolmir config --help)"));
    }
};

// Makes a main() with a QCoreApplication only, so the tests run on a machine without a display.
// The class is defined in this source file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestStudyWithSim)
#include "test_study_with_sim.moc"
