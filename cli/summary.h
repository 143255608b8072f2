#pragma once
// How the results of several ports are told apart and summed up: the prefix of
// each port's lines, the summary table at the end and the exit status.

#include <QList>
#include <QString>
#include <QStringList>

namespace cli {

// Rows of equal-width columns, two spaces apart; the last column is not padded.
QStringList aligned(const QList<QStringList> &rows);

struct PortReport {
    QString port;
    QString loggerId;   // empty until the logger has answered
    int exitCode = 0;
    QString failure;    // empty on success
    QString file;       // a file written or continued
    qint64 elapsedMs = 0;
    // A download ended early: `file` keeps its whole blocks and can be continued.
    bool interrupted = false;
    // Among ports probed for loggers: passed over (held by another program, or
    // no logger answered), neither a success nor a failure.
    bool skipped = false;
};

// "PORT: " before the logger ID is known, "PORT [ID]: " after.
QString linePrefix(const QString &port, const QString &loggerId);

// One row per port in the order given, under a heading: port, logger ID,
// time, file (when any port has one) and outcome ("ok" or why it failed).
QStringList summaryTable(const QList<PortReport> &reports);

// 0 when every port succeeded, else the highest exit status of any.
int overallExitCode(const QList<PortReport> &reports);

} // namespace cli
