// The table of steps after a download: every step's word means the same on
// the command line as in the table, one check of a request refuses what the
// command line and the station window must not run, and configure (not yet
// reachable from either) writes the settings and reads them back.

#include "common/mock_link.h"
#include "cli/command_line.h"
#include "protocol/memory_map.h"
#include "sim/sim_logger.h"
#include "station/port_jobs.h"
#include "station/request_check.h"
#include "station/station_for_window.h"
#include "station/steps.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace station;

namespace {

struct SimLink : MockLink {
    sim::SimLogger logger;
    explicit SimLink(const sim::SimConfig &config) : logger(config)
    {
        responder = [this](const QByteArray &written, MockLink &self) { self.rx += logger.feed(written); };
    }
};

} // namespace

Q_DECLARE_METATYPE(station::Step)

class TestSteps : public QObject {
    Q_OBJECT
private slots:
    // Each row's word on the command line gives that step, or the one
    // refusal that says why it cannot be asked; the steps keep the table's
    // order (the order they run), whatever order they are given in.
    void everyWordRoundTrips()
    {
        const QString help = cli::parseCommandLine({"download", "--help"}).text;
        QStringList offered;
        for (int i = 0; i < stepRowCount(); ++i) {
            const StepRow &row = stepRows()[i];
            const QString word = QLatin1String(row.word);
            QCOMPARE(int(row.step), i); // the enum is the run order ThenSteps keeps
            QCOMPARE(stepByWord(word), &row);
            QStringList line{"watch", "download", "all", "--then", word};
            // What a step needs, given (a study file is read only when the command runs).
            if (row.needs & NeedsStudy)
                line << "--study"
                     << "s.json";
            const cli::ParseResult r = cli::parseCommandLine(line);
            if (!row.askable) {
                QVERIFY2(r.kind == cli::ParseResult::Error && r.text.contains("is not one of"), qPrintable(r.text));
                continue;
            }
            if (!row.help) {
                // Asked, but what it needs cannot be given yet.
                QVERIFY2(r.kind == cli::ParseResult::Error && r.text.startsWith("--then " + word + " needs"),
                         qPrintable(r.text));
                continue;
            }
            QVERIFY2(r.kind == cli::ParseResult::Run, qPrintable(word + ": " + r.text));
            QCOMPARE(r.invocation.then.words(), QStringList{word});
            QVERIFY2(help.simplified().contains(QString::fromUtf8(row.help)), qPrintable(word));
            offered.prepend(word);
        }
        QCOMPARE(offered.size(), offeredStepWords().size());
        QStringList args{"watch", "download", "all", "--study", "s.json"};
        for (const QString &word : offered + offered)
            args << "--then" << word;
        const cli::ParseResult all = cli::parseCommandLine(args);
        QCOMPARE(all.invocation.then.words(), offeredStepWords());
        const cli::ParseResult unknown = cli::parseCommandLine({"watch", "download", "all", "--then", "format"});
        QVERIFY2(unknown.text.contains("is not one of " + offeredStepWords().join(", ")), qPrintable(unknown.text));
    }

    // What the console checks before any port opens (checkRequest) and the
    // window's core refuses alike.
    void oneCheckForBothFrontEnds_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("allPorts");
        QTest::addColumn<int>("from");
        QTest::addColumn<QVector<Step>>("steps");
        QTest::addColumn<QString>("refusal");
        const int download = int(Command::Download);
        QTest::newRow("ready a station's loggers") << download << true << 1
                                                   << QVector<Step>{Step::Erase, Step::SetClock, Step::StartLogging}
                                                   << QString();
        QTest::newRow("one port") << download << false << 1 << QVector<Step>{Step::SetClock}
                                  << "--then readies the loggers of --port all or watch";
        QTest::newRow("after info") << int(Command::Info) << true << 1 << QVector<Step>{Step::Erase}
                                    << "steps follow only a download";
        QTest::newRow("erase after a later block") << download << true << 3 << QVector<Step>{Step::Erase}
                                                   << "if the download began at block 3, the erase would lose";
        QTest::newRow("clock after a later block") << download << true << 3 << QVector<Step>{Step::SetClock}
                                                   << QString();
        QTest::newRow("configure without a study") << download << true << 1 << QVector<Step>{Step::Configure}
                                                   << "--then configure needs --study FILE";
        QTest::newRow("stop asked") << download << true << 1 << QVector<Step>{Step::StopLogging}
                                    << "not a step to ask for";
    }

    void oneCheckForBothFrontEnds()
    {
        QFETCH(int, command);
        QFETCH(bool, allPorts);
        QFETCH(int, from);
        QFETCH(QVector<Step>, steps);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        Invocation inv;
        inv.command = Command(command);
        inv.allPorts = allPorts;
        inv.from = from;
        inv.dir = dir.path();
        for (const Step step : steps)
            inv.then.add(step);
        const JobOutcome check = checkRequest(inv);
        QCOMPARE(check.exitCode, refusal.isEmpty() ? int(EXIT_OK) : int(EXIT_USAGE));
        QVERIFY2(check.failure.contains(refusal), qPrintable(check.failure));

        // The window's core asks the same check of what it would run; only a
        // refusal is tried, as a start would watch the ports.
        if (command == int(Command::Download) && from == 1 && !refusal.isEmpty() && allPorts) {
            StationForWindow core;
            Options options;
            options.folder = dir.path();
            for (const Step step : steps)
                options.then.add(step);
            QString error;
            QVERIFY(!core.start(options, &error));
            QVERIFY2(error.contains(refusal), qPrintable(error));
            QVERIFY(!core.isRunning());
        }
    }

    // Configure writes what it is given and is done only when the logger
    // holds it; given nothing to write it is not done, and the steps after it
    // do not run.
    void configureReadsBack()
    {
        for (const bool given : {true, false}) {
            QTemporaryDir dir;
            sim::SimConfig config;
            config.loggerId = 4711;
            config.blockCounts = {0, 0, 0, 3, 0};
            SimLink link(config);
            JobSink sink;
            QStringList told;
            sink.result = sink.message = [&](const QString &line) { told << line; };
            DownloadRequest request;
            request.sensors = QStringList{QStringLiteral("light")};
            request.folder = dir.path();
            JobOutcome download = downloadJob(link, sink, request, nullptr);
            QCOMPARE(download.exitCode, 0);
            ReadyAgainRequest ready;
            ready.download = request;
            ready.then = {Step::SetClock, Step::Configure};
            if (given)
                ready.settings.accRate = 0; // 10 Hz
            const JobOutcome outcome = readyAgainJob(link, sink, std::move(download), ready, nullptr);
            if (given) {
                QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.failure));
                QCOMPARE(outcome.stepsDone, (QStringList{"configure", "set-time"}));
                QVERIFY(told.contains(QStringLiteral("ready again: configure done")));
                QVERIFY(link.logger.config().userAccRate != 0xFF);
            } else {
                QCOMPARE(outcome.exitCode, int(EXIT_USAGE));
                QVERIFY(outcome.stepsDone.isEmpty());
                QVERIFY2(outcome.stepFailure.startsWith("configure: no settings to write"), qPrintable(outcome.stepFailure));
                QCOMPARE(link.logger.config().userAccRate, std::uint8_t(0xFF));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSteps)
#include "test_steps.moc"
