// The command line's GUI-free units: argument refusals, the option words and
// the window's combo items they stand for, the info report and its JSON, and
// the summary of several ports.
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/station_words.h"
#include "station/info_report.h"
#include "station/record_line.h"
#include "station/station.h"
#include "station/summary.h"
#include "common/csv.h"
#include "protocol/port_list.h"
#include "protocol/memory_map.h"
#include "protocol/record_decoder.h"
#include "sim/sim_logger.h"
#include "views/overview_logic.h"

#include <QJsonArray>
#include <QtTest>

using namespace cli;
using namespace station;

// These units need no window, so the tests run on a QCoreApplication. Command lines go through
// parseCommandLine without opening a port, and the station's words, records and reports are made
// from values built here.
class TestCliUnits : public QObject {
    Q_OBJECT
private slots:
    void refusals_data()
    {
        // Each row pairs the arguments with a fragment of the refusal. A fragment is enough to
        // show which rule refused the line, and leaves the rest of the wording free to change.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        const QString p = QStringLiteral("--port");
        QTest::newRow("nothing") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command \"frobnicate\"";
        QTest::newRow("option before command") << QStringList{"--port", "x", "info"} << "command comes first";
        QTest::newRow("unknown option") << QStringList{"info", p, "x", "--colour"} << "Unknown option 'colour'";
        // --json is a valid option of info, so the missing port is the one thing left to refuse.
        QTest::newRow("missing port") << QStringList{"info", "--json"} << "info needs --port PATH";
        // Naming a port twice would make two jobs for one device, so the repeat is refused rather
        // than dropped.
        QTest::newRow("port twice") << QStringList{"stop", p, "a", p, "a"} << "--port a is given twice";
        QTest::newRow("value outside list") << QStringList{"config", p, "a", "--acc-rate", "30"}
                                            << "--acc-rate: \"30\" is not one of 10, 25, 50";
        QTest::newRow("store with one port") << QStringList{"download", "all", p, "a", "--store", "s3://b/p"}
                                             << "--store uploads the files of --port all or watch";
        QTest::newRow("store endpoint alone") << QStringList{"download", "all", p, "all", "--store-endpoint", "http://h:1"}
                                              << "give them with --store";
        QTest::newRow("store twice") << QStringList{"download", "all", p, "all", "--store", "s3://b", "--store", "s3://c"}
                                     << "--store is given more than once";
        QTest::newRow("store on info") << QStringList{"info", p, "all", "--store", "s3://b/p"} << "Unknown option 'store'";
        // Option words are matched by case: "Full" is refused although "full" is allowed.
        QTest::newRow("resolution word") << QStringList{"config", p, "a", "--mag-resolution", "Full"}
                                         << "not one of half, full";
        QTest::newRow("option given twice") << QStringList{"config", p, "a", "--acc", "on", "--acc", "off"}
                                            << "--acc is given more than once";
        QTest::newRow("unknown sensor") << QStringList{"download", "gyro", p, "a"}
                                        << "unknown sensor \"gyro\": not one of acc, mag, pressure, light, temp, or all";
        QTest::newRow("unknown sensor in a list") << QStringList{"download", "acc,gyro", p, "a"} << "unknown sensor \"gyro\"";
        // The trailing comma leaves an empty last name, which is refused like any other unknown
        // sensor instead of being skipped.
        QTest::newRow("empty name in a list") << QStringList{"download", "acc,", p, "a"} << "unknown sensor \"\"";
        QTest::newRow("sensor twice") << QStringList{"download", "acc,light,acc", p, "a"} << "sensor acc is named twice";
        // A block number has a meaning within one sensor's memory only, so it cannot go with
        // "all".
        QTest::newRow("all with --from") << QStringList{"download", "all", p, "a", "--from", "2"}
                                         << "--from is a block of one sensor";
        QTest::newRow("list with --resume") << QStringList{"download", "acc,mag", p, "a", "--resume", "f"}
                                            << "--resume continues one sensor's file";
        QTest::newRow("download without sensor") << QStringList{"download", p, "a"} << "download needs a sensor";
        // Blocks are counted from 1 here, so 0 is out of range and not a way to say "from the
        // start".
        QTest::newRow("from zero") << QStringList{"download", "acc", p, "a", "--from", "0"} << "--from: \"0\"";
        QTest::newRow("resume on two ports") << QStringList{"download", "acc", p, "a", p, "b", "--resume", "f"}
                                             << "give one --port";
        QTest::newRow("resume with dir") << QStringList{"download", "acc", p, "a", "--resume", "f", "--dir", "d"}
                                         << "--dir does not go with it";
        // Pressure is a sensor that can be downloaded but not erased on its own, so the list of
        // names differs between the two commands.
        QTest::newRow("erase pressure") << QStringList{"erase", "pressure", p, "a"} << "cannot erase \"pressure\"";
        // With more than one logger there is no single question to ask, so consent has to come on
        // the command line.
        QTest::newRow("erase two without yes") << QStringList{"erase", "acc", p, "a", p, "b"}
                                               << "erasing 2 loggers needs --yes";
        QTest::newRow("extra argument") << QStringList{"info", p, "a", "more"} << "unexpected argument \"more\"";
        QTest::newRow("verify nothing") << QStringList{"verify"} << "verify needs at least one FILE";
        QTest::newRow("ports takes no port") << QStringList{"ports", p, "a"} << "Unknown option 'port'";
        // "all" already covers the ports found, so a port named beside it contradicts it, in
        // whichever order they come.
        QTest::newRow("all among ports") << QStringList{"info", p, "all", p, "a"} << "give no other --port";
        QTest::newRow("erase all ports without yes") << QStringList{"erase", "acc", p, "all"}
                                                     << "erasing every logger found needs --yes";
        QTest::newRow("resume on all ports") << QStringList{"download", "acc", p, "all", "--resume", "f"}
                                             << "give one --port";
        QTest::newRow("watch nothing") << QStringList{"watch"} << "watch needs a command";
        // watch finds the ports itself, so a port given to the watched command is refused.
        QTest::newRow("watch a port") << QStringList{"watch", "info", p, "a"} << "give info no --port";
        QTest::newRow("watch verify") << QStringList{"watch", "verify", "x.bin"} << "not \"verify\"";
        QTest::newRow("watch unknown") << QStringList{"watch", "frobnicate"} << "unknown command \"frobnicate\"";
        // "--log a" and "--log=b" are the same option in two spellings, and one stands before the
        // command while the other follows it. They still have to count as a repeat.
        QTest::newRow("watch log twice") << QStringList{"watch", "--log", "a", "info", "--log=b"}
                                         << "--log is given more than once";
        // --log is the last word here, so there is nothing it could take as its file.
        QTest::newRow("watch log without file") << QStringList{"watch", "info", "--log"} << "--log needs a FILE";
        QTest::newRow("watch erase without yes") << QStringList{"watch", "erase", "all"}
                                                 << "erasing each logger plugged in needs --yes";
        // A study is for the station's loggers. With one named port there is no station run, so
        // the option is refused rather than ignored.
        QTest::newRow("study on one port") << QStringList{"download", "all", p, "a", "--study", "s.json"}
                                           << "--study readies the loggers of --port all or watch";
        QTest::newRow("roster without study") << QStringList{"watch", "download", "all", "--roster", "r.csv"}
                                              << "--roster is a study's; give it with --study FILE";
        QTest::newRow("configure without study") << QStringList{"watch", "download", "all", "--then", "configure"}
                                                 << "--then configure needs --study FILE";
        QTest::newRow("watch resume") << QStringList{"watch", "download", "acc", "--resume", "f"}
                                      << "watch continues the interrupted downloads";
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        const ParseResult r = parseCommandLine(args);
        // Cast to int so that QCOMPARE can print both values when they differ; the enum has no
        // text form here.
        QCOMPARE(int(r.kind), int(ParseResult::Error));
        QVERIFY2(r.text.contains(says), qPrintable(r.text));
        // Holds for each row: a refusal that wrapped onto a second line would fail here even if
        // its wording were right.
        QVERIFY2(!r.text.contains('\n'), "a refusal is one line");
    }

    void acceptedCommandLines()
    {
        ParseResult r = parseCommandLine({"download", "light", "--port", "a", "--port", "b", "--from", "7", "--dir", "d"});
        QCOMPARE(int(r.kind), int(ParseResult::Run));
        QCOMPARE(int(r.invocation.command), int(Command::Download));
        QCOMPARE(r.invocation.ports, QStringList({"a", "b"}));
        // target keeps the word as typed, while sensors holds the names it stands for; for a
        // single sensor the two agree.
        QCOMPARE(r.invocation.target, QString("light"));
        QCOMPARE(r.invocation.sensors, QStringList({"light"}));
        QCOMPARE(r.invocation.from, 7);
        QCOMPARE(r.invocation.dir, QString("d"));

        r = parseCommandLine({"download", "all", "--port", "a"});
        // "all" expands to five sensors in a fixed order, pressure among them although it cannot
        // be erased.
        QCOMPARE(r.invocation.sensors, QStringList({"acc", "mag", "pressure", "light", "temp"}));
        r = parseCommandLine({"download", "temp,acc", "--port", "a"});
        // A list keeps the order it was typed in and is not sorted into the order of "all".
        QCOMPARE(r.invocation.sensors, QStringList({"temp", "acc"}));
        QCOMPARE(r.invocation.target, QString("temp,acc"));

        r = parseCommandLine({"erase", "all", "--port", "a", "--port", "b", "--yes"});
        QCOMPARE(int(r.kind), int(ParseResult::Run));
        QVERIFY(r.invocation.yes);

        r = parseCommandLine({"verify", "x.bin", "y.bin"});
        QCOMPARE(r.invocation.files, QStringList({"x.bin", "y.bin"}));

        // Help is answered before the line is checked: "download --help" has neither sensor nor
        // port and would otherwise be refused.
        QCOMPARE(int(parseCommandLine({"download", "--help"}).kind), int(ParseResult::Help));
        QVERIFY(parseCommandLine({"download", "--help"}).text.contains("--resume FILE"));
        QVERIFY(parseCommandLine({"--help"}).text.contains("Exit status:"));
        QCOMPARE(int(parseCommandLine({"--version"}).kind), int(ParseResult::Version));

        r = parseCommandLine({"info", "--port", "all", "--json"});
        QCOMPARE(int(r.kind), int(ParseResult::Run));
        // The word "all" sets allPorts and does not end up in ports. Code that walks ports
        // therefore finds nothing for such a run.
        QVERIFY(r.invocation.allPorts && !r.invocation.watch && r.invocation.ports.isEmpty());

        // --log before the command or among its options; the command is the one watched.
        for (const QStringList &args : {QStringList{"watch", "--log", "rec.txt", "download", "light", "--dir", "d"},
                                        QStringList{"watch", "download", "light", "--log=rec.txt", "--dir", "d"}}) {
            r = parseCommandLine(args);
            QCOMPARE(int(r.kind), int(ParseResult::Run));
            QCOMPARE(int(r.invocation.command), int(Command::Download));
            // watch implies all ports, so allPorts is set although no --port was given.
            QVERIFY(r.invocation.watch && r.invocation.allPorts);
            QCOMPARE(r.invocation.log, QString("rec.txt"));
            QCOMPARE(r.invocation.dir, QString("d"));
        }
        r = parseCommandLine({"watch", "download", "all", "--store", "s3://b/p", "--store-endpoint", "http://h:7480",
                              "--store-region", "eu-1", "--then", "erase"});
        QCOMPARE(int(r.kind), int(ParseResult::Run));
        QCOMPARE(r.invocation.store, QString("s3://b/p"));
        QCOMPARE(r.invocation.storeEndpoint, QString("http://h:7480"));
        QCOMPARE(r.invocation.storeRegion, QString("eu-1"));
        QVERIFY(parseCommandLine({"download", "all", "--port", "all", "--store", "s3://b/p"}).kind == ParseResult::Run);
        QVERIFY(parseCommandLine({"watch", "--help"}).text.contains("Usage: tolmir watch"));
        // Help after a watched command is that command's own; "watch --help" gives the page of
        // watch.
        QVERIFY(parseCommandLine({"watch", "download", "--help"}).text.contains("Usage: tolmir download"));
        QVERIFY(parseCommandLine({"--help"}).text.contains("  watch "));
    }

    // Which ports the station and --port all look at, by their description
    // alone, and what --ports-like and --skip-port leave of them.
    void loggerPortCandidates_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("usbId");
        QTest::addColumn<bool>("extra");
        QTest::addColumn<bool>("named");   // a port the system lists, named in TOLMIR_EXTRA_PORTS too
        QTest::addColumn<QString>("like"); // --ports-like, empty: none
        QTest::addColumn<QString>("skip"); // --skip-port, empty: none
        QTest::addColumn<bool>("candidate");
        QTest::newRow("ttyUSB with its ids") << "ttyUSB0"
                                             << "0403:6001" << false << false << ""
                                             << "" << true;
        // On Linux the name alone is enough: ttyACM and ttyUSB devices count even when the system
        // gives no USB ID.
        QTest::newRow("ttyACM without ids") << "ttyACM12"
                                            << "" << false << false << ""
                                            << "" << true;
        // A COM name says nothing about what is behind it, so it takes a USB ID to make it a
        // candidate. The two COM rows that follow have none and are left out.
        QTest::newRow("COM on USB") << "COM10"
                                    << "10c4:ea60" << false << false << ""
                                    << "" << true;
        QTest::newRow("built-in COM") << "COM1"
                                      << "" << false << false << ""
                                      << "" << false;
        QTest::newRow("Bluetooth COM") << "COM7"
                                       << "" << false << false << ""
                                       << "" << false;
        QTest::newRow("built-in UART") << "ttyS0"
                                       << "" << false << false << ""
                                       << "" << false;
        QTest::newRow("Bluetooth rfcomm") << "rfcomm0"
                                          << "" << false << false << ""
                                          << "" << false;
        QTest::newRow("board UART") << "ttyAMA0"
                                    << "" << false << false << ""
                                    << "" << false;
        // The prefix must be followed by digits to the very end, so "ttyACM0x" does not pass as
        // ttyACM0.
        QTest::newRow("not a number") << "ttyACM0x"
                                      << "" << false << false << ""
                                      << "" << false;
        QTest::newRow("extra path") << "/tmp/sim-link"
                                    << "" << true << false << ""
                                    << "" << true;
        // The list holds two IDs and the port matches the second: one match is enough.
        QTest::newRow("like it") << "ttyUSB0"
                                 << "0403:6001" << false << false << "2341:0043,0403:6001"
                                 << "" << true;
        QTest::newRow("unlike it") << "ttyUSB1"
                                   << "067b:2303" << false << false << "0403:6001"
                                   << "" << false;
        // Once a list is given, a port without an ID cannot match it, although the same name
        // passes without a list.
        QTest::newRow("like without ids") << "ttyACM0"
                                          << "" << false << false << "0403:6001"
                                          << "" << false;
        // A path the user added has no USB ID to compare, so the list does not apply to it.
        // Skipping still does, as a later row shows.
        QTest::newRow("extra passes like") << "/tmp/sim-link"
                                           << "" << true << false << "0403:6001"
                                           << "" << true;
        QTest::newRow("skip by path") << "ttyUSB0"
                                      << "0403:6001" << false << false << ""
                                      << "/dev/ttyUSB0" << false;
        QTest::newRow("skip by name") << "ttyUSB0"
                                      << "0403:6001" << false << false << ""
                                      << "ttyUSB0" << false;
        // COM names are compared without regard to case: "com10" skips COM10.
        QTest::newRow("skip COM any case") << "COM10"
                                           << "10c4:ea60" << false << false << ""
                                           << "com10" << false;
        QTest::newRow("skip extra") << "/tmp/sim-link"
                                    << "" << true << false << ""
                                    << "/tmp/sim-link" << false;
        // Wine lists the COM ports it maps without a USB ID: named, they are taken.
        QTest::newRow("named COM") << "COM5"
                                   << "" << false << true << ""
                                   << "" << true;
        QTest::newRow("skip named COM") << "COM5"
                                        << "" << false << true << ""
                                        << "COM5" << false;
        QTest::newRow("skip another") << "ttyUSB0"
                                      << "0403:6001" << false << false << ""
                                      << "/dev/ttyUSB1" << true;
    }
    void loggerPortCandidates()
    {
        QFETCH(QString, name);
        QFETCH(QString, usbId);
        QFETCH(bool, extra);
        QFETCH(bool, named);
        QFETCH(QString, like);
        QFETCH(QString, skip);
        QFETCH(bool, candidate);
        PortDescription port;
        port.name = name;
        // Mirrors how the systems name ports: a COM name and an extra path serve as they are,
        // while a Linux name such as ttyUSB0 becomes /dev/ttyUSB0. The skip rows depend on both
        // forms.
        port.path = extra || name.startsWith("COM") ? name : "/dev/" + name;
        port.usbId = usbId;
        port.extra = extra;
        // An extra port counts as named too, since it is in the list because the user named it.
        port.named = named || extra;
        PortChoice choice;
        QString error;
        // Goes through the real parser, so a badly written ID in a row fails here with its
        // message. With no list usbIds stays empty, which means no filter.
        if (!like.isEmpty())
            QVERIFY2(parseUsbIdList(like, &choice.usbIds, &error), qPrintable(error));
        if (!skip.isEmpty())
            choice.skip << skip;
        QCOMPARE(isLoggerPortCandidate(port, choice), candidate);
    }

    // --ports-like, TOLMIR_PORTS_LIKE and --skip-port on the command line.
    void portChoiceOnTheCommandLine()
    {
        // The space after the comma is dropped, and --skip-port may be repeated, each use adding
        // one port.
        ParseResult r = parseCommandLine({"info", "--port", "all", "--ports-like", "0403:6001, 2341:0043",
                                          "--skip-port", "/dev/ttyUSB3", "--skip-port", "/dev/ttyACM0"});
        QCOMPARE(int(r.kind), int(ParseResult::Run));
        QCOMPARE(r.invocation.portChoice.usbIds, QStringList({"0403:6001", "2341:0043"}));
        QCOMPARE(r.invocation.portChoice.skip, QStringList({"/dev/ttyUSB3", "/dev/ttyACM0"}));
        // IDs are stored in lower case whatever the user typed, so 10C4:EA60 becomes 10c4:ea60 and
        // can be compared as plain text.
        qputenv("TOLMIR_PORTS_LIKE", "10C4:EA60");
        r = parseCommandLine({"watch", "download", "all"});
        QCOMPARE(r.invocation.portChoice.usbIds, QStringList({"10c4:ea60"}));
        r = parseCommandLine({"watch", "download", "all", "--ports-like", "0403:6001"});
        // The option replaces the environment's list instead of adding to it: 10c4:ea60 is no
        // longer there.
        QCOMPARE(r.invocation.portChoice.usbIds, QStringList({"0403:6001"}));
        // One port named: the list is not for it.
        r = parseCommandLine({"info", "--port", "/dev/ttyUSB0"});
        QCOMPARE(int(r.kind), int(ParseResult::Run));
        QVERIFY(r.invocation.portChoice.usbIds.isEmpty());
        // A value that is no ID is refused rather than ignored, and the message names the
        // variable, since nothing on the command line would explain it.
        qputenv("TOLMIR_PORTS_LIKE", "ftdi");
        r = parseCommandLine({"info", "--port", "all"});
        QCOMPARE(int(r.kind), int(ParseResult::Error));
        QVERIFY2(r.text.contains("TOLMIR_PORTS_LIKE: \"ftdi\" is not a USB vendor:product"), qPrintable(r.text));
        // Has to go before the loop below: with the bad value still set, the lines with --port all
        // could be refused because of it and not because of their own options.
        qunsetenv("TOLMIR_PORTS_LIKE");
        // The first ID has three digits where four are needed. The next two lines filter a port
        // that is named outright, and the last skips a port with an empty name.
        for (const QStringList &args : {QStringList{"info", "--port", "all", "--ports-like", "403:6001"},
                                        QStringList{"info", "--port", "/dev/ttyUSB0", "--ports-like", "0403:6001"},
                                        QStringList{"info", "--port", "/dev/ttyUSB0", "--skip-port", "/dev/ttyUSB1"},
                                        QStringList{"info", "--port", "all", "--skip-port", ""}}) {
            r = parseCommandLine(args);
            QVERIFY2(r.kind == ParseResult::Error && r.text.contains("--"), qPrintable(args.join(' ') + ": " + r.text));
        }
    }

    // --then: the steps after a complete download, only for the station's
    // loggers, whatever order they are given in.
    void thenStepsOnTheCommandLine()
    {
        // Given as set-time, then erase: the steps are kept as a set, so has() answers the same
        // whichever came first.
        ParseResult r = parseCommandLine({"watch", "download", "all", "--then", "set-time", "--then", "erase"});
        QCOMPARE(int(r.kind), int(ParseResult::Run));
        QVERIFY(r.invocation.then.has(Step::Erase) && r.invocation.then.has(Step::SetClock)
                && !r.invocation.then.has(Step::StartLogging));
        r = parseCommandLine({"download", "light", "--port", "all", "--then", "start"});
        QVERIFY(r.kind == ParseResult::Run && r.invocation.then.has(Step::StartLogging) && !r.invocation.then.has(Step::Erase));
        // The first line names a single port, for which there are no steps to follow. The second
        // asks for a step that does not exist.
        for (const QStringList &args : {QStringList{"download", "all", "--port", "/dev/ttyUSB0", "--then", "erase"},
                                        QStringList{"watch", "download", "all", "--then", "format"}}) {
            r = parseCommandLine(args);
            QVERIFY2(r.kind == ParseResult::Error && r.text.startsWith("--then"), qPrintable(args.join(' ') + ": " + r.text));
        }
    }

    // A slot freed by a finished task is handed out again.
    void progressSlotsAreReused()
    {
        std::FILE *sink = std::tmpfile();
        QVERIFY(sink);
        Console console(sink, sink, true);
        const int a = console.addProgressSlot();
        const int b = console.addProgressSlot();
        console.setProgress(a, "a: 1/2 blocks");
        // Slot a stays taken throughout, so the free number is b each time. If released slots were
        // not reused, the number would climb with each pass and a long-running station would pile
        // up progress lines.
        for (int i = 0; i < 100; ++i) {
            console.releaseProgressSlot(b);
            QCOMPARE(console.addProgressSlot(), b);
        }
        // Releasing the lower slot leaves b in use, so the count is 1; the next request fills the
        // gap with a instead of opening a third slot.
        console.releaseProgressSlot(a);
        QCOMPARE(console.progressSlotsInUse(), 1);
        QCOMPARE(console.addProgressSlot(), a);
        QCOMPARE(console.progressSlotsInUse(), 2);
        std::fclose(sink);
    }

    // Every line the console says of the station, worded from its events.
    void stationWordsForEvents()
    {
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        QVERIFY(out && err);
        {
            cli::Console console(out, err, false);
            Invocation inv;
            inv.command = Command::Download;
            inv.allPorts = inv.watch = true;
            inv.target = "light";
            inv.dir = "/d";
            cli::StationWords words(console, inv);
            using A = SensorResult::Action;
            const auto visit = [](int exitCode, const QString &failure, const QList<SensorResult> &sensors) {
                Visit v;
                v.port = "ACM0";
                v.loggerId = "4711";
                v.exitCode = exitCode;
                v.failure = failure;
                v.sensors = sensors;
                return v;
            };
            // The two numbers are the blocks the file holds and those fetched this time: the light
            // file has 4 blocks, 2 of them new. The done line adds up the first: 3 and 4 make the
            // 7 blocks expected below.
            const SensorResult acc{"acc", A::New, "/d/a.bin", 3, 3, 0, QString()};
            const SensorResult light{"light", A::Continued, "/d/l.bin", 4, 2, 0, QString()};
            const SensorResult cut{"light", A::Continued, "/d/l.bin", 5, 1, 1, "link lost"};

            words.event(StationStarted{});
            Visit ready = visit(0, QString(), {acc, light});
            // "stop" is left out of the words when "start" follows it, as the logger ends up
            // running again. In the next event, without "start", it is named.
            ready.stepsDone = QStringList{"stop", "erase", "set-time", "start"};
            words.event(LoggerFinished{ready});
            ready.stepsDone = QStringList{"stop", "erase"};
            words.event(LoggerFinished{ready});
            words.event(LoggerFinished{visit(0, QString(), {light})});
            Visit interrupted = visit(1, "light: link lost", {cut});
            // The same visit is sent twice. As a lost link, the line asks for the logger to be
            // plugged in again; with stoppedByUser set, it gives the command that continues the
            // file.
            interrupted.interrupted = true;
            words.event(LoggerFinished{interrupted});
            interrupted.stoppedByUser = true;
            words.event(LoggerFinished{interrupted});
            words.event(LoggerFinished{visit(1, "no reply", {})});
            // This text marks a visit that ended before anything went to the logger. It is told as
            // a stop, not as FAILED, although the exit code is 2.
            words.event(LoggerFinished{visit(2, STOPPED_NOTHING_SENT, {})});
            PortNotice n;
            n.port = "COM7";
            n.kind = PortNotice::Busy;
            words.event(n); // the worker's own line says so
            n.kind = PortNotice::NoAccess;
            n.message = "the system does not let this user open it";
            words.event(n);
            // The notice still carries the message set for NoAccess, but the words for this kind
            // do not use it.
            n.kind = PortNotice::NotALogger;
            words.event(n);
            // A port the user named as a logger's is not left alone after a wrong answer, so its
            // line says that it is probed on.
            n.probedOn = true;
            words.event(n);
            words.event(StationNotice{StationNotice::FolderUnusable, "/d", "the folder is gone", QString()});
            words.event(StationNoticeCleared{StationNotice::FolderUnusable, "/d"});
            // The last field is the record line that could not be written. It is printed with the
            // error, so that its content is not lost with the file.
            words.event(StationNotice{StationNotice::RecordUnwritable, "/d/r.csv", "disk full", "a,b"});
            words.event(StationNoticeCleared{StationNotice::RecordUnwritable, "/d/r.csv"});
            words.event(SharedLoggerId{"777", {"ACM1", "ACM2"}});
            // Sent once with 1 and once with 2, to cover both "1 logger ... its files" and "2
            // loggers ... their files".
            words.event(StopRequested{1});
            words.event(StopRequested{2});
            words.event(StationStopped{3, 1, 0});
        }
        // Reads a temporary file from its start and closes it, so it can be called once for each.
        // Carriage returns and empty lines are dropped, which lets the same lists hold where line
        // ends are written as two characters.
        const auto text = [](std::FILE *f) {
            std::rewind(f);
            QByteArray bytes;
            char chunk[4096];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
                bytes.append(chunk, int(n));
            std::fclose(f);
            return QString::fromUtf8(bytes).remove('\r').split('\n', Qt::SkipEmptyParts);
        };
        // The seven finished visits go to standard output, one line each and in the order sent.
        QCOMPARE(text(out), (QStringList{
                                "ACM0 [4711]: done (erase, set-time, start), safe to unplug (2 files, 7 blocks)",
                                "ACM0 [4711]: done (stop, erase), safe to unplug (2 files, 7 blocks)",
                                "ACM0 [4711]: done, safe to unplug (1 file, 4 blocks)",
                                "ACM0 [4711]: interrupted: light: link lost; /d/l.bin keeps 5 whole blocks: plug the "
                                "logger in again to continue",
                                "ACM0 [4711]: stopped: /d/l.bin keeps 5 whole blocks; continue it with: "
                                    + rerunCommand("light", "ACM0", "/d"),
                                "ACM0 [4711]: FAILED (exit 1): no reply",
                                "ACM0 [4711]: stopped, nothing sent",
                            }));
        // What concerns the station as a whole, or a port without a logger, goes to the error
        // stream. Output sent to a file therefore holds the visits alone.
        QCOMPARE(text(err), (QStringList{
                                "waiting for loggers (Ctrl-C to stop)",
                                "COM7: cannot open it: the system does not let this user open it (tried again every "
                                "few seconds)",
                                "COM7: a device that does not answer as a logger: left alone until it is plugged in "
                                "again",
                                "COM7: a device that does not answer as a logger (probed on: it is named as a "
                                "logger's port)",
                                "the folder /d cannot take files: the folder is gone; no new logger is started until "
                                "it can",
                                "the folder /d takes files again: loggers are started again",
                                "cannot write to the record file /d/r.csv: disk full; the line was: a,b",
                                "the record file /d/r.csv is written again",
                                "two loggers report ID 777 (ACM1, ACM2): each is kept apart by its port",
                                "stopping: waiting for 1 logger to close its files (Ctrl-C again quits at once)",
                                "stopping: waiting for 2 loggers to close their files (Ctrl-C again quits at once)",
                                "station stopped: 3 done, 1 interrupted, 0 failed",
                            }));
    }

    // The record read back as a spreadsheet reads CSV: every field whole,
    // whatever it holds, and nothing that a spreadsheet runs as a formula.
    void stationRecordReadsBackAsCsv()
    {
        using A = SensorResult::Action;
        Visit r;
        r.endedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
        r.port = "/dev/ttyACM0";
        r.loggerId = "4711";
        r.run = 3;
        // One value with three dangers: a leading "=", quotes and a comma. It comes back whole
        // with an apostrophe in front, which makes a spreadsheet show it as text.
        r.firmware = "=HYPERLINK(\"x\"),1";
        r.battery = "3.61 V";
        r.loggerTimeUtc = "2026-03-04T05:04:07Z";
        // A negative number starts with a character that can also start a formula. It must come
        // back as plain -120, without the apostrophe.
        r.clockOffsetSeconds = -120;
        // The path has a comma and quotes to test the quoting. The three results also cover a
        // file, a skipped sensor and a sensor that failed before it had a file.
        r.sensors = {{"acc", A::Continued, "/d/a, \"b\".bin", 20, 4, 0, QString()},
                     {"mag", A::Skipped, QString(), 0, 0, 0, QString()}, // no blocks: not in the record
                     {"light", A::NotDone, QString(), 0, 0, 1, "line one\nline two"}};
        r.stepsDone = QStringList{"erase", "set-time"};
        r.exitCode = 1;
        r.interrupted = true;
        r.failure = "line one\nline two";

        const QByteArray header = stationRecordHeader();
        // The UTF-8 byte order mark, which tells a spreadsheet how to read signs such as ±. It is
        // cut off before parsing, or it would become part of the first column's name.
        QVERIFY(header.startsWith("\xEF\xBB\xBF"));
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(header.mid(3)) + "\r\n" + stationRecordLine(r) + "\r\n");
        // Two rows although the failure text holds a line break: inside quotes it belongs to the
        // field and does not end the record.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].size(), rows[1].size());
        // Looks a value up by its column's title. A title that is not in the header gives an empty
        // string, so a check for an empty field does not prove that the column exists.
        const auto field = [&](const char *column) { return rows[1].value(rows[0].indexOf(column)); };
        // Worked out from the UTC time, because the expected text depends on the time zone of the
        // machine that runs the test.
        QCOMPARE(field("Local time"), r.endedAt.toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(field("UTC"), QString("2026-03-04T05:06:07Z"));
        QCOMPARE(field("Port"), r.port);
        QCOMPARE(field("Logger ID"), r.loggerId);
        QCOMPARE(field("Visit"), QString("3"));
        QCOMPARE(field("Firmware"), "'" + r.firmware);
        QCOMPARE(field("Battery"), r.battery);
        QCOMPARE(field("Logger clock (UTC)"), r.loggerTimeUtc);
        QCOMPARE(field("Clock offset (s)"), QString("-120"));
        QCOMPARE(field("Sensors"), QString("acc; light"));
        // Sensors, Files and Blocks are parallel lists: the second entry of each belongs to light.
        // A sensor without a file keeps its place with "-", as an empty entry would be hard to
        // see.
        QCOMPARE(field("Files"), QString("/d/a, \"b\".bin; -"));
        QCOMPARE(field("Blocks"), QString("20; -"));
        QCOMPARE(field("Steps done"), QString("erase; set-time"));
        // The exit code is 1, but the interrupted flag decides the wording: not "FAILED (exit 1)".
        QCOMPARE(field("Outcome"), QString("interrupted: line one\nline two"));
        // A study's columns come after the older ones, so that older readers keep theirs.
        QCOMPARE(rows[0].mid(0, 14).last(), QString("Outcome"));
        QCOMPARE(rows[0].mid(14), (QStringList{"Study", "Label", "Roster columns", "Settings", "Clock set at (UTC)",
                                               "Memory days", "Failed check"}));
        QCOMPARE(field("Study"), QString());
        Visit readied = r;
        Readiness readiness;
        readiness.study = "SLEEP-2027";
        readiness.label = "P-017";
        readiness.rosterColumns = QStringList{"Ward 3", "night"};
        readiness.settings = "acc 25 Hz ±4 g, light, temp";
        readiness.clockSetAtUtc = "2026-03-04T05:06:00Z";
        // Written as 539.9: the days are cut after one decimal, where rounding would give 540.0
        // and promise more than the memory holds.
        readiness.memoryDays = 539.96;
        readiness.failedCheck = "clock";
        readied.readiness = readiness;
        const QList<QStringList> study = parseCsv(QString::fromUtf8(header.mid(3)) + "\r\n" + stationRecordLine(readied) + "\r\n");
        QCOMPARE(study[1].size(), study[0].size());
        QCOMPARE(study[1].mid(14), (QStringList{"SLEEP-2027", "P-017", "Ward 3; night", "acc 25 Hz ±4 g, light, temp",
                                                "2026-03-04T05:06:00Z", "539.9", "clock"}));

        // What a logger that never answered leaves: empty fields, same columns.
        Visit failed;
        failed.endedAt = r.endedAt;
        failed.port = "COM7";
        failed.exitCode = 1;
        failed.failure = "no reply";
        const QList<QStringList> bare = parseCsv(stationRecordLine(failed) + "\n");
        QCOMPARE(bare.size(), 1);
        // The line has as many fields as the header even though most of them are empty, so the
        // outcome is still found under its own title.
        QCOMPARE(bare[0].size(), rows[0].size());
        QCOMPARE(bare[0].value(rows[0].indexOf("Outcome")), QString("FAILED (exit 1): no reply"));
    }

    // Each option word selects the combo item that says the same: the command
    // line and the window write the same parameters for the same choice.
    void optionWordsMatchTheWindowsItems()
    {
        // Pairs an option with the member its index is stored in and with the window's items for
        // it. The pointer to member lets one loop check settings that live in different fields.
        struct Case {
            const char *option;
            std::optional<int> ConfigChanges::*field;
            QStringList items;
        };
        // Takes the array by reference, so arrays of different lengths work with the same lambda.
        // Lower case is needed because the option words are lower case and the window's items need
        // not be.
        const auto list = [](auto &items) {
            QStringList out;
            for (const char *item : items)
                out << QString::fromUtf8(item).toLower();
            return out;
        };
        const Case cases[] = {
            {"acc", &ConfigChanges::acc, list(overview::ON_OFF_ITEMS)},
            {"acc-rate", &ConfigChanges::accRate, list(overview::ACC_RATE_ITEMS)},
            {"acc-range", &ConfigChanges::accRange, list(overview::ACC_RANGE_ITEMS)},
            {"mag", &ConfigChanges::mag, list(overview::ON_OFF_ITEMS)},
            {"mag-rate", &ConfigChanges::magRate, list(overview::MAG_RATE_ITEMS)},
            {"mag-resolution", &ConfigChanges::magResolution, list(overview::MAG_RESOLUTION_ITEMS)},
            {"light", &ConfigChanges::light, list(overview::ON_OFF_ITEMS)},
            {"temp", &ConfigChanges::temp, list(overview::ON_OFF_ITEMS)},
        };
        for (const Case &c : cases) {
            const QStringList words = allowedValues(c.option);
            // Equal counts mean that an item added to the window without an option word, or the
            // reverse, is noticed even if the words before it still match.
            QCOMPARE(words.size(), c.items.size());
            for (const QString &word : words) {
                const ParseResult r = parseCommandLine({"config", "--port", "a", QStringLiteral("--") + c.option, word});
                QCOMPARE(int(r.kind), int(ParseResult::Run));
                const std::optional<int> index = r.invocation.changes.*(c.field);
                QVERIFY(index);
                // Uses the index the parser stored and not the word's place in the loop, so a
                // wrong mapping shows up as the wrong item. An index past the end gives an empty
                // text, which does not match either.
                const QString item = c.items.value(*index);
                // The word has to stand alone as a number: "25" is found in "25 hz" but not in
                // "125 hz" or "250 hz". A sign in front is allowed, so "4" is found in "±4 g".
                QVERIFY2(QRegularExpression(QStringLiteral("(^|[^0-9])%1($| )").arg(word)).match(item).hasMatch(),
                         qPrintable(QStringLiteral("--%1 %2 selects \"%3\"").arg(c.option, word, item)));
            }
        }
    }

    void infoReportOfALogger()
    {
        sim::SimConfig config;
        config.loggerId = 4242;
        // Blocks in the order acc, mag, pressure, light, temp. At 32 sectors a block the 100 of
        // acc make 3200 sectors; at 2 a block the 47100 of light make 94200.
        config.blockCounts = {100, 0, 0, 47100, 3};
        config.userAccRate = 3; // 50 Hz: the accelerometer region lasts 270 days when empty
        DeviceSnapshot s;
        // The simulated logger's bytes go through the same parser as a real logger's, so the
        // report is tested from the wire format on.
        records::chop_input(sim::SimLogger(config).configurationPayload(), s);

        const QJsonObject json = infoJson(s);
        QCOMPARE(json.value("logger_id").toDouble(), 4242.0);
        QCOMPARE(json.value("state").toString(), QString("[0] Standby"));
        QCOMPARE(json.value("user_acc_sample_rate").toString(), QString("[3] 50 Hz"));
        QCOMPARE(json.value("power_on_reset_count").toDouble(), 3.0);
        const QJsonObject acc = json.value("sensors").toObject().value("acc").toObject();
        QCOMPARE(acc.value("on").toBool(), true);
        QCOMPARE(acc.value("sample_rate").toString(), QString("[3] 50 Hz"));
        QCOMPARE(acc.value("range").toString(), QString::fromUtf8("\u00b14 g Range"));
        QCOMPARE(acc.value("written_sectors").toDouble(), 3200.0);
        // The window's numbers: 100 - 3200 / 7028736 * 100 = 99.954...% -> 99.95, days at 50 Hz.
        QCOMPARE(acc.value("percent_free").toDouble(), 99.95);
        // The expected days come from the functions the window uses, so the two cannot drift
        // apart. The result is formatted to text and read back because the report holds the figure
        // as it is displayed.
        QCOMPARE(acc.value("days_left").toDouble(), overview::formatDays(overview::daysAvailable(
                                                                             *overview::percentFree(QString("3200"), double(sensorRegion(1)->region_sectors)),
                                                                             270.0))
                                                        .toDouble());
        const QJsonObject light = json.value("sensors").toObject().value("light").toObject();
        QCOMPARE(light.value("percent_free").toDouble(), 80.0);
        // The key is absent, not null: the light sensor has no range at all, while null stands for
        // a value that was not read.
        QVERIFY(!light.contains("range"));
        QCOMPARE(json.value("sensors").toObject().value("mag").toObject().value("resolution").toString(),
                 QString("Full Resolution"));

        const QStringList lines = infoLines(s);
        QVERIFY2((lines.indexOf(QRegularExpression("^Logger ID: +4242$")) >= 0), qPrintable(lines.join("\n")));
        // The share used is 94200 of 471040 sectors, so 80.0017% is free, shown as 80.00%. The
        // days are taken from the exact share: 1358 times 0.800017 is 1086.42, where the rounded
        // 80% would give 1086.40. The "-" is the range that light does not have.
        QVERIFY2((lines.indexOf(QRegularExpression("^Light +\\[1\\] ON +\\[1\\] 1 Hz +- +94200 +80.00% +1086.42$")) >= 0), qPrintable(lines.join("\n")));
    }

    void absentValuesAreNull()
    {
        const QJsonObject json = infoJson(DeviceSnapshot());
        // isNull() is false for a key that is missing, so this also proves that the keys are
        // written. A reader of the JSON finds the same keys for a logger that reported nothing.
        for (const char *key : {"logger_id", "device_time_utc", "state", "memory_sectors", "svc_count"})
            QVERIFY2(json.value(key).isNull(), key);
        const QJsonObject temp = json.value("sensors").toObject().value("temp").toObject();
        for (const char *key : {"on", "written_sectors", "percent_free", "days_left"})
            QVERIFY2(temp.value(key).isNull(), key);
        QVERIFY(infoLines(DeviceSnapshot()).indexOf(QRegularExpression("^Logger ID: +-$")) >= 0);
    }

    void summaryOfSeveralPorts()
    {
        QList<Visit> reports;
        // The fields are port, logger ID, exit code, failure, file and the time taken in
        // milliseconds: 1500 is printed as 1.5 s below.
        reports << Visit{"/dev/ttyUSB0", "101", 0, QString(), "/d/a.bin", 1500}
                << Visit{"/dev/ttyUSB1", QString(), 1, "cannot open /dev/ttyUSB1: in use", QString(), 10}
                << Visit{"/dev/ttyUSB2", "103", 3, "cannot create the dump file", QString(), 20};
        // The three visits end with 0, 1 and 3, and the run as a whole ends with 3. Without the
        // last it is 1, and with the first alone 0: one failed port is enough to fail the run.
        QCOMPARE(overallExitCode(reports), 3);
        QCOMPARE(overallExitCode(reports.mid(0, 2)), 1);
        QCOMPARE(overallExitCode(reports.mid(0, 1)), 0);

        const QStringList table = summaryTable(reports);
        // A heading and one row for each of the three ports.
        QCOMPARE(table.size(), 4);
        QVERIFY(table[0].startsWith("PORT"));
        QVERIFY(table[1].contains(QRegularExpression("^/dev/ttyUSB0 +101 +1.5 s +/d/a.bin +ok$")));
        // The port could not be opened, so there is no logger ID; a "-" keeps the column filled.
        QVERIFY(table[2].contains(QRegularExpression("^/dev/ttyUSB1 +- .* FAILED \\(exit 1\\): cannot open")));
        QCOMPARE(linePrefix("/dev/ttyUSB0", QString()), QString("/dev/ttyUSB0: "));

        // Several sensors: how many files the port has, and the closing line.
        using A = SensorResult::Action;
        // One file already complete with nothing fetched, one sensor skipped for lack of data, and
        // one file continued until an error ended it.
        const QList<SensorResult> sensors{{"acc", A::Complete, "/d/acc.bin", 16, 0, 0, QString()},
                                          {"mag", A::Skipped, QString(), 0, 0, 0, QString()},
                                          {"light", A::Continued, "/d/light.bin", 30, 20, 1, "download failed: CRC ERROR"}};
        Visit all{"/dev/ttyUSB3", "104", 1, "light: download failed: CRC ERROR", QString(), 30, sensors};
        // With several files the column gives their number instead of a path. It says 2 for three
        // sensors, as the skipped one has no file. The 30 ms round down to 0.0 s.
        QVERIFY(summaryTable({all})[1].contains(QRegularExpression("^/dev/ttyUSB3 +104 +0.0 s +2 files +FAILED \\(exit 1\\)")));
        // 46 is the 16 blocks of acc and the 30 of light; 20 were fetched now, all of them for
        // light. The failed sensor's file still counts, because the blocks it holds are kept.
        QCOMPARE(downloadClosingLine("104", sensors, 1, all.failure),
                 QString("logger 104: 2 files, 46 blocks (20 fetched now): FAILED (exit 1): light: download failed: CRC ERROR"));
        // Leaves out light, so only the complete file counts: 16 blocks, none of them fetched in
        // this run.
        QCOMPARE(downloadClosingLine("105", sensors.mid(0, 2), 0, QString()),
                 QString("logger 105: 1 file, 16 blocks (0 fetched now): ok"));
        QCOMPARE(linePrefix("/dev/ttyUSB0", "101"), QString("/dev/ttyUSB0 [101]: "));
    }
};

QTEST_GUILESS_MAIN(TestCliUnits)
#include "test_cli_units.moc"
