#pragma once
// One logger's visit to a port, as one value: made once from the job's
// outcome on the port's side, completed by the station when the visit ends
// (its number, its time, how it is classified), and handed to every front
// end unchanged. The record line, the console's closing line and the
// window's row are each made from it; nothing copies it field by field.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace station {

// What became of one sensor's data in a download.
struct SensorResult {
    enum class Action {
        Skipped,   // no blocks on the logger: no file
        Complete,  // the file held every block already and was left alone
        Continued, // blocks were added to an earlier file
        New,       // a new file
        NotDone,   // nothing came of it: the file could not be checked or made, or the work stopped first
    };
    QString sensor; // short name
    Action action = Action::NotDone;
    QString file;       // empty when there is none
    qint64 blocks = 0;  // whole blocks in the file at the end
    qint64 fetched = 0; // of them, fetched by this download
    int exitCode = 0;
    QString failure; // empty on success
};

// How a visit ended, as every front end tells it.
enum class Outcome {
    Done,               // the work and every step asked succeeded: "done, safe to unplug"
    DownloadedNotReady, // every file complete and proven, but a step asked after it was not done
    Interrupted,        // pulled out or a block failed: plug it in again to continue
    Failed,             // `failure` says why; not tried again until plugged in again
    Stopped,            // ended by a stop; nothing more was sent
    // A command went to the logger (an erase, the clock) and what it did
    // could not be read back: "unknown: plug it in again", and plugged in
    // again it is looked at afresh.
    Unknown,
};

// A logger readied for a study (--study): what the record, the deployment
// sheet and the row say of it.
struct Readiness {
    QString study;                    // the study's name
    QString label;                    // the roster's label for this logger; empty without a roster or off it
    QStringList rosterColumns;        // the roster's further columns for this logger
    QString settings;                 // the settings applied, short form
    QString clockSetAtUtc;            // when the clock was set and read back, ISO 8601 UTC; empty when it was not
    std::optional<double> memoryDays; // the days the memory lasts at the study's settings as it goes out
    QString failedCheck;              // the check that failed (its record word), empty when none did
    QString failedWhy;                // its sentence with what to do ("battery 3.41 V, the study needs 3.70 V: charge it")
};

struct Visit {
    QString port;
    QString loggerId; // empty when the logger never told it
    int exitCode = 0; // as `tolmir` would exit for this logger
    QString failure;  // one line naming what failed and why; empty on success
    QString file;     // a file written or continued (one sensor's download)
    qint64 elapsedMs = 0;
    QList<SensorResult> sensors{}; // a download's sensors, in the order fetched
    // A download ended early (stopped, link lost, a block that failed); the
    // files keep their whole blocks, and the same download over the same
    // folder continues them.
    bool interrupted = false;
    // Among ports probed for loggers: passed over (held by another program, or
    // no logger answered), neither a success nor a failure.
    bool skipped = false;
    // After a download: the steps asked to make the logger ready again and
    // those that ran and succeeded, in order ("stop" is logging switched off
    // before the erase; "erase", "set-time", "start").
    QStringList stepsAsked{};
    QStringList stepsDone{};
    // Every sensor's file is complete, compared with the logger and on the
    // disk: the data is safe even when a step after the download failed.
    bool downloaded = false;
    // Why a step asked after a complete download was not done; empty when
    // every step was done or the download itself failed.
    QString stepFailure{};
    // The erase waits for the store: its files are in the folder, not yet
    // all confirmed in the store (--store).
    bool waitingForStore = false;
    // What the logger holds after a step could not be read back (Outcome::Unknown).
    bool stateUnknown = false;
    // A step done by its read-back although its acknowledgement was lost:
    // what the details say of it; empty when none.
    QString detail{};
    // The logger as it reported itself at retrieval; empty when unknown.
    QString firmware{};
    QString battery{};                          // "3.61 V"
    QString loggerTimeUtc{};                    // its clock before anything set it, ISO 8601
    std::optional<qint64> clockOffsetSeconds{}; // its clock minus the PC's UTC clock
    QString infoFile{};                         // the info file written with a station download
    QJsonObject json{};                         // info --json
    std::optional<Readiness> readiness{};       // with a study: what readying the logger for it came to

    // Told by the station when the visit ends.
    // The station's count of logger visits in this session, from 1: a visit
    // is keyed by port and run, never by the logger ID alone.
    int run = 0;
    QDateTime endedAt{};
    bool stoppedByUser = false;        // the station was asked to stop and the work ended for it
    bool sharedId = false;             // another logger answered with the same ID while this one worked
    Outcome outcome = Outcome::Failed; // classify(*this)
};

// The words of Outcome::Unknown, and a visit's failure without them (the
// erase's own line may end with them).
inline constexpr char UNKNOWN_PLUG_IN_AGAIN[] = "unknown: plug it in again";
QString unknownWhy(const Visit &visit);

// The one place a visit's outcome is decided, from its facts.
Outcome classify(const Visit &visit);

// The first step asked that was not done; with logging not switched off
// the erase it comes before is what the person misses. Empty when none.
QString firstMissingStep(const Visit &visit);

// The sensors of a download that have a file or failed: those a record names.
QList<SensorResult> recordedSensors(const Visit &visit);

} // namespace station
