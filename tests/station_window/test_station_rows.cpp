// The station's table from the core's events, without a window: which row a
// visit lands in, what each row says and how it is coloured, the counts,
// the outcome words for each combination of steps, ports that need a person,
// the estimate of the time left, the colours' contrast.
#include "station_view/row_colours.h"
#include "station_view/row_words.h"
#include "station_view/station_rows.h"

#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

using namespace stationview;

// Lets QList<station::Visit> travel in a test data column, as readyForAStudy_data needs. The macro
// specialises a Qt template, so it has to stand outside any namespace, before that column is
// added.
Q_DECLARE_METATYPE(station::Visit)

namespace {

// One report a line, fields separated by '|':
//   notice|PORT|busy/noaccess/cannotopen/silent/silentnamed    clear|PORT    start|PORT|ID[|SENSOR=BLOCKS,...]
//   message|PORT|ID|LINE
//   progress|PORT|ID|SENSOR|BLOCK|TOTAL    result|PORT|ID|PATH    stopped
//   finish|PORT|ID|done/interrupted/failed/stopped|FAILURE|sensor=path:blocks,...
void feed(StationRows &rows, const QStringList &script)
{
    // Lines are played in order, since what an event does depends on the rows already there. A
    // failed check in here returns from feed() alone: the calling test is marked failed but goes
    // on with the rows made so far.
    for (const QString &line : script) {
        // Empty parts are kept, so "start|ACM0|" still has a third field: an empty ID. Indexing
        // with f[n] needs the field to be there; f.value(n) is used for the fields a line may
        // leave out.
        const QStringList f = line.split(QLatin1Char('|'));
        const QString &what = f[0];
        if (what == "notice") {
            // "silent" and "silentnamed" are the same kind and differ in probedOn, set below.
            const QMap<QString, station::PortNotice::Kind> kinds{{"busy", station::PortNotice::Busy},
                                                                 {"noaccess", station::PortNotice::NoAccess},
                                                                 {"cannotopen", station::PortNotice::CannotOpen},
                                                                 {"silent", station::PortNotice::NotALogger},
                                                                 {"silentnamed", station::PortNotice::NotALogger}};
            // value() would turn a misspelt word into a default kind without complaint, so the
            // word is checked first.
            QVERIFY2(kinds.contains(f[2]), qPrintable(line));
            station::PortNotice n;
            n.port = f[1];
            n.kind = kinds.value(f[2]);
            n.tries = 3;
            // False for "silent" alone. That is the difference between the advice "left alone:
            // check its firmware..." and the one ending in "tried again by itself".
            n.probedOn = f[2] != "silent";
            rows.portNotice(n);
        } else if (what == "clear")
            rows.portCleared(f[1]);
        else if (what == "start") {
            // start|PORT|ID or start|PORT|ID|SENSOR=BLOCKS,... (the counts the probe read)
            QList<QPair<QString, qint64>> blocks;
            // Without a fourth field f.value(3) is empty and no counts are passed.
            // "acc=20,light=1500" gives the pairs (acc, 20) and (light, 1500).
            for (const QString &count : f.value(3).split(QLatin1Char(','), Qt::SkipEmptyParts))
                blocks.append({count.section('=', 0, 0), count.section('=', 1).toLongLong()});
            rows.loggerStarted(f[1], f[2], blocks);
        } else if (what == "message")
            rows.loggerMessage(f[1], f[2], f[3]);
        else if (what == "progress")
            rows.sensorProgress(f[1], f[2], f[3], f[4].toLongLong(), f[5].toLongLong());
        else if (what == "result")
            rows.loggerResult(f[1], f[2], f[3]);
        else if (what == "stopped")
            rows.stopped();
        else if (what == "finish") {
            station::Visit r;
            r.port = f[1];
            r.loggerId = f[2];
            // The lines below would take an unknown word for a plain failure with exit code 1, so
            // a typing error in a script is caught here.
            QVERIFY2(QStringList({"done", "interrupted", "failed", "stopped"}).contains(f[3]), qPrintable(line));
            // Interrupted and failed visits share exit code 1; the interrupted flag is what tells
            // them apart. Stopped has both its own code, 2, and its own flag.
            r.exitCode = f[3] == "done" ? 0 : f[3] == "stopped" ? 2
                                                                : 1;
            r.interrupted = f[3] == "interrupted";
            r.stoppedByUser = f[3] == "stopped";
            r.failure = f[4];
            // An interrupted or stopped visit may list files and still not count as downloaded.
            r.downloaded = f[3] == "done";
            using A = station::SensorResult::Action;
            for (const QString &file : f.value(5).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                // The first '=' and the last ':' are the separators, so a path may itself hold a
                // colon. In "acc=/d/a1.bin:20" they are at 3 and 13: sensor acc, path /d/a1.bin,
                // 20 blocks. A comma in a path would split the entry.
                const int eq = file.indexOf('='), colon = file.lastIndexOf(':');
                r.sensors.append({file.left(eq), A::New, file.mid(eq + 1, colon - eq - 1),
                                  file.mid(colon + 1).toLongLong(), 0, 0, QString()});
            }
            // Every finish line gets this sensor, so an expected "2 files" for acc and light also
            // shows that a sensor without a file is not counted.
            r.sensors.append({QStringLiteral("mag"), A::NotDone, QString(), 0, 0, 1, "not begun"}); // no file: not listed
            // Comes after all the facts are set, because the outcome is worked out from them.
            r.outcome = station::classify(r);
            rows.loggerFinished(r);
        } else {
            QFAIL(qPrintable("unknown step " + line));
        }
    }
}

// Names a colour for the expected text, so that a failed comparison can be read without knowing
// the enum's numbers.
QString colourName(ColourRole c)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new role. Until it is named here, such a role would read "neutral".
    switch (c) {
    case ColourRole::Green: return "green";
    case ColourRole::Amber: return "amber";
    case ColourRole::Red: return "red";
    case ColourRole::Neutral: break;
    }
    return "neutral";
}

// port|ID|activity (bar value/total)|files|outcome|colour
QStringList table(const StationRows &rows)
{
    // One string for each row, in the order StationRows holds them, so a comparison checks the
    // order and the number of rows as well as their words.
    QStringList out;
    for (const StationRow &r : rows.rows()) {
        QString activity = r.activity;
        // A row with no known total gets no bar text: it reads "starting", not "starting (0/0)".
        if (r.total > 0)
            activity += QStringLiteral(" (%1/%2)").arg(r.block).arg(r.total);
        // Empty fields keep their separators, as in "ACM0|4711|starting|||neutral".
        out << QStringList{r.port, r.loggerId, activity, r.filesText(), r.outcome, colourName(r.colour())}.join('|');
    }
    return out;
}

} // namespace

// A visit with these facts, classified as the station classifies it. `ended`
// is how the work itself ended: Done (exit 0), Failed (exit 1), Interrupted,
// Stopped (by the station's stop).
station::Visit stepsReport(station::Outcome ended, bool downloaded, const QStringList &asked,
                           const QStringList &done, const QString &stepFailure = QString(),
                           const QString &failure = QString())
{
    // Port and ID are fixed, so two of these visits in one table would be taken for the same
    // logger. A caller that needs several sets its own, as studyVisit() does.
    station::Visit r;
    r.port = "ACM0";
    r.loggerId = "4711";
    // Outcomes other than Done and Stopped give exit code 1. For Interrupted and Unknown a flag
    // below adds the difference; DownloadedNotReady gets no flag here.
    r.exitCode = ended == station::Outcome::Done ? 0 : ended == station::Outcome::Stopped ? 2
                                                                                          : 1;
    r.interrupted = ended == station::Outcome::Interrupted;
    r.stoppedByUser = ended == station::Outcome::Stopped;
    r.stateUnknown = ended == station::Outcome::Unknown;
    r.downloaded = downloaded;
    r.stepsAsked = asked;
    r.stepsDone = done;
    r.stepFailure = stepFailure;
    r.failure = failure;
    // The outcome passed in is not copied: it shapes the exit code and flags, and classify()
    // decides from those and the steps. That allows a visit that ended with exit code 0 although a
    // step asked for was not done.
    r.outcome = station::classify(r);
    return r;
}

// A visit readied for study SLEEP-2027 (every step done), or not: `failedCheck`
// and `failedWhy` name the check that failed, `stepFailure` a step not done.
station::Visit studyVisit(const QString &id, const QString &label, const QString &failedCheck = QString(),
                          const QString &failedWhy = QString(), const QStringList &done = {"stop", "erase", "configure", "set-time", "start"})
{
    // Being ready means that `done` equals this list element by element, so the same steps in
    // another order would count as not ready.
    const QStringList all{"stop", "erase", "configure", "set-time", "start"};
    // Not ready without a check: as the station says a logger it could not check or a step not done.
    const bool ready = failedCheck.isEmpty() && done == all;
    // The first case that fits wins: a failed check, then ready (no text), then no step done, then
    // some steps done. With no failed check, {} gives the unknown configuration and {"stop"} gives
    // the refused erase.
    const QString stepFailure = !failedCheck.isEmpty() ? "NOT ready: " + failedWhy
                                : ready                ? QString()
                                : done.isEmpty()       ? "NOT ready: the logger's configuration is not known"
                                                       : "erase: the logger refused the command";
    // Downloaded is true either way, which is why the expected words for a logger that is not
    // ready begin with "Downloaded".
    station::Visit r = stepsReport(ready ? station::Outcome::Done : station::Outcome::Failed, true, all,
                                   ready ? all : done, stepFailure);
    // ID and port are replaced so that several visits can stand in one table as separate rows. ID
    // 17 sits on port ACM17, the name studyDetails() later clears.
    r.loggerId = id;
    r.port = "ACM" + id;
    r.battery = failedCheck == "battery" ? "3.41 V" : "3.92 V";
    station::Readiness s;
    s.study = "SLEEP-2027";
    s.label = label;
    s.settings = "acc 25 Hz \u00b14 g, light, temp";
    // Left empty when the clock step was not done; the details then say "Clock set at: not set".
    if (done.contains("set-time"))
        s.clockSetAtUtc = "2027-01-01T04:10:00Z";
    // Shown as 21.7 in the details: the days are cut, not rounded up to 21.8, so the text never
    // promises more than the memory holds.
    s.memoryDays = 21.78;
    s.failedCheck = failedCheck;
    s.failedWhy = failedWhy;
    r.readiness = s;
    // stepsReport() classified the visit before it had a readiness, so it is classified again now
    // that the study's facts are in.
    r.outcome = station::classify(r);
    return r;
}

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each row
// added there. Each run builds its own StationRows, so nothing carries over between rows and they
// may be added, dropped or reordered.
class TestStationRows : public QObject {
    Q_OBJECT
private slots:
    // Each case gives a script for feed(), the rows expected in the format of table(), and the
    // counts line. In that line done, interrupted and failed are said even at 0, while "stopped"
    // and the ports that need a person appear only when there are some.
    void rowsFromReports_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("counts");

        // No counts came with the start, so the bar's end is made of the sensors seen so far: 20 +
        // 1500 = 1520, with 20 + 340 = 360 blocks in. The file count comes from the result line,
        // not from the progress.
        QTest::newRow("downloading, with grouped numbers, one bar over every sensor")
            << QStringList{"start|ACM0|4711", "progress|ACM0|4711|acc|20|20", "result|ACM0|4711|/d/a.bin",
                           "progress|ACM0|4711|light|340|1500"}
            << QStringList{"ACM0|4711|downloading light, block 340 of 1,500 (360/1520)|1 file||neutral"}
            << "1 logger: 0 done, 1 at work, 0 interrupted, 0 failed";
        // The start line already names both sensors, so the end is 20 + 1500 = 1520 while acc
        // alone has reported. No result line was played, so the files field stays empty.
        QTest::newRow("the bar's end known from the probe: not full when the first sensor is")
            << QStringList{"start|ACM0|4711|acc=20,light=1500", "progress|ACM0|4711|acc|20|20"}
            << QStringList{"ACM0|4711|downloading acc, block 20 of 20 (20/1520)|||neutral"}
            << "1 logger: 0 done, 1 at work, 0 interrupted, 0 failed";

        // Blocks are summed over a visit's files: 20 + 1,234,567 = 1,234,587. Interrupted and
        // stopped loggers keep the files they got, and with no logger working the counts line
        // drops "at work".
        QTest::newRow("done, interrupted, failed, stopped")
            << QStringList{"start|A|1", "start|B|2", "start|C|3", "start|D|4",
                           "finish|A|1|done||acc=/d/a1.bin:20,light=/d/l1.bin:1234567",
                           "finish|B|2|interrupted|light: link lost|light=/d/l2.bin:119",
                           "finish|C|3|failed|the logger refused the command|",
                           "finish|D|4|stopped|stopped by the user|acc=/d/a4.bin:34"}
            << QStringList{"A|1|to do: unplug it|2 files, 1,234,587 blocks|Done: safe to unplug|green",
                           "B|2|to do: plug it in again|1 file, 119 blocks|Interrupted: plug it in again|amber",
                           "C|3|to do: call someone||Failed: the logger refused the command|red",
                           "D|4|to do: plug it in again|1 file, 34 blocks|Stopped: plug it in again to continue|neutral"}
            << "4 loggers: 1 done, 1 interrupted, 1 failed, 1 stopped";

        // Pulled out, then plugged in again elsewhere: one row, counted by its last run.
        QTest::newRow("plugged in again on another port")
            << QStringList{"start|ACM0|4711", "progress|ACM0|4711|light|119|300",
                           "finish|ACM0|4711|interrupted|link lost|light=/d/l.bin:119", "start|ACM1|4712",
                           "start|ACM2|4711"}
            << QStringList{"ACM2|4711|starting|1 file, 119 blocks||neutral", "ACM1|4712|starting|||neutral"}
            << "2 loggers: 0 done, 2 at work, 0 interrupted, 0 failed";
        // Both visits name the same path, so the second replaces the first: 1 file with 300
        // blocks, not 2 files or 419 blocks. The interrupted visit no longer counts either.
        QTest::newRow("plugged in again and done")
            << QStringList{"start|ACM0|4711", "finish|ACM0|4711|interrupted|link lost|light=/d/l.bin:119",
                           "start|ACM2|4711", "progress|ACM2|4711|light|300|300",
                           "finish|ACM2|4711|done||light=/d/l.bin:300"}
            << QStringList{"ACM2|4711|to do: unplug it|1 file, 300 blocks|Done: safe to unplug|green"}
            << "1 logger: 1 done, 0 interrupted, 0 failed";

        // A done logger whose port goes, or whose port another logger takes, is no longer in the PC.
        QTest::newRow("done, then unplugged")
            << QStringList{"start|A|1", "start|B|2", "start|C|3", "finish|A|1|done||acc=/d/a1.bin:20",
                           "finish|B|2|done||acc=/d/a2.bin:20", "finish|C|3|failed|no reply|", "clear|A",
                           "start|B|4", "clear|C"}
            << QStringList{"A|1|unplugged|1 file, 20 blocks|Done, unplugged|green",
                           "B|2|unplugged|1 file, 20 blocks|Done, unplugged|green",
                           "C|3|unplugged||Failed: no reply|red", "B|4|starting|||neutral"}
            << "4 loggers: 2 done, 1 at work, 0 interrupted, 1 failed";

        // Ports that need a person: each kind says what it is and what to do; they are no
        // loggers, and go when a logger answers there or the port goes.
        QTest::newRow("ports that need a person")
            << QStringList{"notice|ACM1|busy", "notice|ACM2|noaccess", "notice|ACM3|cannotopen",
                           "notice|ACM4|silent", "notice|ACM5|silentnamed", "start|ACM0|4711", "notice|ACM1|busy"}
            << QStringList{"ACM1||close the other program; tried again by itself||Held by another program|amber",
                           "ACM2||this user needs the right to use serial ports; tried again by itself||"
                           "Not allowed to open this port|red",
                           "ACM3||unplug it and plug it in again; tried again by itself||Cannot be opened|red",
                           "ACM4||left alone: check its firmware, battery and cable||"
                           "A device that does not answer as a logger|amber",
                           "ACM5||check its firmware, battery and cable; tried again by itself||"
                           "A device that does not answer as a logger|amber",
                           "ACM0|4711|starting|||neutral"}
            << "1 logger: 0 done, 1 at work, 0 interrupted, 0 failed; 5 ports need a person";
        // The notice on ACM1 gives way to the logger that starts there, and the one on ACM2 goes
        // with its port, so the counts line has no part about ports.
        QTest::newRow("port taken by the station, port gone")
            << QStringList{"notice|ACM1|busy", "notice|ACM2|silent", "start|ACM1|4712", "clear|ACM2"}
            << QStringList{"ACM1|4712|starting|||neutral"} << "1 logger: 0 done, 1 at work, 0 interrupted, 0 failed";

        // A stop: a row still working says so, ports are no longer watched, ended rows stay.
        QTest::newRow("stopped")
            << QStringList{"notice|ACM1|busy", "start|ACM0|4711", "progress|ACM0|4711|acc|5|20", "start|ACM2|4712",
                           "finish|ACM2|4712|done||acc=/d/a.bin:20", "stopped"}
            << QStringList{"ACM0|4711|to do: plug it in again||Stopped: plug it in again to continue|neutral",
                           "ACM2|4712|to do: unplug it|1 file, 20 blocks|Done: safe to unplug|green"}
            << "2 loggers: 1 done, 0 interrupted, 0 failed, 1 stopped";

        // Without an ID a logger is known only by its port while it works there; the
        // next visit on that port is a row of its own, and the last one has been unplugged.
        QTest::newRow("logger without an ID")
            << QStringList{"start|ACM0|", "finish|ACM0||failed|no reply|", "start|ACM0|"}
            << QStringList{"ACM0||unplugged||Failed: no reply|red", "ACM0||starting|||neutral"}
            << "2 loggers: 0 done, 1 at work, 0 interrupted, 1 failed";
    }
    // Plays one script into an empty table and compares everything a person would see of it.
    void rowsFromReports()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, rows);
        QFETCH(QString, counts);
        StationRows station;
        feed(station, script);
        // Rows are compared before counts: a failed comparison ends the test, and a wrong row
        // explains a wrong count better than the other way round.
        QCOMPARE(table(station), rows);
        QCOMPARE(station.counts().text(), counts);
    }

    // What the outcome column says for each way the steps after a download can go.
    void outcomeWordsForSteps_data()
    {
        using O = station::Outcome;
        // The outcome travels as an int and is cast back in the test, so the enum itself need not
        // be known to Qt's type system.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("done");
        QTest::addColumn<QString>("stepFailure");
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("needsPerson");
        // The steps of a visit without a study: there is no configure here, unlike the list in
        // studyVisit().
        const QStringList all{"stop", "erase", "set-time", "start"};
        QTest::newRow("no steps") << int(O::Done) << true << QStringList{} << QStringList{} << QString()
                                  << "Done: safe to unplug" << false;
        // The stop was done too but is not mentioned, since logging is on again by the end.
        QTest::newRow("every step") << int(O::Done) << true << all << all << QString()
                                    << "Done, erased, clock set, logging on: safe to unplug" << false;
        // No start was asked for, so the logger is left with logging off and the words say so.
        QTest::newRow("erased, logging left off")
            << int(O::Done) << true << QStringList{"stop", "erase"} << QStringList{"stop", "erase"} << QString()
            << "Done, logging off, erased: safe to unplug" << false;
        QTest::newRow("clock only") << int(O::Done) << true << QStringList{"set-time"} << QStringList{"set-time"}
                                    << QString() << "Done, clock set: safe to unplug" << false;
        // Start was asked for but not reached, so "logging off" is said here too. Of the three
        // steps not done, only the erase that failed is named.
        QTest::newRow("erase refused")
            << int(O::Failed) << true << all << QStringList{"stop"} << "the files could not be proven whole"
            << "Downloaded, logging off, NOT erased: the files could not be proven whole" << true;
        // All four steps are undone, the stop first, yet the words name the erase: what matters to
        // a person is that the data is still on the logger. The reason tells that the stop was the
        // cause.
        QTest::newRow("logging not switched off: not erased")
            << int(O::Failed) << true << all << QStringList{} << "the logger did not switch logging off"
            << "Downloaded, NOT erased: the logger did not switch logging off" << true;
        // Exit code 0 does not make it "Done": a step asked for and missing from the done list is
        // enough for the NOT wording and for needing a person.
        QTest::newRow("clock not set, reported as done")
            << int(O::Done) << true << QStringList{"erase", "set-time"} << QStringList{"erase"}
            << "the logger refused the time"
            << "Downloaded, erased, clock NOT set: the logger refused the time"
            << true;
        // Without a download the words come from the visit's own failure, and the steps asked for
        // are not mentioned.
        QTest::newRow("download failed") << int(O::Failed) << false << all << QStringList{} << QString()
                                         << "Failed: light: block 12 was refused" << true;
        // The stop had been done, but an interruption hides the steps: plugging the logger in
        // again is the one thing to do.
        QTest::newRow("interrupted during the steps") << int(O::Interrupted) << true << all << QStringList{"stop"}
                                                      << QString() << "Interrupted: plug it in again" << true;
        // A stop was the user's own choice, so it does not count as needing a person, while an
        // interruption does.
        QTest::newRow("stopped after the download")
            << int(O::Stopped) << true << all << QStringList{} << QString()
            << "Stopped after the download: plug it in again for the rest" << false;
        // The station's line ends in "unknown: plug it in again". The expected words move that to
        // the front and leave it off the end, so it is said once.
        QTest::newRow("erase not read back")
            << int(O::Unknown) << true << all << QStringList{"stop"}
            << "erase: erase sent, not read back: the logger may or may not still hold its data (link lost): unknown: "
               "plug it in again"
            << "Unknown: plug it in again (erase: erase sent, not read back: the logger may or may not still hold "
               "its data (link lost))"
            << true;
    }
    // Feeds one finished visit straight to the table, without a script, because the scripts have
    // no way to name steps.
    void outcomeWordsForSteps()
    {
        QFETCH(int, outcome);
        QFETCH(bool, downloaded);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, done);
        QFETCH(QString, stepFailure);
        StationRows rows;
        // The same download failure goes into every case, but only "download failed" expects to
        // see it. The other cases thereby prove that it does not leak into their words.
        rows.loggerFinished(stepsReport(station::Outcome(outcome), downloaded, asked, done, stepFailure,
                                        "light: block 12 was refused"));
        // QTEST compares with the data column of that name, which is why "words" and "needsPerson"
        // are not fetched above.
        QTEST(rows.rows().at(0).outcome, "words");
        QTEST(rows.rows().at(0).needsPerson(), "needsPerson");
        // A logger that is not ready again is red like a failure, whatever its files.
        if (rows.rows().at(0).outcome.startsWith("Downloaded"))
            QCOMPARE(rows.rows().at(0).colour(), ColourRole::Red);
        // The details say every step asked, done or not.
        for (const QString &step : asked)
            QVERIFY2(rows.rows().at(0).details().contains(done.contains(step) ? "Steps after the download" : "NOT"),
                     qPrintable(rows.rows().at(0).details()));
    }

    // An erase that waits for the store: the files are in the folder, the
    // logger is erased on a later visit; amber, to be plugged in again.
    void waitingForTheStore()
    {
        // The step failure is already a full sentence beginning with "Downloaded", so the row must
        // show it as it is and not put its own "Downloaded, NOT erased" in front again.
        station::Visit v = stepsReport(station::Outcome::DownloadedNotReady, true, {"erase"}, {},
                                       "Downloaded, NOT erased: waiting for the store (the data is in the folder)",
                                       QString());
        v.waitingForStore = true;
        StationRows rows;
        rows.loggerFinished(v);
        QCOMPARE(rows.rows().at(0).outcome,
                 QStringLiteral("Downloaded, NOT erased: waiting for the store (the data is in the folder)"));
        // The text starts with "Downloaded" like the red rows of outcomeWordsForSteps(), but
        // nothing went wrong here, so the colour is amber. The row still needs a person, to plug
        // the logger in again.
        QCOMPARE(rows.rows().at(0).colour(), ColourRole::Amber);
        QVERIFY(rows.rows().at(0).needsPerson());
    }

    // Readied for a study: ready with the label and the steps, or NOT ready with the one
    // reason; the counts and the overall line say how many are ready.
    void readyForAStudy_data()
    {
        QTest::addColumn<QList<station::Visit>>("visits");
        QTest::addColumn<QStringList>("rows"); // activity|outcome|colour
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QString>("overall");
        // Used both as the failed check's reason and in the expected row, where studyVisit() and
        // the row's words add only "NOT ready: " and "Downloaded, " before it.
        const QString battery = "battery 3.41 V, the study needs 3.70 V: charge it";
        // With the default step list both visits are ready. The second has an empty label, so the
        // brackets go with it and no "()" is left behind.
        QTest::newRow("ready, with and without a label")
            << QList<station::Visit>{studyVisit("17", "P-017"), studyVisit("18", QString())}
            << QStringList{"to do: unplug it|Ready for SLEEP-2027 (P-017): erased, configured, clock set, logging on: "
                           "safe to unplug|green",
                           "to do: unplug it|Ready for SLEEP-2027: erased, configured, clock set, logging on: safe to "
                           "unplug|green"}
            << "2 loggers: 2 ready, 0 interrupted, 0 failed"
            << "2 of 2 ready";
        // An empty done list means that the check failed before any step ran. The outcome gives
        // the reason and not the check's name, "battery"; that name is kept for the details.
        QTest::newRow("a check failed before the steps: the one reason")
            << QList<station::Visit>{studyVisit("17", "P-017"), studyVisit("19", "P-019", "battery", battery, {})}
            << QStringList{"to do: unplug it|Ready for SLEEP-2027 (P-017): erased, configured, clock set, logging on: "
                           "safe to unplug|green",
                           "to do: unplug it, keep it back|Downloaded, NOT ready: " + battery + "|red"}
            << "2 loggers: 1 ready, 1 NOT ready, 0 interrupted, 0 failed"
            << "1 of 2 ready, 1 needs a person";
        // Logger 20 had been stopped and erased, yet its outcome lists no steps: for a logger that
        // is not ready the one reason replaces them. Two such loggers also turn "needs a person"
        // into "need a person".
        QTest::newRow("settings not taken after the erase, off the roster")
            << QList<station::Visit>{
                   studyVisit("20", "P-020", "settings",
                              "the logger did not take the settings (acc-rate 25 asked, 10 read back)",
                              {"stop", "erase"}),
                   studyVisit("21", QString(), "roster", "not on the roster of study SLEEP-2027", {})}
            << QStringList{"to do: unplug it, keep it back|Downloaded, NOT ready: the logger did not take the settings "
                           "(acc-rate 25 asked, 10 read back)|red",
                           "to do: unplug it, keep it back|Downloaded, NOT ready: not on the roster of study "
                           "SLEEP-2027|red"}
            << "2 loggers: 0 ready, 2 NOT ready, 0 interrupted, 0 failed"
            << "0 of 2 ready, 2 need a person";
        // No check to name: the station's line, "NOT ready" said once.
        QTest::newRow("not ready without a check")
            << QList<station::Visit>{studyVisit("23", "P-023", QString(), QString(), {}),
                                     studyVisit("24", "P-024", QString(), QString(), {"stop"})}
            << QStringList{"to do: unplug it, keep it back|Downloaded, NOT ready: the logger's configuration is not "
                           "known|red",
                           "to do: unplug it, keep it back|Downloaded, NOT ready: erase: the logger refused the "
                           "command|red"}
            << "2 loggers: 0 ready, 2 NOT ready, 0 interrupted, 0 failed"
            << "0 of 2 ready, 2 need a person";
    }
    // Finishes all visits of a case in one table, since the counts and the overall line only mean
    // something over several loggers.
    void readyForAStudy()
    {
        QFETCH(QList<station::Visit>, visits);
        StationRows rows;
        for (const station::Visit &v : visits)
            rows.loggerFinished(v);
        // Shorter than table(): these visits have no files or bar, and their port and ID are set
        // by studyVisit(), so only activity, outcome and colour are worth comparing.
        QStringList shown;
        for (const StationRow &r : rows.rows())
            shown << QStringList{r.activity, r.outcome, colourName(r.colour())}.join('|');
        QTEST(shown, "rows");
        QTEST(rows.counts().text(), "counts");
        // std::nullopt stands for no estimate: every logger has ended, so the line must not speak
        // of time left.
        QTEST(overallText(rows.counts(), std::nullopt), "overall");
    }

    // A readied logger's details: the study, its label, the settings, when the clock was set,
    // the days its memory lasts, and the check that failed.
    void studyDetails()
    {
        StationRows rows;
        station::Visit ready = studyVisit("17", "P-017");
        // readiness is optional, and studyVisit() always fills it, so it can be reached through
        // the arrow here. The roster's extra columns are expected in the details, joined by
        // commas.
        ready.readiness->rosterColumns = QStringList{"ward 3", "night"};
        rows.loggerFinished(ready);
        rows.loggerFinished(studyVisit("19", "P-019", "battery", "battery 3.41 V, the study needs 3.70 V: charge it", {}));
        const QString details = rows.rows().at(0).details();
        // The line breaks are part of what is looked for: they prove that nothing follows the
        // value on its line. fromUtf8 is needed because the settings hold a ± sign.
        for (const char *line : {"Study: SLEEP-2027\n", "Label: P-017\n", "On the roster also: ward 3, night\n",
                                 "Settings: acc 25 Hz \u00b14 g, light, temp\n", "Clock set at: 2027-01-01T04:10:00Z\n",
                                 "Memory lasts: 21.7 days at these settings"})
            QVERIFY2(details.contains(QString::fromUtf8(line)), qPrintable(details));
        QVERIFY2(!details.contains("Check failed"), qPrintable(details));
        const QString notReady = rows.rows().at(1).details();
        for (const char *line : {"To do: its files are safe, but it is NOT ready for SLEEP-2027: battery 3.41 V, the "
                                 "study needs 3.70 V: charge it.",
                                 "Clock set at: not set\n",
                                 "Check failed: battery: battery 3.41 V, the study needs 3.70 V: charge it"})
            QVERIFY2(notReady.contains(QString::fromUtf8(line)), qPrintable(notReady));
        // The reason once in the outcome, once with what to do, once as the check: no more.
        QCOMPARE(notReady.count("battery 3.41 V"), 3);
        // Unplugged, a ready logger's row still says what it is ready for.
        rows.portCleared("ACM17");
        // Compared with the words before unplugging, ": safe to unplug" has become ", unplugged";
        // the study, label and steps stay.
        QCOMPARE(rows.rows().at(0).outcome,
                 QStringLiteral("Ready for SLEEP-2027 (P-017): erased, configured, clock set, logging on, unplugged"));
    }

    // The study's line where the erase banner stands, from its facts and the steps.
    void studyBanner()
    {
        study::Study s;
        s.name = "SLEEP-2027";
        // Only the sensors switched on here are expected in the banner.
        s.settings.acc = s.settings.light = s.settings.temp = true;
        // A position in the list of rates, not a number of hertz: of 10, 25 and 50, position 1 is
        // 25. The range on the next line works the same way.
        s.settings.accRate = 1;  // 25 Hz
        s.settings.accRange = 1; // ±4 g
        s.days = 14;
        // Millivolts here, volts with two decimals in the banner: 3700 becomes 3.70 V.
        s.minBatteryMillivolts = 3700;
        const station::ThenSteps steps{station::Step::Erase, station::Step::Configure, station::Step::SetClock,
                                       station::Step::StartLogging};
        // Without a roster the line ends after the steps. With the erase and configure steps among
        // them, it must say that loggers are erased and configured.
        QCOMPARE(studyBannerText(s, steps, std::nullopt),
                 QString::fromUtf8("Study SLEEP-2027: acc 25 Hz \u00b14 g, light, temp; 14 days; battery \u2265 3.70 V; "
                                   "ERASED and configured after download"));
        study::Roster roster;
        // Two entries, which is the number the banner has to give.
        roster.entries = {{"17", "P-017", {}, 2}, {"18", "P-018", {}, 3}};
        QVERIFY(studyBannerText(s, steps, roster).endsWith("; roster of 2 loggers"));
        // The study's problem and the roster's are separate arguments, and each gets a line of its
        // own, the study first.
        QCOMPARE(studyProblemText("s.json: acc-rate: 30 is not one of 10, 25, 50", "r.csv: line 3: duplicate"),
                 QStringLiteral("The study file cannot be used: s.json: acc-rate: 30 is not one of 10, 25, 50\n"
                                "The roster cannot be used: r.csv: line 3: duplicate"));
    }

    // The details: every file with its blocks, the facts at retrieval, what the work said on the way.
    void details()
    {
        StationRows station;
        // The message comes before the finish and must outlast it: it is the last paragraph of the
        // expected details.
        feed(station, {"start|ACM0|4711", "message|ACM0|4711|light: /d/l.bin holds 10 of 32 blocks: continuing"});
        // stepsReport() uses port ACM0 and ID 4711, the same as the script, so this visit ends the
        // row begun above instead of adding one.
        station::Visit r = stepsReport(station::Outcome::Done, true, {"stop", "erase"}, {"stop", "erase"});
        using A = station::SensorResult::Action;
        // The "%1" in the second path must come out unchanged. If the details were passed through
        // arg() after the path went in, it would be taken for a placeholder and replaced. One
        // block also checks the singular "1 block".
        r.sensors = {{"acc", A::New, "/d/a.bin", 20, 20, 0, QString()},
                     {"light", A::Continued, "/d/l%1.bin", 1, 1, 0, QString()}};
        r.battery = "3.61 V";
        r.firmware = "2.4";
        r.loggerTimeUtc = "2026-03-04T05:06:07Z";
        // A negative offset means that the logger is behind the PC: 243 s is 4 x 60 + 3, hence "4
        // min 3 s behind".
        r.clockOffsetSeconds = -243;
        station.loggerFinished(r);
        QCOMPARE(station.rows().at(0).details(),
                 QStringLiteral("acc: /d/a.bin (20 blocks)\nlight: /d/l%1.bin (1 block)\n\n"
                                "Outcome: Done, logging off, erased: safe to unplug\nTo do: unplug it.\n"
                                "Download: every file complete, compared with the logger and on the disk\n"
                                "Steps after the download: logging off, erased\n"
                                "Logger's clock at retrieval: 2026-03-04T05:06:07Z, 4 min 3 s behind the PC\n"
                                "Battery: 3.61 V\nFirmware: 2.4\n\n"
                                "light: /d/l.bin holds 10 of 32 blocks: continuing"));

        // A silent device's row says what was tried and what to check.
        station::PortNotice n;
        n.port = "COM7";
        n.kind = station::PortNotice::NotALogger;
        n.tries = 3;
        station.portNotice(n);
        // Rows stand in order of arrival, so the port follows the logger at 0.
        const StationRow &port = station.rows().at(1);
        QCOMPARE(notificationText(port), QStringLiteral("COM7: A device that does not answer as a logger"));
        QVERIFY2(port.details().contains("after 3 tries") && port.details().contains("battery")
                     && port.details().contains("firmware") && port.details().contains("cable"),
                 qPrintable(port.details()));
    }

    // No command-line words reach a person: no key combinations, exit statuses or shell commands.
    void noCommandLineWords()
    {
        // Collects the texts shown to a person for each kind of notice, so a new kind has to be
        // added to the loops below to be covered.
        QStringList texts;
        for (auto kind : {station::PortNotice::Busy, station::PortNotice::NoAccess, station::PortNotice::CannotOpen,
                          station::PortNotice::NotALogger}) {
            station::PortNotice n;
            n.port = "COM7";
            n.kind = kind;
            texts << portOutcome(n) << portActivity(n) << portAdvice(n);
        }
        for (auto kind : {station::StationNotice::RecordUnwritable, station::StationNotice::FolderUnusable})
            texts << stationNoticeText({kind, "/d/TolmirStation-record.txt", "No space left on device"});
        texts << eraseBannerText() << windowTitle(true);
        // Case and the space in "tolmir " matter: the command is caught, while the file name
        // TolmirStation-record.txt passes. "--" catches any long option, and "exit" is caught only
        // with a digit after it.
        const QRegularExpression cli("Ctrl|exit \\d|whole blocks|sudo|usermod|--|tolmir ");
        for (const QString &t : texts)
            QVERIFY2(!cli.match(t).hasMatch(), qPrintable(t));
    }

    // The overall line: loggers ended of those seen, and the longest estimate of those at work.
    void overallProgress()
    {
        // The clock in milliseconds, captured by reference so that the test moves time by
        // assigning to it. It is declared before the table, and so outlives the lambda the table
        // holds.
        qint64 now = 0;
        StationRows station;
        station.setClock([&now] { return now; });
        QCOMPARE(overallText(station.counts(), station.secondsLeft()), QStringLiteral("No logger yet"));
        feed(station, {"start|A|1", "start|B|2", "start|C|3", "finish|C|3|done||acc=/d/a.bin:20"});
        // Two loggers are at work but have reported no progress, so there is nothing to estimate
        // from and the time is left out.
        QCOMPARE(overallText(station.counts(), station.secondsLeft()), QStringLiteral("1 of 3 done"));
        now = 60000;
        // A: a quarter in a minute, three left; B: half in a minute, one left.
        feed(station, {"progress|A|1|acc|25|100", "progress|B|2|acc|50|100"});
        // A has 75 blocks to go after 25 in 60 s, so 180 s; B has 50 after 50, so 60 s. The
        // loggers work side by side, so the longest estimate counts, not the sum of 240.
        QCOMPARE(station.secondsLeft(), std::optional<qint64>(180));
        QCOMPARE(overallText(station.counts(), station.secondsLeft()), QStringLiteral("1 of 3 done, about 3 min left"));
        now = 61000;
        // A has every block it announced, so nothing is left for it. B has 1 of 100 blocks to go
        // after 61 s, well under a second, and that is worded as "less than a minute", not as 0
        // min.
        feed(station, {"progress|A|1|acc|100|100", "progress|A|1|light|100|100", "progress|B|2|acc|99|100"});
        QCOMPARE(overallText(station.counts(), station.secondsLeft()),
                 QStringLiteral("1 of 3 done, less than a minute left"));
        // A leaves the estimate and is counted as needing a person; it does not add to "done". B
        // is still at work, so the time left stays in the line.
        feed(station, {"finish|A|1|failed|no reply|"});
        QCOMPARE(overallText(station.counts(), station.secondsLeft()),
                 QStringLiteral("1 of 3 done, 1 needs a person, less than a minute left"));
    }

    // Outcome colours keep 4.5:1 against their tinted background on light and dark tables.
    void coloursReadable()
    {
        // Several greys for each kind of table, because the tint is mixed from the actual base
        // colour and the contrast changes with it.
        const QList<Rgb> light{{255, 255, 255}, {0xf0, 0xf0, 0xf0}, {0xe8, 0xe8, 0xe8}};
        const QList<Rgb> dark{{0, 0, 0}, {0x1e, 0x1e, 0x1e}, {0x2a, 0x2a, 0x2a}, {0x35, 0x35, 0x35}};
        for (bool darkTable : {false, true}) {
            for (const Rgb &base : darkTable ? dark : light) {
                // The text colour is chosen by this answer, so a base put on the wrong side would
                // get text meant for the other kind of table.
                QCOMPARE(isDark(base), darkTable);
                for (ColourRole role : {ColourRole::Green, ColourRole::Amber, ColourRole::Red}) {
                    // The text colour knows only dark or light, while the background follows the
                    // exact base. One text colour must therefore hold against every grey of its
                    // half. Neutral is not among the roles checked.
                    const double ratio = contrastRatio(outcomeColour(role, isDark(base)), outcomeBackground(role, base));
                    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2,%3,%4: %5")
                                                          .arg(colourName(role))
                                                          .arg(base.r)
                                                          .arg(base.g)
                                                          .arg(base.b)
                                                          .arg(ratio)));
                }
            }
        }
        // The banner's colours take no base, so one check covers both kinds of table.
        QVERIFY(contrastRatio(bannerText(), bannerBackground()) >= 4.5);
        // Checks the formula at its upper end: black on white is (1 + 0.05) / (0 + 0.05) = 21.
        // QCOMPARE allows for rounding between doubles.
        QCOMPARE(contrastRatio({0, 0, 0}, {255, 255, 255}), 21.0);
    }

    void groupedNumbersAndNaturalOrder()
    {
        // 999 and 1000 are the two sides of the first separator, 1,234,567 needs two of them, and
        // the negative number shows that the sign is not counted as a digit.
        const QList<QPair<qint64, QString>> cases{{0, "0"}, {999, "999"}, {1000, "1,000"}, {1500, "1,500"}, {1234567, "1,234,567"}, {-12345, "-12,345"}};
        for (const auto &[n, text] : cases)
            QCOMPARE(groupedNumber(n), text);
        QStringList ports{"COM10", "COM9", "/dev/ttyACM12", "/dev/ttyACM2", "COM1"};
        // Plain string order would put COM10 before COM9 and ttyACM12 before ttyACM2. The key
        // makes runs of digits compare by their value.
        std::sort(ports.begin(), ports.end(),
                  [](const QString &a, const QString &b) { return naturalKey(a) < naturalKey(b); });
        // The brackets around the list keep the macro from taking its commas for argument
        // separators.
        QCOMPARE(ports, (QStringList{"/dev/ttyACM2", "/dev/ttyACM12", "COM1", "COM9", "COM10"}));
    }
};

// Runs without an application object, so there is no event loop. That is enough here, since events
// are plain calls and time comes from setClock(); a test that waits for signals or timers would
// need another main macro.
QTEST_APPLESS_MAIN(TestStationRows)
#include "test_station_rows.moc"
