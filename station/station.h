#pragma once
// `tolmir watch COMMAND`: the download station. It looks at the port list
// about once a second; each port that appears gets the command on a task of
// its own (the same per-port path as several --port), probed first so that
// only a logger's port is worked on. A port that stays but has no logger
// answering (an adapter or a cradle waiting for one, a logger starting up)
// or cannot be opened yet is probed again, every few seconds; a port whose
// logger finished is probed at the slow pace, and when another logger answers
// there (or nothing answered in between) it is a new logger plugged into a
// cradle. A finished logger's line says whether it may be unplugged. A
// download cut off by pulling the logger out is continued when the same
// logger comes back, on any port: the download continues what its folder
// holds of that logger. Lives on the main thread, which never opens a port.

#include "invocation.h"
#include "station_output.h"
#include "port_task.h"
#include "record_file.h"
#include "station_core.h"

#include "protocol/port_list.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

#include <functional>
#include <map>
#include <memory>

namespace station {

// One line of the station's record file: what a logger's visit left.
struct StationRecord {
    QDateTime time;      // when the visit ended (written in local time and in UTC)
    QString port;
    QString loggerId;    // empty when the logger never told it
    int run = 0;         // the visit's number in this station's session
    QString firmware;
    QString battery;
    QString loggerTimeUtc;
    std::optional<qint64> clockOffsetSeconds;
    QStringList sensors; // those with a file or a failure, in the order fetched
    QStringList files;   // each sensor's file ("" without one)
    QList<qint64> blocks; // whole blocks in each file; -1 without a file
    QStringList stepsDone;
    QString outcome;
};
// The record is a CSV file a spreadsheet opens as it is: UTF-8 with the
// byte-order mark, a header row, a comma between fields, a field quoted when
// it holds a comma, a quote or a line end. Several files or steps of a visit
// share a field, separated by "; ".
QByteArray stationRecordHeader();
QString stationRecordLine(const StationRecord &record);

class Station : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_INTERVAL_MS = 1000;
    // A port without a logger that answers (or that cannot be opened yet) is
    // probed again after the first wait, each wait half as long again as the
    // one before, up to the slow pace; a port whose logger has finished at
    // the slow pace.
    static constexpr int FIRST_RETRY_MS = 3000;
    static constexpr int SLOW_RETRY_MS = 10000;
    // A device that has not answered as a logger this many probes in a row,
    // on a port no logger has answered on, is said to need a person, and is
    // left alone until it is plugged in again: opening a port pulses its
    // control lines, which resets some boards. Ports the user named as a
    // logger's (TOLMIR_EXTRA_PORTS, --ports-like) keep being probed, and a
    // port a logger has answered on (a cradle) is quietly probed on.
    static constexpr int SILENT_PROBES = 3;
    // A folder with less room than this takes no new logger.
    static constexpr qint64 FOLDER_ROOM_BYTES = 64ll * 1024 * 1024;

    // `invocation` is the command run on each logger (allPorts and watch set).
    Station(const Invocation &invocation, StationOutput &console, QObject *parent = nullptr);
    ~Station() override;

    // Before start(): opens the record file named by --log, if any, for
    // appending. False, with the reason in *error, when it cannot be.
    bool openLog(QString *error);

    // Before start(): where the ports come from (the system's and
    // TOLMIR_EXTRA_PORTS by default, as --port all sees them).
    void setPortLister(std::function<QList<PortDescription>(const PortChoice &)> lister) { lister_ = std::move(lister); }

    void start();
    // Downloads stop at the next block boundary, nothing new is started;
    // stopped() follows once every task has closed its files.
    void requestStop();

    // The highest exit status of the last run of each logger (0 when none
    // ran), or 3 when a record line could not be written.
    int exitCode() const;

signals:
    void stopped();

private:
    struct TaskDeleter {
        void operator()(PortTask *task) const;
    };
    struct PortState {
        std::unique_ptr<PortTask, TaskDeleter> task; // while one runs
        bool vanished = false;  // left the list while its task ran: new when it comes back
        qint64 nextTryMs = 0;   // on clock_: when to probe it again
        int waitMs = 0;         // the wait before that probe
        // The logger whose run ended here and that has answered every probe
        // since: not a new logger while it does.
        QString finishedId;
        bool busyReported = false;
        int refusals = 0;       // opens refused in a row
        bool refusalReported = false;
        int silentProbes = 0;   // probes in a row that no logger answered
        bool named = false;     // a logger's port by the user's word (TOLMIR_EXTRA_PORTS, --ports-like)
        bool answered = false;  // a logger has answered here: a cradle
        bool leftAlone = false; // not probed again until it is plugged in again
        bool noticeShown = false; // a port notice is up for it
        bool sharedId = false;  // the logger working here shares its ID with another
        qint64 startedMs = 0;   // when its task began
    };
    // What a logger's visit came to, for the exit status and the tally. A
    // visit is superseded by a later one of the same logger that began after
    // it ended (plugged in again); visits that overlap are two loggers with
    // one ID, and each counts.
    struct Visit {
        QString loggerId;
        QString port;
        qint64 startedMs = 0;
        qint64 endedMs = 0;
        int exitCode = EXIT_OK;
        bool interrupted = false;
    };

    void poll();
    void startTask(const QString &port, PortState &state);
    // The next probe after a wait growing from FIRST_RETRY_MS.
    void backOff(PortState &state);
    void onTaskFinished(const QString &port, PortTask *task);
    // How a logger's run ended: the outcome for the record, the line to show.
    struct Ending {
        QString outcome;
        QString line;
    };
    Ending ending(const PortReport &report) const;
    // The run ended because the station was asked to stop.
    bool stoppedByUser(const PortReport &report) const;
    // A sensor's outcome in the record's words.
    QString sensorOutcome(const PortReport &report, const SensorResult &sensor) const;
    void record(const PortReport &report, const QString &outcome);
    LoggerReport loggerReport(const PortReport &report, const Ending &end) const;
    void writeRecordLine(const QString &line);
    void checkStopped();
    int running() const;
    // The notices of ports and of the folder.
    void showPortNotice(const QString &port, PortState &state, PortNotice::Kind kind, const QString &detail);
    void clearPortNotice(const QString &port, PortState &state);
    // Whether the folder can take a new logger's files; says so when that changes.
    bool folderUsable();
    void findSharedIds();
    void addVisit(const Visit &visit);

    const Invocation invocation_;
    StationOutput &console_;
    QTimer timer_;
    bool stopping_ = false;
    bool stoppedSent_ = false;
    QElapsedTimer clock_;
    std::map<QString, PortState> ports_;  // the ports present (or whose task still runs)
    QList<Visit> visits_; // the last visit of each logger, two for loggers sharing an ID
    int runs_ = 0;
    std::unique_ptr<RecordFile> log_;
    bool recordFailed_ = false;
    bool recordNoticeShown_ = false;
    bool folderNoticeShown_ = false;
    QStringList sharedIdsSaid_;
    std::function<QList<PortDescription>(const PortChoice &)> lister_ = loggerPortCandidates;
};

} // namespace station
