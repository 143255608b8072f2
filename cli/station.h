#pragma once
// `tolmir watch COMMAND`: the download station. It looks at the port list
// about once a second; each port that appears gets the command on a task of
// its own (the same per-port path as several --port), probed first so that
// only a logger's port is worked on. A finished logger's line says whether it
// may be unplugged. A download cut off by pulling the logger out is continued
// when the same logger comes back, on any port: the download continues what
// its folder holds of that logger. Lives on the main thread.

#include "command_line.h"
#include "console.h"
#include "port_task.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

namespace cli {

// One line of the station's record file: what a finished logger left.
struct StationRecord {
    QDateTime time;    // UTC
    QString port;
    QString loggerId;  // empty when the logger never told it
    QString sensor;    // empty without a file
    QString file;
    qint64 blocks = -1; // whole blocks in the file; -1 without a file
    QString outcome;
};
// Tab-separated, in the order of the fields; "-" for what is empty or unknown.
QString stationRecordLine(const StationRecord &record);

class Station : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_INTERVAL_MS = 1000;

    // `invocation` is the command run on each logger (allPorts and watch set).
    Station(const Invocation &invocation, Console &console, QObject *parent = nullptr);
    ~Station() override;

    // Before start(): opens the record file named by --log, if any, for
    // appending. False, with the reason in *error, when it cannot be.
    bool openLog(QString *error);

    void start();
    // Downloads stop at the next block boundary, nothing new is started;
    // stopped() follows once every task has closed its files.
    void requestStop();

    // The highest exit status of the last run of each logger (0 when none ran).
    int exitCode() const;

signals:
    void stopped();

private:
    struct PortState {
        std::unique_ptr<PortTask> task; // the latest one; it stays until the port is looked at again
        bool vanished = false;          // left the list since its task started: new when it comes back
        bool retry = false;             // held by another program: tried again at the next look
        bool busyReported = false;
    };
    // What a logger's last run came to, for the exit status and the tally.
    struct LastRun {
        int exitCode = EXIT_OK;
        bool interrupted = false;
    };

    void poll();
    void startTask(const QString &port, PortState &state);
    void onTaskFinished(const QString &port, PortTask *task);
    // How a logger's run ended: the outcome for the record, the line to show.
    struct Ending {
        QString outcome;
        QString line;
    };
    Ending ending(const PortReport &report) const;
    // The run ended because the station was asked to stop.
    bool stoppedByUser(const PortReport &report) const;
    void record(const PortReport &report, const QString &outcome);
    void checkStopped();
    int running() const;

    const Invocation invocation_;
    Console &console_;
    QTimer timer_;
    bool stopping_ = false;
    bool stoppedSent_ = false;
    std::map<QString, PortState> ports_;
    std::map<QString, LastRun> lastRuns_; // by logger ID (by port while the ID is unknown)
    std::unique_ptr<QFile> log_;
};

} // namespace cli
