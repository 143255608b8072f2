#include "port_worker.h"
#include "store_wire.h"
#include "readiness.h"
#include "study_jobs.h"

#include "protocol/memory_map.h"
#include "protocol/serial_port.h"
#include "views/info_text.h"

#include <QDateTime>
#include <QDir>
#include <QThread>

namespace station {

PortWorker::PortWorker(const Invocation &invocation, const QString &port, StationSink &sink, bool prefixLines,
                       QObject *parent)
    : QObject(parent), invocation_(invocation), port_(port), sink_(sink), prefixLines_(prefixLines),
      schedule_(PLAIN_LINE_INTERVAL_MS)
{
    visit_.port = port;
    connect(&progressTimer_, &QTimer::timeout, this, [this] { showProgress(); });
}

PortWorker::~PortWorker()
{
    // The thread uses this object to its end.
    requestStop();
    if (thread_) {
        thread_->wait();
        delete thread_;
    }
}

QString PortWorker::prefix() const
{
    if (!prefixLines_)
        return QString();
    std::lock_guard<std::mutex> lock(idMutex_);
    return linePrefix(port_, loggerId_);
}

JobSink PortWorker::jobSink()
{
    JobSink s;
    s.result = [this](const QString &line) { say(line, true); };
    s.message = [this](const QString &line) { say(line, false); };
    s.loggerId = [this](const QString &id) {
        {
            std::lock_guard<std::mutex> lock(idMutex_);
            loggerId_ = id;
        }
        // A probed port's logger is told once the probe has passed.
        if (!probe_)
            tell(LoggerStarted{port_, id});
    };
    return s;
}

QString PortWorker::infoFolder() const
{
    if (invocation_.command == Command::Download)
        return invocation_.filesFolder();
    return invocation_.dir.isEmpty() ? info::documentsFolder() : invocation_.dir;
}

QString PortWorker::loggerId() const
{
    std::lock_guard<std::mutex> lock(idMutex_);
    return loggerId_;
}

void PortWorker::say(const QString &text, bool result)
{
    if (result)
        told_ << text;
    TaskLine line;
    line.port = port_;
    line.loggerId = loggerId();
    line.prefix = prefix();
    line.text = text;
    line.result = result;
    tell(line);
}

QList<QPair<QString, qint64>> PortWorker::downloadBlocks(const DeviceSnapshot &s) const
{
    QList<QPair<QString, qint64>> blocks;
    if (invocation_.command != Command::Download)
        return blocks;
    for (const QString &name : invocation_.sensors) {
        const SensorRegion *region = sensorRegionByName(name);
        if (!region)
            continue;
        const std::optional<std::uint32_t> *count = nullptr;
        switch (region->sensorNumber) {
        case 1: count = &s.acc_block_count; break;
        case 2: count = &s.mag_block_count; break;
        case 4: count = &s.light_block_count; break;
        case 5: count = &s.temp_block_count; break;
        default: break; // pressure: its count is not read with the configuration
        }
        if (count && *count)
            blocks.append({name, qint64(**count)});
    }
    return blocks;
}

void PortWorker::setProbe(bool probe, bool reportBusy)
{
    probe_ = probe;
    reportBusy_ = reportBusy;
}

void PortWorker::start()
{
    clock_.start();
    if (invocation_.command == Command::Download)
        schedule_ = LineSchedule(sink_.progressIntervalMs());
    // Opening a port may take seconds (a Bluetooth port on Windows, a driver
    // still starting): it happens on the worker's thread, like all else with the port.
    thread_ = QThread::create([this] {
        work();
        workEnded_.store(true, std::memory_order_release);
    });
    connect(thread_, &QThread::finished, this, &PortWorker::onWorkEnded, Qt::QueuedConnection);
    if (invocation_.command == Command::Download)
        progressTimer_.start(int(TERMINAL_LINE_INTERVAL_MS));
    thread_->start();
}

void PortWorker::requestStop()
{
    stop_ = true;
}

void PortWorker::work()
{
    // Stopped before the port was even opened: not a pulse on its lines.
    if (probe_ && stop_) {
        workSkip_ = Skip::Stopped;
        return;
    }
    PortOpenError failure;
    std::unique_ptr<SerialLink> link = opener_ ? opener_(port_, &failure) : openSerialPort(port_, &failure);
    if (!link) {
        openError_ = failure;
        return;
    }
    runJob(*link);
    // Closed and gone on the thread that opened it.
    link->close();
}

void PortWorker::runJob(SerialLink &link)
{
    const JobSink s = jobSink();
    DeviceSnapshot probed;
    QDateTime probedAt;
    const DeviceSnapshot *known = nullptr;
    if (probe_) {
        // Whatever is on the port, only a logger's answer to the configuration read counts.
        JobSink quiet;
        quiet.result = quiet.message = [](const QString &) {};
        quiet.loggerId = s.loggerId;
        if (readSnapshot(link, probed, quiet).exitCode != EXIT_OK) {
            workSkip_ = Skip::NoLogger;
            return;
        }
        probedAt = QDateTime::currentDateTimeUtc();
        if (!expectedId_.isEmpty() && *probed.qv_device_tl_id == expectedId_) {
            workSkip_ = Skip::SameLogger;
            return;
        }
        // The job works from this read instead of making its own.
        known = &probed;
        tell(LoggerStarted{port_, *probed.qv_device_tl_id, downloadBlocks(probed)});
    }
    // A stop that came while the port was opened or probed: nothing is sent
    // to this logger, above all no erase and no configuration write.
    if (stop_) {
        outcome_ = JobOutcome::failed(EXIT_USAGE, QLatin1String(STOPPED_NOTHING_SENT));
        return;
    }
    switch (invocation_.command) {
    case Command::Info:
        outcome_ = invocation_.infoFile ? infoFileJob(link, s, infoFolder(), &stop_, known)
                                        : infoJob(link, s, invocation_.json, &stop_, known);
        break;
    case Command::SetTime:
        outcome_ = setTimeJob(
            link, s, [] { return QDateTime::currentSecsSinceEpoch(); },
            invocation_.noInfoFile ? QString() : infoFolder(), &stop_);
        break;
    case Command::Config:
        outcome_ = invocation_.studyFile.isEmpty()
                       ? configJob(link, s, invocation_.changes, &stop_, known)
                       : saveStudyJob(link, s, *invocation_.study, invocation_.studyFile, &stop_, known);
        break;
    case Command::StudyCheck:
        outcome_ = studyCheckJob(link, s, *invocation_.study,
                                 invocation_.afterErase ? study::MemoryAtDeparture::Erased : study::MemoryAtDeparture::AsIs,
                                 invocation_.roster ? &*invocation_.roster : nullptr, &stop_, known);
        break;
    case Command::Start:
    case Command::Stop:
        outcome_ = loggingJob(link, s, invocation_.command == Command::Start, &stop_, known);
        break;
    case Command::Erase:
        outcome_ = eraseJob(link, s, invocation_.target, &stop_,
                            {{}, invocation_.yes ? info::documentsFolder() : QString(), known});
        break;
    case Command::Download: {
        DownloadRequest request;
        request.sensors = invocation_.sensors;
        request.from = invocation_.from;
        request.folder = invocation_.dir;
        request.resume = invocation_.resume;
        if (invocation_.study) {
            // The study's files in a folder of their own, made on first use.
            request.folder = invocation_.filesFolder();
            if (!QDir().mkpath(request.folder)) {
                outcome_ = JobOutcome::failed(EXIT_FILE, QStringLiteral("cannot make the study's folder %1; nothing sent")
                                                             .arg(request.folder));
                break;
            }
        }
        outcome_ = downloadJob(link, s, request, &stop_, downloadObserver(), known);
        const bool downloaded = outcome_.exitCode == EXIT_OK && !outcome_.interrupted;
        outcome_.downloaded = downloaded;
        // The logger's state at retrieval is kept before any step changes it.
        if (downloaded && invocation_.allPorts) {
            // The probe's read is the logger as it came in: no second read.
            const JobOutcome state = stateAtRetrievalJob(
                link, s, invocation_.infoFileWithDownload() ? infoFolder() : QString(), &stop_, {}, known, probedAt);
            outcome_.firmware = state.firmware;
            outcome_.battery = state.battery;
            outcome_.loggerTimeUtc = state.loggerTimeUtc;
            outcome_.clockOffsetSeconds = state.clockOffsetSeconds;
            outcome_.infoFile = state.infoFile;
            QString why;
            if (invocation_.study && !state.infoFile.isEmpty() && state.exitCode == EXIT_OK
                && !noteStudyInInfoFile(state.infoFile, *invocation_.study,
                                        invocation_.roster ? &*invocation_.roster : nullptr, loggerId(), &why))
                say(QStringLiteral("the info file %1 does not name the study: %2").arg(state.infoFile, why), false);
            if (state.exitCode != EXIT_OK) {
                outcome_.exitCode = state.exitCode;
                outcome_.failure = state.failure;
                if (invocation_.then.any())
                    outcome_.stepFailure = QStringLiteral("not made ready again: ") + state.failure;
            }
        }
        if ((invocation_.then.any() || invocation_.study) && outcome_.exitCode == EXIT_OK && !outcome_.interrupted) {
            ReadyAgainRequest ready;
            ready.download = request;
            ready.then = invocation_.then;
            ready.study = invocation_.study;
            ready.roster = invocation_.roster;
            if (uploader_) {
                store::StoreUploader *uploader = uploader_;
                const int waitMs = storeWaitMs_;
                ready.storeConfirmed = [uploader, waitMs](const QStringList &files, QStringList *left) {
                    return uploader->waitConfirmed(files, waitMs, left);
                };
            }
            // A logger still logging is downloaded again by the steps: that
            // download names the same files and closes with a line of its
            // own. Each was told once already; the visit's end says what the
            // files hold.
            JobSink steps = s;
            steps.result = [this](const QString &line) {
                if (!told_.contains(line) && !isDownloadClosingLine(line, loggerId()))
                    say(line, true);
            };
            if (invocation_.then.any())
                outcome_ = readyAgainJob(link, steps, std::move(outcome_), ready, &stop_, downloadObserver());
            else
                readinessBeforeSteps(outcome_, ready); // the study's checks alone: nothing is sent
        }
        // The files are this download's no longer: other writers may take them.
        outcome_.heldFiles.clear();
        break;
    }
    case Command::Ports:
    case Command::Verify:
    case Command::StudyNew:
    case Command::StudyShow:
    case Command::StoreStatus:
    case Command::StorePush:
    case Command::Sheet:
        outcome_ = JobOutcome::failed(EXIT_USAGE, QStringLiteral("this command talks to no logger"));
        break;
    }
}

void PortWorker::onWorkEnded()
{
    progressTimer_.stop();
    if (thread_) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    // What the worker's thread wrote is read from here on: the flag it set
    // last orders those writes before these reads, in a way that tools which
    // cannot see inside Qt's own locks (ThreadSanitizer) see too.
    (void)workEnded_.load(std::memory_order_acquire);
    if (openError_.kind != PortFailure::None) {
        const PortOpenError &failure = openError_;
        if (probe_ && failure.kind == PortFailure::Busy) {
            passOver(Skip::Busy, reportBusy_ ? QStringLiteral("skipped: ") + portOpenMessage(port_, failure) : QString());
            return;
        }
        if (probe_ && failure.kind == PortFailure::NotFound) {
            passOver(Skip::Gone);
            return;
        }
        // Among probed ports, one that cannot be opened is no logger's
        // failure: whoever probes says so, once.
        if (probe_) {
            passOver(Skip::Refused);
            return;
        }
        finish(JobOutcome::failed(EXIT_LINK, QStringLiteral("cannot open %1: %2").arg(port_, portOpenMessage(port_, failure))));
        return;
    }
    if (workSkip_ != Skip::None) {
        passOver(workSkip_);
        return;
    }
    QString advice;
    if (outcome_.interrupted && resumeAdvice_) {
        // One sensor's file is continued by name; several sensors by the
        // same download over the same folder.
        if (invocation_.sensors.size() == 1 && !outcome_.file.isEmpty())
            advice = QStringLiteral("continue it with: ")
                     + resumeCommand(invocation_.target, port_, outcome_.file, invocation_.from);
        else if (invocation_.resume.isEmpty())
            advice = QStringLiteral("continue it with: ") + rerunCommand(invocation_.target, port_, invocation_.dir);
    }
    finish(outcome_, advice);
}

DownloadObserver PortWorker::downloadObserver()
{
    DownloadObserver observer;
    observer.sensorStarted = [this](const SensorRegion &region, qint64 startBlock) {
        std::lock_guard<std::mutex> lock(progressMutex_);
        meter_ = std::make_unique<ProgressMeter>(region.block_length_bytes);
        meter_->start(clock_.elapsed(), startBlock - 1);
        meterSensor_ = QLatin1String(region.name);
    };
    observer.countKnown = [this](quint32 total) {
        std::lock_guard<std::mutex> lock(progressMutex_);
        meter_->setTotal(total);
    };
    observer.blockAccepted = [this](qint64 blockNumber, quint32) {
        std::lock_guard<std::mutex> lock(progressMutex_);
        meter_->blockDone(clock_.elapsed(), blockNumber);
    };
    observer.sensorEnded = [this] { showFinalProgress(); };
    return observer;
}

// The progress line is set under the lock that guards the meter, so that a
// line drawn by the timer can never come after the final one has taken it away.
void PortWorker::showProgress()
{
    std::lock_guard<std::mutex> lock(progressMutex_);
    if (!meter_ || !schedule_.due(clock_.elapsed()))
        return;
    tell(Progress{port_, loggerId(), prefix(), meterSensor_, meter_->figures(clock_.elapsed()), false});
}

void PortWorker::showFinalProgress()
{
    std::lock_guard<std::mutex> lock(progressMutex_);
    if (!meter_)
        return;
    const ProgressFigures figures = meter_->figures(clock_.elapsed());
    const QString sensor = meterSensor_;
    meter_.reset();
    // On the job's thread: the last figures of the sensor, whatever the timer showed.
    tell(Progress{port_, loggerId(), prefix(), sensor, figures, true});
    say(sensor + QStringLiteral(": ") + progressText(figures), false);
}

void PortWorker::finish(const JobOutcome &outcome, const QString &advice)
{
    if (done_)
        return;
    done_ = true;
    progressTimer_.stop();
    {
        std::lock_guard<std::mutex> lock(idMutex_);
        visit_.loggerId = loggerId_;
    }
    // The one copy of the job's outcome into the visit.
    visit_.exitCode = outcome.exitCode;
    visit_.failure = outcome.failure;
    visit_.file = outcome.file;
    visit_.sensors = outcome.sensors;
    visit_.interrupted = outcome.interrupted;
    visit_.elapsedMs = clock_.isValid() ? clock_.elapsed() : 0;
    visit_.json = outcome.json;
    visit_.stepsDone = outcome.stepsDone;
    if (invocation_.command == Command::Download) {
        visit_.stepsAsked = invocation_.then.words();
    }
    visit_.downloaded = outcome.downloaded;
    visit_.stepFailure = outcome.stepFailure;
    visit_.waitingForStore = outcome.waitingForStore;
    visit_.stateUnknown = outcome.stateUnknown;
    visit_.detail = outcome.detail;
    visit_.firmware = outcome.firmware;
    visit_.battery = outcome.battery;
    visit_.loggerTimeUtc = outcome.loggerTimeUtc;
    visit_.clockOffsetSeconds = outcome.clockOffsetSeconds;
    visit_.infoFile = outcome.infoFile;
    visit_.readiness = outcome.readiness;
    visit_.outcome = classify(visit_);
    if (!outcome.failure.isEmpty() && !outcome.failureTold)
        say(outcome.failure, false);
    if (!advice.isEmpty())
        say(advice, false);
    tell(PortWorkEnded{port_});
    emit finished();
}

void PortWorker::passOver(Skip why, const QString &line)
{
    if (done_)
        return;
    done_ = true;
    progressTimer_.stop();
    skip_ = why;
    visit_.skipped = true;
    visit_.elapsedMs = clock_.isValid() ? clock_.elapsed() : 0;
    if (!line.isEmpty())
        say(line, false);
    tell(PortWorkEnded{port_});
    emit finished();
}

} // namespace station
