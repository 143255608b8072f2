#pragma once
// One port's share of a command: opens the port and runs the command's job on
// a thread of its own, which alone ever touches the port (a download with all
// its sensors, one after the other), prints its lines with the port's prefix,
// draws the download's progress and keeps the report for the summary. Lives
// on the main thread, which never waits for a port: one that takes seconds to
// open or to answer holds up only its own thread. Many run side by side, none
// waiting for another.

#include "invocation.h"
#include "station_output.h"
#include "port_jobs.h"
#include "summary.h"

#include "download/progress_meter.h"
#include "protocol/port_errors.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>

class QThread;

namespace station {

class PortTask : public QObject {
    Q_OBJECT
public:
    // `prefixLines`: put the port (and logger ID) in front of every line.
    PortTask(const Invocation &invocation, const QString &port, StationOutput &console, bool prefixLines,
             QObject *parent = nullptr);
    ~PortTask() override;

    // Why a probed port was passed over: held by another program, gone,
    // refused to open for another reason (openFailure() says which), no
    // logger answered, the logger of setExpectedLogger() answered, or the
    // stop came before anything was sent.
    enum class Skip { None, Busy, Gone, Refused, NoLogger, SameLogger, Stopped };

    // Before start(). A probed port is one of many looked at (--port all, the
    // station): a configuration read comes before the command, and a port
    // held by another program (said unless `reportBusy` is false), gone before
    // it could be opened, or without a logger that answers is passed over,
    // not failed (skipped(), report().skipped).
    void setProbe(bool probe, bool reportBusy = true);
    // Before start(), with a probe: when the logger with this ID answers, it
    // is passed over (Skip::SameLogger) and nothing more is sent.
    void setExpectedLogger(const QString &loggerId) { expectedId_ = loggerId; }
    // Before start(). Without it, an interrupted download's end says nothing
    // of how to continue it (the station words that itself).
    void setResumeAdvice(bool advise) { resumeAdvice_ = advise; }

    void start();
    // Any time: a download stops at the next block boundary; a job that has
    // not reached its download yet does not start it, nor does the next
    // sensor's.
    void requestStop();

    bool isDone() const { return done_; }
    Skip skipped() const { return skip_; }
    // How the port failed to open, when it did.
    PortFailure openFailure() const { return openError_.kind; }
    const PortOpenError &openError() const { return openError_; }
    PortReport report() const;
    // The ID of the logger that answered, once it has (any time).
    QString loggerId() const;
    QJsonObject json() const { return json_; }

signals:
    void finished();

private:
    JobSink sink();
    QString prefix() const;
    // Where the info file goes: the folder given, else the default one.
    QString infoFolder() const;
    // A line of this logger's work, to the output (any thread).
    void say(const QString &text, bool result);
    // On the task's thread: opens the port, probes it, runs the job, closes it.
    void work();
    void runJob(SerialLink &link);
    // On the main thread once the task's thread has ended.
    void onWorkEnded();
    void releaseProgress();
    DownloadObserver downloadObserver();
    // On the main thread, when due.
    void showProgress();
    // On the job's thread, when a sensor's fetching has ended.
    void showFinalProgress();
    // `advice` follows the failure line.
    void finish(const JobOutcome &outcome, const QString &advice = QString());
    // Ends a probed port that is passed over; `line` (if any) says why.
    void passOver(Skip why, const QString &line = QString());

    const Invocation invocation_;
    const QString port_;
    StationOutput &console_;
    const bool prefixLines_;

    QThread *thread_ = nullptr;
    QElapsedTimer clock_;
    std::atomic<bool> stop_{false};
    bool done_ = false;
    bool probe_ = false;
    bool reportBusy_ = true;
    bool resumeAdvice_ = true;
    QString expectedId_;
    Skip skip_ = Skip::None;

    // Written by the task's thread, read once it has ended.
    PortOpenError openError_;
    Skip workSkip_ = Skip::None;

    mutable std::mutex idMutex_;
    QString loggerId_;

    // Written by the worker, read once it has finished.
    JobOutcome outcome_;

    // Download progress of the sensor being fetched: fed by the worker,
    // drawn by the timer.
    std::mutex progressMutex_;
    std::unique_ptr<ProgressMeter> meter_;
    QString meterSensor_;
    LineSchedule schedule_;
    int progressSlot_ = -1;
    QTimer progressTimer_;

    PortReport report_;
    QJsonObject json_;
};

} // namespace station
