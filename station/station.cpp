#include "station.h"

#include "deployment_sheet.h"
#include "folder_check.h"
#include "port_jobs.h"
#include "record_line.h"
#include "summary.h"

#include "download/dump_file.h"
#include "protocol/port_list.h"

#include "views/info_text.h"

namespace station {
namespace {

// Where a visit broke off: the first sensor that failed, and the block after
// its file's whole ones, which is the one that did not come.
void breakPlace(const Visit &visit, QString *sensor, qint64 *block)
{
    for (const SensorResult &r : visit.sensors)
        if (r.exitCode != EXIT_OK && r.action != SensorResult::Action::Skipped) {
            *sensor = r.sensor;
            *block = r.blocks + 1;
            return;
        }
}

} // namespace

void Station::WorkerDeleter::operator()(PortWorker *worker) const
{
    // A finished worker goes once the signal that told of its end has returned.
    if (worker->isDone())
        worker->deleteLater();
    else
        delete worker;
}

Station::Station(const Invocation &invocation, StationSink &sink, QObject *parent)
    : QObject(parent), invocation_(invocation), sink_(sink)
{
    timer_.setInterval(POLL_INTERVAL_MS);
    connect(&timer_, &QTimer::timeout, this, &Station::poll);
    steady_.start();
    clock_ = [this] { return steady_.elapsed(); };
}

Station::~Station()
{
    // Each worker waits for its thread when it goes; stop them all first so
    // that none is waited for while the others still download.
    for (auto &entry : ports_)
        if (entry.second.worker)
            entry.second.worker->requestStop();
}

bool Station::openLog(QString *error)
{
    // Without a record file log_ stays null, which record() takes as "show the line, write
    // nothing".
    if (invocation_.log.isEmpty())
        return true;
    // Opened in a local first: log_ is set once the file is open, so a failed open does not leave
    // a RecordFile behind that later lines would be sent to.
    auto file = std::make_unique<RecordFile>();
    QString why;
    if (!file->open(invocation_.log, stationRecordHeader(), &why)) {
        // Advice about a missing folder, when there is any, takes the place of the system's own
        // reason.
        const QString advice = missingFolderAdvice(invocation_.log);
        *error = QStringLiteral("cannot open the record file %1: %2").arg(invocation_.log, advice.isEmpty() ? why : advice);
        return false;
    }
    log_ = std::move(file);
    return true;
}

void Station::start()
{
    if (!uploader_ && !invocation_.store.isEmpty())
        uploader_ = makeStoreUploader(invocation_);
    if (uploader_) {
        // From the uploader's thread, queued to this one.
        connect(uploader_.get(), &store::StoreUploader::waitingChanged, this,
                [this](int files, qint64 bytes) { tell(StoreWaiting{files, bytes}); });
        connect(uploader_.get(), &store::StoreUploader::lastingProblem, this, [this](const QString &line) {
            StationNotice notice;
            notice.kind = StationNotice::StoreRefused;
            notice.path = invocation_.store;
            notice.detail = line;
            storeRefused_ = true;
            tell(notice);
        });
        connect(uploader_.get(), &store::StoreUploader::problemCleared, this, [this] {
            if (!storeRefused_)
                return;
            storeRefused_ = false;
            tell(StationNoticeCleared{StationNotice::StoreRefused, invocation_.store});
        });
        if (!uploader_->isRunning())
            uploader_->start();
    }
    tell(StationStarted{});
    poll();
    if (pollTimer_)
        timer_.start();
}

void Station::poll()
{
    if (stopping_)
        return;
    QStringList present;
    QStringList named;
    for (const PortDescription &port : lister_(invocation_.portChoice)) {
        present << port.path;
        // Named by the user as a logger's port: a cradle that waits for one.
        if (port.named || port.extra
            || (!port.usbId.isEmpty() && invocation_.portChoice.usbIds.contains(port.usbId, Qt::CaseInsensitive)))
            named << port.path;
    }
    for (auto it = ports_.begin(); it != ports_.end();) {
        Port &state = it->second;
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        if (!state.worker) {
            // Gone: its notice ends, and a logger that finished here was unplugged.
            tell(PortCleared{it->first});
            it = ports_.erase(it);
            continue;
        }
        // Its worker ends on its own once it notices the lost link.
        state.vanished = true;
        ++it;
    }
    findSharedIds();
    // Ports wait while the folder cannot take files; those at work go on.
    if (!folderUsable())
        return;
    const qint64 t = now();
    for (const QString &port : present) {
        auto it = ports_.find(port);
        if (it == ports_.end()) {
            Port &state = ports_[port];
            state.phase.named = named.contains(port);
            startWorker(port, state);
            continue;
        }
        Port &state = it->second;
        if (state.worker)
            continue;
        if (state.vanished) {
            // Plugged in again: a port like a new one.
            clearPortNotice(port, state);
            state = Port();
            state.phase.named = named.contains(port);
            startWorker(port, state);
        } else if (dueForProbe(state.phase, t)) {
            startWorker(port, state);
        }
    }
}

bool Station::folderUsable()
{
    // Only a command that writes files needs the folder.
    const bool writes = invocation_.command == Command::Download || invocation_.infoFile
                        || (invocation_.command == Command::SetTime && !invocation_.noInfoFile);
    if (!writes)
        return true;
    const QString folder = invocation_.dir.isEmpty() ? info::documentsFolder() : invocation_.dir;
    const QString why = folderProblem(folder);
    if (why.isEmpty()) {
        if (folderNoticeShown_) {
            folderNoticeShown_ = false;
            tell(StationNoticeCleared{StationNotice::FolderUnusable, folder});
        }
        return true;
    }
    if (!folderNoticeShown_) {
        folderNoticeShown_ = true;
        StationNotice notice;
        notice.kind = StationNotice::FolderUnusable;
        notice.path = folder;
        notice.detail = why;
        tell(notice);
    }
    return false;
}

void Station::findSharedIds()
{
    std::map<QString, QStringList> portsOf;
    for (const auto &entry : ports_)
        if (entry.second.worker) {
            const QString id = entry.second.worker->loggerId();
            if (!id.isEmpty())
                portsOf[id] << entry.first;
        }
    for (const auto &entry : portsOf) {
        if (entry.second.size() < 2)
            continue;
        for (const QString &port : entry.second)
            ports_[port].sharedId = true;
        if (sharedIdsSaid_.contains(entry.first))
            continue;
        sharedIdsSaid_ << entry.first;
        tell(SharedLoggerId{entry.first, entry.second});
    }
}

void Station::showPortNotice(const QString &port, Port &state, PortNotice::Kind kind, const QString &detail,
                             const QString &message)
{
    PortNotice notice;
    notice.port = port;
    notice.kind = kind;
    notice.detail = detail;
    notice.message = message;
    notice.tries = kind == PortNotice::NotALogger ? state.phase.silentProbes : state.phase.refusals;
    notice.probedOn = kind != PortNotice::NotALogger || state.phase.named;
    tell(notice);
}

void Station::clearPortNotice(const QString &port, Port &state)
{
    if (!state.phase.noticeShown)
        return;
    state.phase.noticeShown = false;
    tell(PortCleared{port});
}

void Station::startWorker(const QString &port, Port &state)
{
    state.worker.reset(new PortWorker(invocation_, port, sink_, true));
    PortWorker *worker = state.worker.get();
    state.startedMs = now();
    state.sharedId = false;
    worker->setProbe(true, !state.phase.busy);
    worker->setExpectedLogger(state.phase.finishedId);
    worker->setResumeAdvice(false);
    worker->setStoreUploader(uploader_.get(), storeWaitMs_);
    if (opener_)
        worker->setLinkOpener(opener_);
    connect(worker, &PortWorker::finished, this, [this, port, worker] { onWorkerFinished(port, worker); });
    worker->start();
}

void Station::writeRecordLine(const QString &line)
{
    // Each line reaches the file at once, whole: the station may be ended any
    // time, and another station may share the file.
    QString why;
    if (log_->appendLine(line.toUtf8(), &why)) {
        if (recordNoticeShown_) {
            recordNoticeShown_ = false;
            tell(StationNoticeCleared{StationNotice::RecordUnwritable, invocation_.log});
        }
        return;
    }
    recordFailed_ = true;
    recordNoticeShown_ = true;
    StationNotice notice;
    notice.kind = StationNotice::RecordUnwritable;
    notice.path = invocation_.log;
    notice.detail = why;
    notice.line = line;
    tell(notice);
}

void Station::onWorkerFinished(const QString &port, PortWorker *worker)
{
    auto it = ports_.find(port);
    if (it == ports_.end() || it->second.worker.get() != worker)
        return;
    Port &state = it->second;
    // The worker goes once this returns; what is needed of it is taken now.
    auto done = std::move(state.worker);
    PortHappening what;
    what.nowMs = now();
    switch (worker->skipped()) {
    case PortWorker::Skip::Busy:
        what.kind = PortHappening::Busy;
        break;
    case PortWorker::Skip::Gone:
        what.kind = PortHappening::Gone;
        break;
    case PortWorker::Skip::Refused:
        what.kind = PortHappening::Refused;
        what.openMayPass = openMayPass(worker->openError());
        break;
    case PortWorker::Skip::NoLogger:
        what.kind = PortHappening::NoLogger;
        break;
    case PortWorker::Skip::SameLogger:
        what.kind = PortHappening::SameLogger;
        break;
    case PortWorker::Skip::Stopped:
        what.kind = PortHappening::Stopped;
        break;
    case PortWorker::Skip::None: {
        const Visit &visit = worker->visit();
        what.kind = PortHappening::Visit;
        what.loggerId = visit.loggerId;
        what.brokeOff = visit.interrupted && !(stopping_ && visit.exitCode == EXIT_USAGE);
        what.stateUnknown = visit.stateUnknown && visit.exitCode != EXIT_OK;
        if (what.brokeOff)
            breakPlace(visit, &what.breakSensor, &what.breakBlock);
        break;
    }
    }
    const PortStep step = next(state.phase, what);
    const bool noticeWasShown = state.phase.noticeShown;
    state.phase = step.phase;
    if (step.actions.clearNotice && noticeWasShown)
        tell(PortCleared{port});
    if (step.actions.cradleEmptied)
        tell(PortCleared{port});
    const PortOpenError &failure = worker->openError();
    switch (step.actions.notice) {
    case PortActions::NoNotice:
        break;
    case PortActions::ShowBusy:
        showPortNotice(port, state, PortNotice::Busy, failure.holder);
        break;
    case PortActions::ShowRefused: {
        const bool denied = failure.kind == PortFailure::PermissionDenied;
        showPortNotice(port, state, denied ? PortNotice::NoAccess : PortNotice::CannotOpen,
                       denied ? failure.group : failure.reason, portOpenMessage(port, failure));
        break;
    }
    case PortActions::ShowNotALogger:
        showPortNotice(port, state, PortNotice::NotALogger, QString());
        break;
    }
    if (what.kind == PortHappening::Visit)
        visitEnded(port, state, *worker, step.actions);
    checkStopped();
}

void Station::visitEnded(const QString &port, Port &state, PortWorker &worker, const PortActions &actions)
{
    ++runs_;
    Visit visit = worker.visit();
    visit.run = runs_;
    visit.endedAt = QDateTime::currentDateTimeUtc();
    visit.stoppedByUser = stopping_ && visit.exitCode == EXIT_USAGE;
    visit.sharedId = state.sharedId;
    if (actions.givenUp) {
        // Told once as what it is: not a visit to continue but a logger that
        // needs a person.
        visit.interrupted = false;
        visit.failure = QStringLiteral("block %1 of %2 fails every time")
                            .arg(state.phase.breakBlock)
                            .arg(state.phase.breakSensor);
        visit.exitCode = qMax(visit.exitCode, int(EXIT_LINK));
    }
    visit.outcome = classify(visit);
    VisitTally::Entry entry;
    entry.loggerId = visit.loggerId;
    entry.port = port;
    entry.startedMs = state.startedMs;
    entry.endedMs = now();
    entry.exitCode = visit.exitCode;
    entry.interrupted = visit.interrupted || visit.stoppedByUser;
    tally_.add(entry);
    tell(LoggerFinished{visit});
    // A break at the place the last one broke is not news for the record:
    // one line for the first, and one when it is given up.
    const bool newsForRecord = state.phase.breaks <= 1 || actions.givenUp;
    const QString line = newsForRecord ? stationRecordLine(visit) : QString();
    // Beside the downloads: the uploader's thread sends them, never this
    // one, and a store out of reach holds up no port.
    if (uploader_) {
        queueVisitForStore(uploader_->queue(), visit, line);
        uploader_->kick();
    }
    if (!newsForRecord)
        return;
    if (log_) {
        writeRecordLine(line);
        writeSheet(visit);
    }
    tell(RecordLine{line});
}

void Station::writeSheet(const Visit &visit)
{
    sheetVisits_ << visit;
    const QString path = sheetPathBeside(invocation_.log);
    QString why;
    if (writeSheetCsv(sheetRows(sheetVisits_), path, &why)) {
        if (sheetNoticeShown_) {
            sheetNoticeShown_ = false;
            tell(StationNoticeCleared{StationNotice::RecordUnwritable, path});
        }
        return;
    }
    if (sheetNoticeShown_)
        return;
    sheetNoticeShown_ = true;
    StationNotice notice;
    notice.kind = StationNotice::RecordUnwritable;
    notice.path = path;
    notice.detail = why;
    tell(notice);
}

int Station::running() const
{
    int n = 0;
    for (const auto &entry : ports_)
        if (entry.second.worker)
            ++n;
    return n;
}

void Station::requestStop()
{
    if (stopping_)
        return;
    stopping_ = true;
    timer_.stop();
    const int busy = running();
    if (busy > 0)
        tell(StopRequested{busy});
    for (auto &entry : ports_)
        if (entry.second.worker)
            entry.second.worker->requestStop();
    checkStopped();
}

void Station::checkStopped()
{
    if (!stopping_ || stoppedSent_ || running() > 0)
        return;
    stoppedSent_ = true;
    tell(StationStopped{tally_.done(), tally_.interrupted(), tally_.failed()});
    // Queued: the receiver may end the event loop that delivers a worker's signal.
    QTimer::singleShot(0, this, &Station::stopped);
}

int Station::exitCode() const
{
    return qMax(recordFailed_ ? int(EXIT_FILE) : int(EXIT_OK), tally_.worstExitCode());
}

} // namespace station
