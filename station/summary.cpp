/*
 * Turns visits into the text and the exit status that sum up a run. summaryTable() builds rows of
 * cells and leaves the spacing to aligned(); its last column comes from readinessText() when that
 * has something to say, else from outcomeText(). The closing line of a download is written by one
 * function and recognised by another, so the wording of the two has to change together.
 */
#include "summary.h"

#include <QVector>

namespace station {

// Rows of equal-width columns; the last column is not padded.
QStringList aligned(const QList<QStringList> &rows)
{
    // The widths are found in a first pass over every row, since a later row may widen a column.
    // Rows may differ in length. With "PORT" above "COM12" the column is 5 wide, and both cells
    // are filled up to 7, which gives the gap of two spaces.
    QVector<int> widths;
    for (const QStringList &row : rows)
        for (int i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = qMax(widths[i], row[i].size());
        }
    QStringList lines;
    for (const QStringList &row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        lines << line;
    }
    return lines;
}

QString linePrefix(const QString &port, const QString &loggerId)
{
    return loggerId.isEmpty() ? port + QStringLiteral(": ") : QStringLiteral("%1 [%2]: ").arg(port, loggerId);
}

namespace {

// The one file of a port, or how many its sensors have; empty for none.
QString filesText(const Visit &r)
{
    // With one sensor or none the visit's own file name is the answer, and it may be empty. From
    // two sensors on a count is given, even when it is "0 files".
    if (r.sensors.size() <= 1)
        return r.file;
    int files = 0;
    for (const SensorResult &s : r.sensors)
        files += s.file.isEmpty() ? 0 : 1;
    return files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files);
}

} // namespace

QStringList summaryTable(const QList<Visit> &reports)
{
    // Whether there is a FILE column is settled before any row is built, so that the heading and
    // the rows have the same number of cells. One visit with a file is enough; the others then
    // show "-".
    bool anyFile = false;
    for (const Visit &r : reports)
        anyFile = anyFile || !filesText(r).isEmpty();
    QList<QStringList> rows;
    QStringList heading{QStringLiteral("PORT"), QStringLiteral("LOGGER"), QStringLiteral("TIME")};
    if (anyFile)
        heading << QStringLiteral("FILE");
    heading << QStringLiteral("OUTCOME");
    rows << heading;
    for (const Visit &r : reports) {
        QStringList row{r.port, r.loggerId.isEmpty() ? QStringLiteral("-") : r.loggerId,
                        QStringLiteral("%1 s").arg(double(r.elapsedMs) / 1000.0, 0, 'f', 1)};
        if (anyFile)
            row << (filesText(r).isEmpty() ? QStringLiteral("-") : filesText(r));
        const QString readiness = readinessText(r);
        row << (readiness.isEmpty() ? outcomeText(r.exitCode, r.failure, r.interrupted) : readiness);
        rows << row;
    }
    return aligned(rows);
}

QString readinessText(const Visit &v)
{
    // Empty for a visit that was stopped, interrupted, failed or left unknown, even with a study:
    // summaryTable() then falls back to outcomeText().
    if (!v.readiness || (v.outcome != Outcome::Done && v.outcome != Outcome::DownloadedNotReady))
        return QString();
    const Readiness &r = *v.readiness;
    const QString whom = r.label.isEmpty() ? r.study : QStringLiteral("%1 (%2)").arg(r.study, r.label);
    // Ready rests on the study's settings read back; without configure the
    // logger only passed the checks.
    if (v.outcome == Outcome::Done)
        return (r.settings.isEmpty() ? QStringLiteral("fit for ") : QStringLiteral("ready for ")) + whom;
    // The failed check's sentence comes first, then the step's failure, then the visit's. A
    // leading "NOT ready: " (11 characters) is cut because the return puts its own in front: "NOT
    // ready: battery low" becomes "NOT ready for S: battery low".
    QString why = r.failedWhy.isEmpty() ? (v.stepFailure.isEmpty() ? v.failure : v.stepFailure) : r.failedWhy;
    if (why.startsWith(QLatin1String("NOT ready: ")))
        why = why.mid(11);
    return QStringLiteral("NOT ready for %1: %2").arg(whom, why);
}

QString outcomeText(int exitCode, const QString &failure, bool interrupted)
{
    if (exitCode == 0)
        return QStringLiteral("ok");
    if (interrupted)
        return QStringLiteral("interrupted: ") + failure;
    return QStringLiteral("FAILED (exit %1): %2").arg(QString::number(exitCode), failure);
}

namespace {
QString closingLineId(const QString &loggerId)
{
    return loggerId.isEmpty() ? QStringLiteral("-") : loggerId;
}
} // namespace

// Looks for the fixed parts of what downloadClosingLine() writes: the start with the logger's ID,
// or "-" without one, and the words after the count of fetched blocks. The outcome at the end is
// not looked at.
bool isDownloadClosingLine(const QString &line, const QString &loggerId)
{
    return line.startsWith(QStringLiteral("logger %1: ").arg(closingLineId(loggerId)))
           && line.contains(QLatin1String(" fetched now): "));
}

QString downloadClosingLine(const QString &loggerId, const QList<SensorResult> &sensors, int exitCode,
                            const QString &failure, bool interrupted)
{
    int files = 0;
    qint64 blocks = 0;
    qint64 fetched = 0;
    for (const SensorResult &s : sensors) {
        files += s.file.isEmpty() ? 0 : 1;
        blocks += s.blocks;
        fetched += s.fetched;
    }
    // All the values go into one arg() call, which fills the places in a single pass. In a chain
    // of calls a "%1" inside the failure text would be taken for a place to fill.
    return QStringLiteral("logger %1: %2 %3, %4 blocks (%5 fetched now): %6")
        .arg(closingLineId(loggerId), QString::number(files),
             files == 1 ? QStringLiteral("file") : QStringLiteral("files"), QString::number(blocks),
             QString::number(fetched), outcomeText(exitCode, failure, interrupted));
}

int overallExitCode(const QList<Visit> &reports)
{
    // Starts at 0, so an empty list counts as success.
    int code = 0;
    for (const Visit &r : reports)
        code = qMax(code, r.exitCode);
    return code;
}

} // namespace station
