/*
 * Carries one command on one port from opening to report. start() opens the link and lends it to a
 * worker thread, where runJob() talks to the logger; onJobFinished() then ends the task or, for a
 * prepared download, lends the same link to the session. finish() and passOver() are the two ways
 * to end: they fill the report, close the link and emit finished(). The logger ID is shared under
 * idMutex_, the meter and the download's path under progressMutex_.
 */
#include "port_task.h"

#include "protocol/memory_map.h"
#include "protocol/port_errors.h"
#include "protocol/qt_serial_link.h"
#include "views/info_text.h"

#include <QDateTime>

namespace cli {

PortTask::PortTask(const Invocation &invocation, const QString &port, Console &console, bool prefixLines,
                   QObject *parent)
    : QObject(parent), invocation_(invocation), port_(port), console_(console), prefixLines_(prefixLines),
      schedule_(PLAIN_LINE_INTERVAL_MS)
{
    report_.port = port;
    connect(&worker_, &LinkThread::finished, this, &PortTask::onJobFinished);
    connect(&session_, &DownloadSession::finished, this,
            [this](DownloadOutcome outcome, bool) { onDownloadFinished(outcome); });
    connect(&progressTimer_, &QTimer::timeout, this, [this] { showProgress(false); });
}

PortTask::~PortTask()
{
    // The workers hand the link back before they end; wait for that before it goes.
    requestStop();
    session_.wait();
    // stop_ is not passed to a job, so this blocks until a job already talking to the logger has
    // returned.
    worker_.wait();
}

QString PortTask::prefix() const
{
    if (!prefixLines_)
        return QString();
    // The ID is looked up for each line because it becomes known midway through a job. Do not call
    // this with idMutex_ held.
    std::lock_guard<std::mutex> lock(idMutex_);
    return linePrefix(port_, loggerId_);
}

JobSink PortTask::sink()
{
    JobSink s;
    s.result = [this](const QString &line) { console_.result(prefix() + line); };
    s.message = [this](const QString &line) { console_.message(prefix() + line); };
    s.loggerId = [this](const QString &id) {
        std::lock_guard<std::mutex> lock(idMutex_);
        loggerId_ = id;
    };
    return s;
}

void PortTask::setProbe(bool probe, bool reportBusy)
{
    probe_ = probe;
    reportBusy_ = reportBusy;
}

void PortTask::start()
{
    // Started before the port is opened, so the elapsed time includes the opening. A port that
    // fails to open ends the task inside this call, so finished() must be connected beforehand.
    clock_.start();
    PortOpenError failure;
    std::unique_ptr<QtSerialLink> link = QtSerialLink::open(port_, &failure);
    if (!link) {
        openFailure_ = failure.kind;
        // Just two kinds of failure are passed over, busy and not found; another kind fails the
        // task with EXIT_LINK even on a probed port.
        if (probe_ && failure.kind == PortFailure::Busy) {
            passOver(Skip::Busy, reportBusy_ ? QStringLiteral("skipped: ") + portOpenMessage(port_, failure) : QString());
            return;
        }
        if (probe_ && failure.kind == PortFailure::NotFound) {
            passOver(Skip::Gone);
            return;
        }
        finish(JobOutcome::failed(EXIT_LINK, QStringLiteral("cannot open %1: %2").arg(port_, portOpenMessage(port_, failure))));
        return;
    }
    // Stored in the member first: the worker gets a bare pointer, and the link has to outlive this
    // function.
    link_ = std::move(link);
    if (!worker_.start(link_.get(), [this](SerialLink &l) { runJob(l); }))
        finish(JobOutcome::failed(EXIT_LINK, QStringLiteral("cannot start the work on %1").arg(port_)));
}

void PortTask::requestStop()
{
    // The flag is set before the session is looked at. If the session is not running yet,
    // startDownload() finds the flag right after starting it; in the other order a stop could fall
    // between the two checks and be lost.
    stop_ = true;
    if (session_.isRunning())
        session_.requestStop();
}

void PortTask::runJob(SerialLink &link)
{
    const JobSink s = sink();
    if (probe_) {
        // Whatever is on the port, only a logger's answer to the configuration read counts.
        JobSink quiet;
        // A port without a logger should print nothing, so both line sinks are muted. The ID still
        // goes through, for the prefix of later lines.
        quiet.result = quiet.message = [](const QString &) {};
        quiet.loggerId = s.loggerId;
        DeviceSnapshot snapshot;
        if (readSnapshot(link, snapshot, quiet).exitCode != EXIT_OK) {
            noLogger_ = true;
            return;
        }
        // readSnapshot() refuses a configuration without a logger ID, so there is an ID to
        // dereference here.
        if (loggerFound_)
            loggerFound_(*snapshot.qv_device_tl_id, invocation_);
    }
    switch (invocation_.command) {
    case Command::Info:
        outcome_ = infoJob(link, s, invocation_.json);
        break;
    case Command::SetTime:
        outcome_ = setTimeJob(link, s, [] { return QDateTime::currentSecsSinceEpoch(); },
                              invocation_.noInfoFile ? QString() : info::documentsFolder());
        break;
    case Command::Config:
        outcome_ = configJob(link, s, invocation_.changes);
        break;
    case Command::Start:
    case Command::Stop:
        outcome_ = loggingJob(link, s, invocation_.command == Command::Start);
        break;
    case Command::Erase:
        outcome_ = eraseJob(link, s, invocation_.target);
        break;
    case Command::Download: {
        DownloadRequest request;
        request.sensor = invocation_.target;
        request.from = invocation_.from;
        request.folder = invocation_.dir;
        request.resume = invocation_.resume;
        request.nowUtc = QDateTime::currentDateTimeUtc();
        // Just the preparation runs on this thread. The fetching starts from onJobFinished(), once
        // the worker is done with the link.
        prepared_ = prepareDownload(link, s, request);
        outcome_ = prepared_.outcome;
        break;
    }
    case Command::Ports:
    case Command::Verify:
        // outcome_ starts as EXIT_OK, so without this a command that has no job here would count
        // as a success.
        outcome_ = JobOutcome::failed(EXIT_USAGE, QStringLiteral("this command talks to no logger"));
        break;
    }
}

void PortTask::onJobFinished()
{
    // Has to come first: runJob() returned early and outcome_ still holds its initial EXIT_OK,
    // which would pass for success or, for a download, start one that was not prepared.
    if (noLogger_) {
        passOver(Skip::NoLogger);
        return;
    }
    // For a download, EXIT_OK means prepared, not finished, so that case goes on below.
    if (invocation_.command != Command::Download || outcome_.exitCode != EXIT_OK) {
        finish(outcome_);
        return;
    }
    if (stop_) {
        finish(JobOutcome::failed(EXIT_USAGE, QStringLiteral("stopped before the download began")));
        return;
    }
    startDownload();
}

void PortTask::startDownload()
{
    const DownloadJob &job = prepared_.job;
    const SensorRegion *region = sensorRegion(job.witch_sensor);
    meter_ = std::make_unique<ProgressMeter>(region->block_length_bytes);
    // The second argument is the number of blocks before the first one to fetch: start_block 501
    // gives 500, while 0 and 1 both give 0.
    meter_->start(clock_.elapsed(), qMax(job.start_block, 1) - 1);
    schedule_ = LineSchedule(console_.progressOnTerminal() ? TERMINAL_LINE_INTERVAL_MS : PLAIN_LINE_INTERVAL_MS);
    progressSlot_ = console_.addProgressSlot();

    DownloadProgress progress;
    progress.countKnown = [this](quint32 total) {
        std::lock_guard<std::mutex> lock(progressMutex_);
        meter_->setTotal(total);
    };
    progress.blockAccepted = [this](qint64 blockNumber, quint32) {
        std::lock_guard<std::mutex> lock(progressMutex_);
        meter_->blockDone(clock_.elapsed(), blockNumber);
    };
    // Each failure line replaces the one before, so onDownloadFinished() reports the last.
    progress.failed = [this](const QString &line) { downloadFailure_ = line; };
    // The path the session opened replaces the prepared one, so the outcome names the file really
    // written.
    progress.fileOpened = [this](const QString &path) {
        std::lock_guard<std::mutex> lock(progressMutex_);
        prepared_.job.path = path;
    };
    // The terminal texts are the window's; this front end draws its own progress.
    if (!session_.start(job, link_.get(), {}, progress)) {
        finish(JobOutcome::failed(EXIT_LINK, QStringLiteral("cannot start the download on %1").arg(port_)));
        return;
    }
    // A stop asked for while the configuration was read.
    if (stop_)
        session_.requestStop();
    // Ticks at the terminal interval in both modes; schedule_ decides in showProgress() whether a
    // line is due.
    progressTimer_.start(int(TERMINAL_LINE_INTERVAL_MS));
}

void PortTask::showProgress(bool final)
{
    if (!meter_ || progressSlot_ < 0)
        return;
    ProgressFigures figures;
    {
        // Held just while the figures are taken, so the session's callbacks do not wait for
        // console output.
        std::lock_guard<std::mutex> lock(progressMutex_);
        figures = meter_->figures(clock_.elapsed());
    }
    if (!final && !schedule_.due(clock_.elapsed()))
        return;
    const QString text = prefix() + QLatin1String(sensorRegion(prepared_.job.witch_sensor)->name)
        + QStringLiteral(": ") + progressText(figures);
    // The live line is taken away first, then the same text goes out as an ordinary message that
    // stays on the screen. Off a terminal the empty text prints nothing.
    if (final) {
        console_.setProgress(progressSlot_, QString());
        console_.message(text);
    } else {
        console_.setProgress(progressSlot_, text);
    }
}

void PortTask::onDownloadFinished(DownloadOutcome outcome)
{
    progressTimer_.stop();
    showProgress(true);
    JobOutcome result = downloadOutcome(outcome, prepared_.job, downloadFailure_);
    // These four endings mark the report as interrupted and, if advice is wanted, add the command
    // that continues the file. Other failures get just their failure line.
    const bool resumable = outcome == DownloadOutcome::Stopped || outcome == DownloadOutcome::LinkLost
        || outcome == DownloadOutcome::UartError || outcome == DownloadOutcome::CrcError;
    if (result.exitCode == EXIT_OK)
        console_.result(prefix() + result.file);
    report_.interrupted = resumable;
    finish(result, resumable && resumeAdvice_ ? QStringLiteral("continue it with: ")
                                   + resumeCommand(invocation_.target, port_, result.file, invocation_.from)
                             : QString());
}

void PortTask::finish(const JobOutcome &outcome, const QString &advice)
{
    // The first ending counts; a later one changes nothing and finished() is not emitted again.
    if (done_)
        return;
    done_ = true;
    {
        // The lock ends with this block because prefix() below takes the same mutex and would
        // deadlock.
        std::lock_guard<std::mutex> lock(idMutex_);
        report_.loggerId = loggerId_;
    }
    report_.exitCode = outcome.exitCode;
    report_.failure = outcome.failure;
    report_.file = outcome.file;
    report_.elapsedMs = clock_.isValid() ? clock_.elapsed() : 0;
    json_ = outcome.json;
    if (!outcome.failure.isEmpty())
        console_.message(prefix() + outcome.failure);
    if (!advice.isEmpty())
        console_.message(prefix() + advice);
    // Closed before finished() goes out, so whoever reacts to the signal finds the port released
    // and the report filled in.
    if (link_)
        link_->close();
    emit finished();
}

void PortTask::passOver(Skip why, const QString &line)
{
    if (done_)
        return;
    done_ = true;
    skip_ = why;
    // Being passed over is no failure: the report is marked skipped, and its exit code and failure
    // text are left untouched.
    report_.skipped = true;
    report_.elapsedMs = clock_.isValid() ? clock_.elapsed() : 0;
    if (!line.isEmpty())
        console_.message(prefix() + line);
    if (link_)
        link_->close();
    emit finished();
}

PortReport PortTask::report() const { return report_; }

} // namespace cli
