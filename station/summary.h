#pragma once
// How the results of several ports are told apart and summed up: the prefix of
// each port's lines, the summary table at the end and the exit status.

#include "visit.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace station {

// Rows of equal-width columns, two spaces apart; the last column is not padded.
QStringList aligned(const QList<QStringList> &rows);

// "PORT: " before the logger ID is known, "PORT [ID]: " after.
QString linePrefix(const QString &port, const QString &loggerId);

// One row per port in the order given, under a heading: port, logger ID,
// time, file (when any port has one; "N files" for several sensors) and
// outcome ("ok" or why it failed).
QStringList summaryTable(const QList<Visit> &reports);

// "ok", "FAILED (exit N): why", or for a download that ended early and
// continues where it stopped (a logger pulled out, a stop) "interrupted: why",
// the one word every line uses for it.
// A visit readied for a study, as the console's lines say it: "ready for
// SLEEP-2027 (P-017)" (its settings configured and read back), "fit for
// SLEEP-2027 (P-017)" (the checks passed, no settings written), or "NOT ready
// for SLEEP-2027 (P-017): WHY"; empty for a visit without a study or one
// whose download did not end well.
QString readinessText(const Visit &visit);

QString outcomeText(int exitCode, const QString &failure, bool interrupted = false);

// The closing line of a logger's download of several sensors: "logger 4711:
// 3 files, 56 blocks (40 fetched now): ok".
QString downloadClosingLine(const QString &loggerId, const QList<SensorResult> &sensors, int exitCode,
                            const QString &failure, bool interrupted = false);

// Whether `line` is such a closing line for `loggerId`.
bool isDownloadClosingLine(const QString &line, const QString &loggerId);

// 0 when every port succeeded, else the highest exit status of any.
int overallExitCode(const QList<Visit> &reports);

} // namespace station
