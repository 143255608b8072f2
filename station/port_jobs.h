#pragma once
// What each command does with one logger, over the port seam: blocking, on
// the thread that owns the link, made of the shared exchanges and views. A
// job reports its lines through a sink as it goes and ends with an outcome;
// the runner puts many of them side by side, prefixes and summarises.

#include "invocation.h"
#include "summary.h"
#include "download/download_loop.h"
#include "protocol/device_snapshot.h"
#include "protocol/serial_link.h"

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class FileLock;
struct DumpFileInfo;
struct SensorRegion;

namespace station {

// Called on the job's thread, in order.
struct JobSink {
    std::function<void(const QString &)> result;   // a line for standard output
    std::function<void(const QString &)> message;  // a line for standard error
    std::function<void(const QString &)> loggerId; // once the logger's ID is known
};

struct JobOutcome {
    int exitCode = EXIT_OK;
    QString failure;             // one line naming what failed and why; empty on success
    QString file;                // a file the job wrote (a download: of its one sensor)
    QJsonObject json;            // info --json
    QList<SensorResult> sensors; // download: each sensor's result, in the order fetched
    // download: a download ended early (stopped, link lost, a block that
    // failed); running it again, or --resume of `file`, continues it.
    bool interrupted = false;
    // The job has told its failures through its sink as they happened.
    bool failureTold = false;
    // download: the steps after it that ran and succeeded, in order.
    QStringList stepsDone{};
    // download: the configuration read that named the logger.
    std::optional<DeviceSnapshot> snapshot{};
    // download: the lock on each sensor's file (by short sensor name), held
    // from the moment the file was looked at or made: nobody else writes it
    // meanwhile, and the steps after the download look at and flush the same
    // file through it. Let go once those steps are over.
    std::map<QString, std::shared_ptr<FileLock>> heldFiles{};
    // The logger as it reported itself at retrieval, before any step changed it.
    QString firmware{};
    QString battery{};
    QString loggerTimeUtc{};                    // ISO 8601
    std::optional<qint64> clockOffsetSeconds{}; // its clock minus the PC's UTC clock
    QString infoFile{};                         // the info file written beside the dumps
    // download with steps after it: every sensor's file is complete, compared
    // with the logger and flushed; and why a step after it was not done.
    bool downloaded = false;
    QString stepFailure{};
    // With a store: the erase was not done because its files were not all
    // confirmed there in time; erased on a later visit once they are.
    bool waitingForStore = false;
    // A command went to the logger and what it did could not be read back
    // (the link went, a stop came, the logger no longer answered): the
    // logger's state is unknown, and a logger plugged in again is to be
    // looked at afresh. Set with a failure.
    bool stateUnknown = false;
    // A step that succeeded by its read-back although its acknowledgement
    // was lost on the way (an erase whose closing ack was cut): what to tell.
    QString detail{};
    // download with a study: what readying the logger for it came to.
    std::optional<Readiness> readiness{};
    static JobOutcome failed(int code, const QString &why)
    {
        JobOutcome o;
        o.exitCode = code;
        o.failure = why;
        return o;
    }
};

// A logger asked to stop before a job sent it anything: the whole outcome.
inline constexpr char STOPPED_NOTHING_SENT[] = "stopped, nothing sent";

// Each job takes a stop flag, looked at before each command it sends: once
// set, nothing more goes to the logger (a job stopped before its first
// command ends with STOPPED_NOTHING_SENT, exit 2). Jobs that begin with a
// configuration read take the snapshot already read from the same logger as
// `known` instead, so that it is not read twice.

// One configuration read into `s`. Refuses (exit 1) a read that got no reply,
// that the logger refused, that lost the link or that held no logger ID.
JobOutcome readSnapshot(SerialLink &link, DeviceSnapshot &s, const JobSink &sink);

JobOutcome infoJob(SerialLink &link, const JobSink &sink, bool json, const std::atomic<bool> *stop = nullptr,
                   const DeviceSnapshot *known = nullptr);

// How a job waits between reads: a steady clock in milliseconds and a pause
// that ends early on a stop. Unset members: the system's own.
struct JobClock {
    std::function<qint64()> nowMs{};
    std::function<void(int ms)> pause{};
};

// A flash erase may outlast one read: while the logger does not answer after
// an erase, or answers with blocks left and has not sent the erase's closing
// acknowledgement, its block counts are asked for again every
// ERASE_READ_BACK_EVERY_MS, up to ERASE_READ_BACK_LIMIT_MS after the request.
inline constexpr int ERASE_READ_BACK_LIMIT_MS = 30000;
inline constexpr int ERASE_READ_BACK_EVERY_MS = 1000;

// A clock read back after it was set counts as set when it lies within this
// many seconds of the PC's UTC clock between the moment the read was sent
// and the moment its reply was in (both clocks count whole seconds).
inline constexpr int CLOCK_SET_TOLERANCE_S = 2;

// The clock set to the PC's, then read back (the configuration read that
// follows): "clock set" only when the logger's clock is within
// CLOCK_SET_TOLERANCE_S of the PC's UTC clock around that read; otherwise
// fails with "clock NOT set: the logger reports T".
// `infoFolder` empty: no info file.
JobOutcome setTimeJob(SerialLink &link, const JobSink &sink, const std::function<qint64()> &nowUnixSeconds,
                      const QString &infoFolder, const std::atomic<bool> *stop = nullptr);

JobOutcome configJob(SerialLink &link, const JobSink &sink, const ConfigChanges &changes,
                     const std::atomic<bool> *stop = nullptr, const DeviceSnapshot *known = nullptr);

JobOutcome loggingJob(SerialLink &link, const JobSink &sink, bool activate, const std::atomic<bool> *stop = nullptr,
                      const DeviceSnapshot *known = nullptr);

// `target`: acc, mag, light, temp or all. Whatever the erase's
// acknowledgements said (a refusal, a short reply, none at all), the erased
// sensors' block counts are read back, again for a while when the flash may
// still be erasing (ERASE_READ_BACK_LIMIT_MS), and they decide: every one 0
// is erased (`detail` says when the acknowledgement was lost); blocks left
// fail, naming them; a logger that cannot be read back at all fails with
// "unknown: plug it in again" and `stateUnknown`, as does a stop once the
// erase was sent.
struct EraseOptions {
    JobClock clock{};
    // Not empty: before the erase request, what it would destroy is told,
    // one message a line (eraseFactsOf), with the files of this folder.
    QString factsFolder{};
    // The configuration already read from this logger, for those facts.
    const DeviceSnapshot *known = nullptr;
};
JobOutcome eraseJob(SerialLink &link, const JobSink &sink, const QString &target,
                    const std::atomic<bool> *stop = nullptr, const EraseOptions &options = {});

// What erasing `target` (acc, mag, light, temp or all) on this logger would
// destroy (see eraseFacts), from `known` or from a configuration read, with
// the files of `folder`. Nothing, with *failure saying why, when the
// logger could not be read.
std::optional<QStringList> eraseFactsOf(SerialLink &link, const QString &target, const QString &folder,
                                        QString *failure, const DeviceSnapshot *known = nullptr);
// The same for the logger on `port`, with the files of the Documents
// folder, for a question asked before any job runs: the port is opened, read
// and closed on the calling thread. When it cannot be read, one line says so.
QStringList eraseFactsOnPort(const QString &port, const QString &target);

struct DownloadRequest {
    QStringList sensors;               // short sensor names, fetched in this order
    int from = 1;                      // first block of each sensor's whole download
    QString folder;                    // of new files and of those to continue; empty: the default folder
    QString resume;                    // the file to continue (one sensor); empty: the folder's files
    std::function<QDateTime()> nowUtc; // names new files; the system clock when unset
};

// What a download tells its front end as it goes, on the job's thread.
struct DownloadObserver {
    // A sensor's blocks are fetched from `startBlock` on (those before it are
    // in its file already).
    std::function<void(const SensorRegion &region, qint64 startBlock)> sensorStarted;
    std::function<void(quint32 total)> countKnown;
    std::function<void(qint64 blockNumber, quint32 total)> blockAccepted;
    // The sensor's fetching has ended, whatever its outcome; its report follows.
    std::function<void()> sensorEnded;
};

// The configuration read that names the logger, then each sensor in turn:
// with `resume`, that file is continued once it is shown to be this logger's
// recording still; otherwise the folder's newest file of the logger and the
// sensor is continued, left alone when complete, or a new file made (see
// planSensorInFolder). A sensor without blocks gets no file. Reports every
// sensor through `sink` (messages "SENSOR: ...", each file's path as a
// result, and for several sensors a closing line as a result). The exit code
// is the worst of the sensors'. A lost link or a stop ends the work; the
// sensors not begun are reported as such.
JobOutcome downloadJob(SerialLink &link, const JobSink &sink, const DownloadRequest &request,
                       const std::atomic<bool> *stop = nullptr, const DownloadObserver &observer = {},
                       const DeviceSnapshot *known = nullptr);

// What the steps after a download are asked to do.
struct ReadyAgainRequest {
    // The download that came before: run again over the same folder when the
    // logger was still logging, to fetch what it recorded until it stopped.
    DownloadRequest download;
    ThenSteps then;
    // The PC's clock that set-time puts into the logger; the system's when unset.
    std::function<qint64()> nowUnixSeconds{};
    // What configure writes: a study's user parameters.
    ConfigChanges settings{};
    // How the erase's read-back waits for a slow flash; the system's when unset.
    JobClock clock{};
    // With a study: the checks before any step readies the logger, and the
    // settings configure writes and the clock's tolerance the read-backs are
    // held to; with a roster, the logger must be on it.
    std::optional<study::Study> study{};
    std::optional<study::Roster> roster{};
    // With a store: whether every one of these files (the dumps, their
    // checksum files, the info file) is confirmed there, waiting a bounded
    // time; those not in `*left`. Unset: the erase rests on the folder alone.
    std::function<bool(const QStringList &files, QStringList *left)> storeConfirmed{};
};

// After `download` (of every sensor it names, from block `download.from`)
// ended well: first the files are proven, then the steps of `then` run in
// their order (steps.h), each ending done or not done with why, the first
// not done (or a stop) ending the rest.
// The proof: the logger must hold no block its files lack. For a step that
// needs proven files (an erase), the logger's state is read first, and a
// logger still logging is switched off ("stop" among the steps done) and
// downloaded again, so that what it recorded meanwhile is in the files; a
// logger that cannot be switched off is not erased. Then each file is looked
// at again through the lock its download kept (still at its path, every
// block, its last block the logger's) and flushed to the disk; a flush that
// fails cuts the file back to what is known to be on the disk and is a file
// error. The download's outcome, with the steps that succeeded in
// `stepsDone`, or failed with the first that did not (`stepFailure`). The
// files' locks are in the outcome's heldFiles until the caller lets go of them.
JobOutcome readyAgainJob(SerialLink &link, const JobSink &sink, JobOutcome download, const ReadyAgainRequest &request,
                         const std::atomic<bool> *stop, const DownloadObserver &observer = {});

// The logger's state at retrieval, before any step changes it: firmware,
// battery, its clock and how far that runs from the PC's UTC clock, into the
// outcome; and with `folder` not empty the info file there, its path in
// `infoFile`. From `known`, read from this logger when the PC's clock said
// `knownReadAt`; otherwise read now, with `nowUtc` (the system's clock when
// unset) taken right after the read.
JobOutcome stateAtRetrievalJob(SerialLink &link, const JobSink &sink, const QString &folder,
                               const std::atomic<bool> *stop, const std::function<QDateTime()> &nowUtc = {},
                               const DeviceSnapshot *known = nullptr, const QDateTime &knownReadAt = {});

// Reads the configuration (`known`: already read from this logger) and
// writes the info file into `folder`; its path is the result.
JobOutcome infoFileJob(SerialLink &link, const JobSink &sink, const QString &folder, const std::atomic<bool> *stop,
                       const DeviceSnapshot *known);

// The outcome of one finished download into `path`; `reason` is the
// download's last failure line (see DownloadProgress::failed), empty when it
// gave none.
JobOutcome downloadOutcome(DownloadOutcome outcome, const QString &path, const QString &reason);

// The command that continues an interrupted download of `path`.
QString resumeCommand(const QString &sensor, const QString &port, const QString &path, int from);
// The command that continues an interrupted download of several sensors:
// the same download again over the same folder (empty: the default one).
QString rerunCommand(const QString &sensors, const QString &port, const QString &folder);

// One line per file and whether all of them are whole log dumps.
struct VerifyResult {
    QStringList lines;
    int exitCode = EXIT_OK;
};
VerifyResult verifyFiles(const QStringList &paths);
QString verifyLine(const DumpFileInfo &info);

} // namespace station
