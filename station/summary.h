#pragma once
// How the results of several ports are told apart and summed up: the prefix of
// each port's lines, the summary table at the end and the exit status.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace station {

// Rows of equal-width columns, two spaces apart; the last column is not padded.
QStringList aligned(const QList<QStringList> &rows);

// What became of one sensor's data in a download.
struct SensorResult {
    enum class Action {
        Skipped,   // no blocks on the logger: no file
        Complete,  // the file held every block already and was left alone
        Continued, // blocks were added to an earlier file
        New,       // a new file
        NotDone,   // nothing came of it: the file could not be checked or made, or the work stopped first
    };
    QString sensor;      // short name
    Action action = Action::NotDone;
    QString file;        // empty when there is none
    qint64 blocks = 0;   // whole blocks in the file at the end
    qint64 fetched = 0;  // of them, fetched by this download
    int exitCode = 0;
    QString failure;     // empty on success
};

struct PortReport {
    QString port;
    QString loggerId;   // empty until the logger has answered
    int exitCode = 0;
    QString failure;    // empty on success
    QString file;       // a file written or continued (one sensor's download)
    qint64 elapsedMs = 0;
    QList<SensorResult> sensors{}; // a download's sensors, in the order fetched
    // A download ended early (stopped, link lost, a block that failed); the
    // files keep their whole blocks, and the same download over the same
    // folder continues them.
    bool interrupted = false;
    // Among ports probed for loggers: passed over (held by another program, or
    // no logger answered), neither a success nor a failure.
    bool skipped = false;
    // After a download: the steps that made the logger ready again, in order
    // ("stop", "erase", "set-time", "start"), those asked and those done.
    QStringList stepsAsked{};
    QStringList stepsDone{};
    // Every sensor's file is complete, compared with the logger and flushed,
    // whether or not the steps after the download succeeded.
    bool downloaded = false;
    // Why a step asked after a complete download was not done; empty when
    // every step was done or the download itself failed.
    QString stepFailure{};
    // The logger as it reported itself at retrieval; empty when unknown.
    QString firmware{};
    QString battery{};
    QString loggerTimeUtc{};                  // its clock before anything set it, ISO 8601
    std::optional<qint64> clockOffsetSeconds{}; // its clock minus the PC's UTC clock
    QString infoFile{};                       // the info file written with a station download
};

// "PORT: " before the logger ID is known, "PORT [ID]: " after.
QString linePrefix(const QString &port, const QString &loggerId);

// One row per port in the order given, under a heading: port, logger ID,
// time, file (when any port has one; "N files" for several sensors) and
// outcome ("ok" or why it failed).
QStringList summaryTable(const QList<PortReport> &reports);

// "ok", "FAILED (exit N): why", or for a download that ended early and
// continues where it stopped (a logger pulled out, a stop) "interrupted: why",
// the one word every line uses for it.
QString outcomeText(int exitCode, const QString &failure, bool interrupted = false);

// The closing line of a logger's download of several sensors: "logger 4711:
// 3 files, 56 blocks (40 fetched now): ok".
QString downloadClosingLine(const QString &loggerId, const QList<SensorResult> &sensors, int exitCode,
                            const QString &failure, bool interrupted = false);

// 0 when every port succeeded, else the highest exit status of any.
int overallExitCode(const QList<PortReport> &reports);

} // namespace station
