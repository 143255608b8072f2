// The deployment sheet: one line per logger, its latest visit; the same from
// the station's visits as from the record those visits left, and from a
// record that mixes sessions, the last session's. The PDF page is written.

#include "station/deployment_sheet.h"
#include "station/record_line.h"
#include "station/sheet_pdf.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace station;

namespace {

Visit visit(const QString &id, int run, bool ready, const QString &label = QString())
{
    Visit v;
    v.port = QStringLiteral("/dev/ttyACM0");
    v.loggerId = id;
    v.run = run;
    v.endedAt = QDateTime(QDate(2027, 1, 1), QTime(4, 0, run), Qt::UTC);
    v.battery = QStringLiteral("3.61 V");
    v.downloaded = true;
    v.sensors = {{QStringLiteral("light"), SensorResult::Action::New, QStringLiteral("/d/SLEEP-2027/L%1-%2.bin").arg(id).arg(run),
                  3, 3, 0, QString()}};
    Readiness r;
    r.study = QStringLiteral("SLEEP-2027");
    r.label = label;
    if (ready) {
        r.settings = QStringLiteral("light");
        r.clockSetAtUtc = QStringLiteral("2027-01-01T04:00:00Z");
        v.outcome = Outcome::Done;
    } else {
        r.failedCheck = QStringLiteral("battery");
        r.failedWhy = QStringLiteral("battery 3.41 V, the study needs 3.70 V: charge it");
        v.exitCode = 1;
        v.failure = v.stepFailure = QStringLiteral("NOT ready: ") + r.failedWhy;
        v.outcome = Outcome::DownloadedNotReady;
    }
    v.readiness = r;
    return v;
}

QByteArray recordOf(const QList<QList<Visit>> &sessions)
{
    QByteArray bytes = stationRecordHeader() + "\r\n";
    for (const QList<Visit> &session : sessions)
        for (const Visit &v : session)
            bytes += stationRecordLine(v).toUtf8() + "\r\n";
    return bytes;
}

} // namespace

class TestDeploymentSheet : public QObject {
    Q_OBJECT
private slots:
    void latestVisitPerLogger()
    {
        // 4712 failed, was charged and came back ready: the sheet has its retry only.
        const QList<Visit> visits{visit("4712", 1, false, "P-018"), visit("4711", 2, true, "P-017"),
                                  visit("4712", 3, true, "P-018"), visit("900", 4, false)};
        const QList<SheetRow> rows = sheetRows(visits);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].loggerId, QString("900")); // in the order of the IDs
        QCOMPARE(rows[0].status, QString("NOT ready: battery 3.41 V, the study needs 3.70 V: charge it"));
        QVERIFY(!rows[0].ready);
        QCOMPARE(rows[1].label, QString("P-017"));
        QCOMPARE(rows[2].loggerId, QString("4712"));
        QCOMPARE(rows[2].status, QString("ready"));
        QCOMPARE(rows[2].files, QString("/d/SLEEP-2027/L4712-3.bin"));
        QCOMPARE(rows[2].clockSetAtUtc, QString("2027-01-01T04:00:00Z"));
        QCOMPARE(rows[2].battery, QString("3.61 V"));
        QCOMPARE(sheetTitle(rows), QString("Deployment sheet: SLEEP-2027"));
        // Checked for the study but not configured: not called ready.
        Visit fit = visit("4711", 5, true, "P-017");
        fit.readiness->settings.clear();
        QCOMPARE(sheetRows({fit}).value(0).status, QString("fit, not configured"));
        QVERIFY(!sheetRows({fit}).value(0).ready);

        // The record of the same visits gives the same sheet.
        const RecordSheet fromRecord = sheetFromRecord(recordOf({visits}), "r.csv");
        QCOMPARE(fromRecord.error, QString());
        QCOMPARE(fromRecord.sessions, 1);
        QCOMPARE(fromRecord.rows, rows);

        // The CSV reads back as the rows, a quote or a comma kept.
        const QByteArray csv = sheetCsv(rows);
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"
                               "Logger ID,Label,Ready,Battery,Clock set at (UTC),Files,Study\r\n"));
        QVERIFY(csv.contains("\"NOT ready: battery 3.41 V, the study needs 3.70 V: charge it\""));
    }

    void lastSessionOfARecord()
    {
        // Yesterday's session and today's, one after the other in one record.
        const QList<Visit> yesterday{visit("4711", 1, false, "P-017"), visit("4713", 2, true)};
        const QList<Visit> today{visit("4711", 1, true, "P-017"), visit("4712", 2, false)};
        const RecordSheet sheet = sheetFromRecord(recordOf({yesterday, today}), "r.csv");
        QCOMPARE(sheet.sessions, 2);
        QCOMPARE(sheet.rows, sheetRows(today));
        QCOMPARE(sheet.sessionFromUtc, QString("2027-01-01T04:00:01Z"));
        // Not a record at all.
        QVERIFY(sheetFromRecord("a,b\n1,2\n", "x.csv").error.startsWith("x.csv: not a station record"));
        QCOMPARE(sheetPathBeside("/r/station.csv"), QString("/r/station-sheet.csv"));
        QCOMPARE(sheetPathBeside("/r/record"), QString("/r/record-sheet.csv"));
    }

    void csvAndPdfWritten()
    {
        QTemporaryDir dir;
        const QList<SheetRow> rows = sheetRows({visit("4711", 1, true, "P-017"), visit("4712", 2, false)});
        QString error;
        const QString csv = dir.filePath("s.csv");
        QVERIFY2(writeSheetCsv(rows, csv, &error), qPrintable(error));
        QFile c(csv);
        QVERIFY(c.open(QIODevice::ReadOnly));
        QCOMPARE(c.readAll(), sheetCsv(rows));
        const QString pdf = dir.filePath("s.pdf");
        QVERIFY2(writeSheetPdf(rows, sheetTitle(rows), pdf, &error), qPrintable(error));
        QFile p(pdf);
        QVERIFY(p.open(QIODevice::ReadOnly));
        QVERIFY(p.readAll().startsWith("%PDF-"));
        QVERIFY(!writeSheetPdf(rows, "t", dir.filePath("no/such/folder/s.pdf"), &error));
        QVERIFY(error.contains("no/such/folder"));
    }
};

QTEST_MAIN(TestDeploymentSheet)
#include "test_deployment_sheet.moc"
