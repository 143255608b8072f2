#pragma once
// One port's share of a command: opens the port, runs the command's job on a
// thread that owns the port (a download with all its sensors, one after the
// other), prints its lines with the port's prefix, draws the download's
// progress and keeps the report for the summary. Lives on the main thread;
// many run side by side, none waiting for another.

#include "command_line.h"
#include "console.h"
#include "port_jobs.h"
#include "summary.h"

#include "download/progress_meter.h"
#include "protocol/link_thread.h"
#include "protocol/port_errors.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>

namespace cli {

class PortTask : public QObject {
    Q_OBJECT
public:
    // `prefixLines`: put the port (and logger ID) in front of every line.
    PortTask(const Invocation &invocation, const QString &port, Console &console, bool prefixLines,
             QObject *parent = nullptr);
    ~PortTask() override;

    // Why a probed port was passed over.
    enum class Skip { None, Busy, Gone, NoLogger };

    // Before start(). A probed port is one of many looked at (--port all, the
    // station): a configuration read comes before the command, and a port
    // held by another program (said unless `reportBusy` is false), gone before
    // it could be opened, or without a logger that answers is passed over,
    // not failed (skipped(), report().skipped).
    void setProbe(bool probe, bool reportBusy = true);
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
    PortFailure openFailure() const { return openFailure_; }
    PortReport report() const;
    QJsonObject json() const { return json_; }

signals:
    void finished();

private:
    JobSink sink();
    QString prefix() const;
    void runJob(SerialLink &link);
    void onJobFinished();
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
    Console &console_;
    const bool prefixLines_;

    std::unique_ptr<SerialLink> link_;
    LinkThread worker_;
    QElapsedTimer clock_;
    std::atomic<bool> stop_{false};
    bool done_ = false;
    bool probe_ = false;
    bool reportBusy_ = true;
    bool resumeAdvice_ = true;
    Skip skip_ = Skip::None;
    PortFailure openFailure_ = PortFailure::None;
    // Set by the worker when the probe found no logger.
    bool noLogger_ = false;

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

} // namespace cli
