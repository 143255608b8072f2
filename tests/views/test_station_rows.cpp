// The station's table from the core's reports, without a window: which row a
// report lands in, what each row says and how it is coloured, the counts.
#include "station/station_core.h"
#include "views/station_rows.h"

#include <QtTest>

using namespace stationview;

namespace {

// One report a line, fields separated by '|':
//   busy|PORT|MESSAGE    free|PORT    start|PORT|ID    message|PORT|ID|LINE
//   progress|PORT|ID|SENSOR|BLOCK|TOTAL    result|PORT|ID|PATH    stopped
//   finish|PORT|ID|done/interrupted/failed/stopped|FAILURE|sensor=path:blocks,...
void feed(StationRows &rows, const QStringList &script)
{
    for (const QString &line : script) {
        // Empty fields are kept, so "done||acc=..." has an empty failure at index 4 and the files
        // still sit at 5.
        const QStringList f = line.split(QLatin1Char('|'));
        const QString &what = f[0];
        if (what == "busy")
            rows.portBusy(f[1], f[2]);
        else if (what == "free")
            rows.portFreed(f[1]);
        else if (what == "start")
            rows.loggerStarted(f[1], f[2]);
        else if (what == "message")
            rows.loggerMessage(f[1], f[2], f[3]);
        else if (what == "progress")
            rows.sensorProgress(f[1], f[2], f[3], f[4].toLongLong(), f[5].toLongLong());
        else if (what == "result")
            rows.loggerResult(f[1], f[2], f[3]);
        else if (what == "stopped")
            rows.stopped();
        else if (what == "finish") {
            station::LoggerReport r;
            r.port = f[1];
            r.loggerId = f[2];
            // The words must match these keys exactly: an unlisted word makes value() below return
            // a value-initialised Outcome without any error.
            const QMap<QString, station::Outcome> outcomes{{"done", station::Outcome::Done},
                                                            {"interrupted", station::Outcome::Interrupted},
                                                            {"failed", station::Outcome::Failed},
                                                            {"stopped", station::Outcome::Stopped}};
            r.outcome = outcomes.value(f[3]);
            r.failure = f[4];
            // Stands in the details between the file list and the failure text.
            r.line = QStringLiteral("logger %1: closing line").arg(r.loggerId);
            // value(5) gives an empty string when the field is missing, and SkipEmptyParts turns
            // that into no files at all.
            for (const QString &file : f.value(5).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                // The first '=' ends the sensor name and the last ':' starts the count, so a path
                // may hold either sign. In "acc=/d/a1.bin:20" they sit at 3 and 13, which leaves
                // 13 - 3 - 1 = 9 characters of path.
                const int eq = file.indexOf('='), colon = file.lastIndexOf(':');
                r.files.append({file.left(eq), file.mid(eq + 1, colon - eq - 1), file.mid(colon + 1).toLongLong(),
                                true, QStringLiteral("done")});
            }
            // Added to every finished report, so the expected file counts also prove that an entry
            // without a path is skipped and its -1 is not added to the blocks.
            r.files.append({QStringLiteral("mag"), QString(), -1, false, QString()}); // no file: not listed
            rows.loggerFinished(r);
        } else {
            // QFAIL leaves only this function; the calling test goes on with the rows fed so far
            // but is already marked as failed.
            QFAIL(qPrintable("unknown step " + line));
        }
    }
}

QString colourName(ColourRole c)
{
    switch (c) {
    case ColourRole::Green: return "green";
    case ColourRole::Amber: return "amber";
    case ColourRole::Red: return "red";
    // Neutral leaves the switch and gets its name from the return below, as would a value outside
    // the enumeration.
    case ColourRole::Neutral: break;
    }
    return "neutral";
}

// port|ID|activity (bar value/total)|files|outcome|colour
QStringList table(const StationRows &rows)
{
    // Writes each row as one line in the order StationRows keeps them, so comparing the lists
    // checks the order as well.
    QStringList out;
    for (const StationRow &r : rows.rows()) {
        QString activity = r.activity;
        // The bar is shown by its raw numbers, beside the grouped ones in the text. A finished row
        // is expected without them, so its total must have gone back to zero.
        if (r.total > 0)
            activity += QStringLiteral(" (%1/%2)").arg(r.block).arg(r.total);
        out << QStringList{r.port, r.loggerId, activity, r.filesText(), r.outcome, colourName(r.colour())}.join('|');
    }
    return out;
}

} // namespace

class TestStationRows : public QObject {
    Q_OBJECT
private slots:
    void rowsFromReports_data()
    {
        // A script runs through feed; the rows are what table must return afterwards, and the
        // counts are the summary line.
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("counts");

        // A result in mid-run lists the file at once, but without blocks, as its count comes with
        // the final report. Progress for light replaces that for acc.
        QTest::newRow("downloading, with grouped numbers")
            << QStringList{"start|ACM0|4711", "progress|ACM0|4711|acc|20|20", "result|ACM0|4711|/d/a.bin",
                           "progress|ACM0|4711|light|340|1500"}
            << QStringList{"ACM0|4711|downloading light, block 340 of 1,500 (340/1500)|1 file||neutral"}
            << "1 logger seen: 0 done, 0 interrupted, 0 failed";

        // One logger for each outcome. The blocks of the first add up to 20 + 1234567 = 1,234,587.
        // A stopped logger is seen but enters none of the three totals, so 4 seen goes with 1, 1
        // and 1.
        QTest::newRow("done, interrupted, failed, stopped")
            << QStringList{"start|A|1", "start|B|2", "start|C|3", "start|D|4",
                           "finish|A|1|done||acc=/d/a1.bin:20,light=/d/l1.bin:1234567",
                           "finish|B|2|interrupted|light: link lost|light=/d/l2.bin:119",
                           "finish|C|3|failed|the logger refused the command|",
                           "finish|D|4|stopped|stopped by the user|acc=/d/a4.bin:34"}
            << QStringList{"A|1||2 files, 1,234,587 blocks|Done: safe to unplug|green",
                           "B|2||1 file, 119 blocks|Interrupted: plug it in again to continue|amber",
                           "C|3|||Failed: the logger refused the command|red",
                           "D|4||1 file, 34 blocks|Stopped|neutral"}
            << "4 loggers seen: 1 done, 1 interrupted, 1 failed";

        // Pulled out, then plugged in again elsewhere: one row, counted by its last run.
        QTest::newRow("plugged in again on another port")
            << QStringList{"start|ACM0|4711", "progress|ACM0|4711|light|119|300",
                           "finish|ACM0|4711|interrupted|link lost|light=/d/l.bin:119", "start|ACM1|4712",
                           "start|ACM2|4711"}
            << QStringList{"ACM2|4711|starting|1 file, 119 blocks||neutral", "ACM1|4712|starting|||neutral"}
            << "2 loggers seen: 0 done, 0 interrupted, 0 failed";
        // The ID leads back to the same row, which moves to the new port. The file keeps its
        // single entry with 300 blocks, not 119 + 300, and the earlier interruption is no longer
        // counted.
        QTest::newRow("plugged in again and done")
            << QStringList{"start|ACM0|4711", "finish|ACM0|4711|interrupted|link lost|light=/d/l.bin:119",
                           "start|ACM2|4711", "progress|ACM2|4711|light|300|300",
                           "finish|ACM2|4711|done||light=/d/l.bin:300"}
            << QStringList{"ACM2|4711||1 file, 300 blocks|Done: safe to unplug|green"}
            << "1 logger seen: 1 done, 0 interrupted, 0 failed";

        // A port another program holds is shown, is no failure, and goes when the station takes the port.
        QTest::newRow("held port")
            << QStringList{"busy|ACM1|ACM1 is in use by another program.", "start|ACM0|4711",
                           "busy|ACM1|ACM1 is in use by another program."}
            << QStringList{"ACM1||waiting for the port to be free||Held by another program|neutral",
                           "ACM0|4711|starting|||neutral"}
            << "1 logger seen: 0 done, 0 interrupted, 0 failed";
        // The row for the held port gives way to the logger's row, so the port is not listed
        // twice.
        QTest::newRow("held port taken by the station")
            << QStringList{"busy|ACM1|held", "start|ACM1|4712"}
            << QStringList{"ACM1|4712|starting|||neutral"} << "1 logger seen: 0 done, 0 interrupted, 0 failed";
        // Ports are not loggers: once freed, the row disappears and the number seen is still 0.
        QTest::newRow("held port gone") << QStringList{"busy|ACM1|held", "free|ACM1"} << QStringList{}
                                        << "0 loggers seen: 0 done, 0 interrupted, 0 failed";

        // A stop: a row still working says so, held ports are no longer watched, ended rows stay.
        QTest::newRow("stopped")
            << QStringList{"busy|ACM1|held", "start|ACM0|4711", "progress|ACM0|4711|acc|5|20", "start|ACM2|4712",
                           "finish|ACM2|4712|done||acc=/d/a.bin:20", "stopped"}
            << QStringList{"ACM0|4711|||Stopped|neutral", "ACM2|4712||1 file, 20 blocks|Done: safe to unplug|green"}
            << "2 loggers seen: 1 done, 0 interrupted, 0 failed";

        // Without an ID a logger is known only by its port while it works there.
        QTest::newRow("logger without an ID")
            << QStringList{"start|ACM0|", "finish|ACM0||failed|no reply|", "start|ACM0|"}
            << QStringList{"ACM0||||Failed: no reply|red", "ACM0||starting|||neutral"}
            << "2 loggers seen: 0 done, 0 interrupted, 1 failed";
    }
    // Starts each table row with an empty StationRows, so nothing carries over from one script to
    // the next.
    void rowsFromReports()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, rows);
        QFETCH(QString, counts);
        StationRows station;
        feed(station, script);
        // Rows are compared before the counts, so a wrong row is reported first and the counts are
        // then not looked at.
        QCOMPARE(table(station), rows);
        QCOMPARE(station.counts().text(), counts);
    }

    // The details: every file with its blocks, the full message, what the work said on the way.
    void details()
    {
        StationRows station;
        // The path with "%1" must come out unchanged; filling it in with a later arg call would
        // replace the marker. The count of 1 asks for the singular "block".
        feed(station, {"start|ACM0|4711", "message|ACM0|4711|light: /d/l.bin holds 10 of 32 blocks: continuing",
                       "finish|ACM0|4711|interrupted|light: link lost|acc=/d/a.bin:20,light=/d/l%1.bin:1"});
        // The order is files, blank line, closing line and failure, blank line, then the messages
        // received along the way.
        QCOMPARE(station.rows().at(0).details(),
                 QStringLiteral("acc: /d/a.bin (20 blocks)\nlight: /d/l%1.bin (1 block)\n\n"
                                "logger 4711: closing line\nlight: link lost\n\n"
                                "light: /d/l.bin holds 10 of 32 blocks: continuing"));
        // The table cell gives advice rather than the cause; "link lost" is found in the details
        // alone.
        QCOMPARE(station.rows().at(0).outcome, QStringLiteral("Interrupted: plug it in again to continue"));
    }

    void groupedNumbers()
    {
        // 999 and 1000 lie on either side of the first comma. The minus sign is not counted as a
        // digit, so -12345 groups as 12 and 345.
        const QList<QPair<qint64, QString>> cases{{0, "0"}, {999, "999"}, {1000, "1,000"}, {1500, "1,500"},
                                                  {1234567, "1,234,567"}, {-12345, "-12,345"}};
        for (const auto &[n, text] : cases)
            QCOMPARE(groupedNumber(n), text);
    }
};

QTEST_APPLESS_MAIN(TestStationRows)
#include "test_station_rows.moc"
