#pragma once
// One port's share of a command: opens the port and runs the command's job on
// a thread of its own, which alone ever touches the port (a download with all
// its sensors, one after the other), tells its lines (with the port's prefix
// for a console) and the download's progress as events, and keeps the visit
// for the station and the summary. Lives
// on the main thread, which never waits for a port: one that takes seconds to
// open or to answer holds up only its own thread. Many run side by side, none
// waiting for another.

#include "invocation.h"
#include "station_events.h"
#include "port_jobs.h"
#include "summary.h"

#include "download/progress_meter.h"
#include "protocol/port_errors.h"

namespace store {
class StoreUploader;
}

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace station {

class PortWorker : public QObject {
    Q_OBJECT
public:
    // `prefixLines`: put the port (and logger ID) in front of every line.
    PortWorker(const Invocation &invocation, const QString &port, StationSink &sink, bool prefixLines,
               QObject *parent = nullptr);
    ~PortWorker() override;

    // Why a probed port was passed over: held by another program, gone,
    // refused to open for another reason (openFailure() says which), no
    // logger answered, the logger of setExpectedLogger() answered, or the
    // stop came before anything was sent.
    enum class Skip { None,
                      Busy,
                      Gone,
                      Refused,
                      NoLogger,
                      SameLogger,
                      Stopped };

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
    // With --store: an erase waits up to `waitMs` for the files it rests on
    // to be confirmed in the store by `uploader`; null: no store.
    void setStoreUploader(store::StoreUploader *uploader, int waitMs)
    {
        uploader_ = uploader;
        storeWaitMs_ = waitMs;
    }

    // Before start(): how the port is opened (the system's serial port by
    // default; a test opens a simulated logger in the process instead).
    using LinkOpener = std::function<std::unique_ptr<SerialLink>(const QString &port, PortOpenError *failure)>;
    void setLinkOpener(LinkOpener opener) { opener_ = std::move(opener); }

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
    // The visit as the worker saw it (the station adds its number, time and class).
    const Visit &visit() const { return visit_; }
    // The ID of the logger that answered, once it has (any time).
    QString loggerId() const;

signals:
    void finished();

private:
    JobSink jobSink();
    void tell(const StationEvent &event) { sink_.event(event); }
    QString prefix() const;
    // Where the info file goes: the folder given, else the default one.
    QString infoFolder() const;
    // A download's sensors and the blocks the probe's read counts for each.
    QList<QPair<QString, qint64>> downloadBlocks(const DeviceSnapshot &snapshot) const;
    // A line of this logger's work, to the output (any thread).
    void say(const QString &text, bool result);
    // On the worker's thread: opens the port, probes it, runs the job, closes it.
    void work();
    void runJob(SerialLink &link);
    // On the main thread once the worker's thread has ended.
    void onWorkEnded();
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
    StationSink &sink_;
    const bool prefixLines_;

    QThread *thread_ = nullptr;
    QElapsedTimer clock_;
    std::atomic<bool> stop_{false};
    bool done_ = false;
    bool probe_ = false;
    bool reportBusy_ = true;
    bool resumeAdvice_ = true;
    store::StoreUploader *uploader_ = nullptr;
    int storeWaitMs_ = 0;
    QString expectedId_;
    Skip skip_ = Skip::None;
    LinkOpener opener_;

    // Written by the worker's thread, read once it has ended.
    PortOpenError openError_;
    Skip workSkip_ = Skip::None;
    // Set by the worker's thread after its last write of the fields above.
    std::atomic<bool> workEnded_{false};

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
    QTimer progressTimer_;

    Visit visit_;
    // The result lines told of this visit (on the worker's thread).
    QStringList told_;
};

} // namespace station
