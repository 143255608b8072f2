/*
 * Turns finished port reports into text and one exit status. summaryTable() builds rows of cells,
 * heading included, and aligned() measures and pads them; linePrefix() and overallExitCode() stand
 * alone. The functions work on their arguments only and keep no state.
 */
#include "summary.h"

#include <QVector>

namespace cli {

// Rows of equal-width columns; the last column is not padded.
QStringList aligned(const QList<QStringList> &rows)
{
    QVector<int> widths;
    for (const QStringList &row : rows)
        for (int i = 0; i < row.size(); ++i) {
            // Grows with the longest row so far, so rows may differ in length.
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = qMax(widths[i], row[i].size());
        }
    QStringList lines;
    for (const QStringList &row : rows) {
        // A widest cell of 12 characters makes its column 14 wide. The last cell of each row stays
        // unpadded, which avoids trailing spaces.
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

QStringList summaryTable(const QList<PortReport> &reports)
{
    // Settled before any row is built, because heading and rows must agree on whether the FILE
    // column exists.
    bool anyFile = false;
    for (const PortReport &r : reports)
        anyFile = anyFile || !r.file.isEmpty();
    QList<QStringList> rows;
    QStringList heading{QStringLiteral("PORT"), QStringLiteral("LOGGER"), QStringLiteral("TIME")};
    if (anyFile)
        heading << QStringLiteral("FILE");
    heading << QStringLiteral("OUTCOME");
    rows << heading;
    for (const PortReport &r : reports) {
        // 12340 ms shows as "12.3 s".
        QStringList row{r.port, r.loggerId.isEmpty() ? QStringLiteral("-") : r.loggerId,
                        QStringLiteral("%1 s").arg(double(r.elapsedMs) / 1000.0, 0, 'f', 1)};
        if (anyFile)
            row << (r.file.isEmpty() ? QStringLiteral("-") : r.file);
        // The failure text is inserted last, so a "%1" inside it is not taken for a placeholder.
        row << (r.exitCode == 0 ? QStringLiteral("ok")
                                : QStringLiteral("FAILED (exit %1): %2").arg(r.exitCode).arg(r.failure));
        rows << row;
    }
    return aligned(rows);
}

int overallExitCode(const QList<PortReport> &reports)
{
    // Statuses 0, 3 and 2 give 3; an empty list gives 0.
    int code = 0;
    for (const PortReport &r : reports)
        code = qMax(code, r.exitCode);
    return code;
}

} // namespace cli
