#include "station.h"

#include "port_jobs.h"
#include "station_core.h"
#include "summary.h"

#include "download/dump_file.h"
#include "protocol/port_list.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace station {
namespace {

QStringList candidatePaths(const PortChoice &choice)
{
    QStringList paths;
    for (const PortDescription &port : loggerPortCandidates(choice))
        paths << port.path;
    return paths;
}

// The sensors of a download that have a file or failed: those a record names.
QList<SensorResult> recordedSensors(const PortReport &report)
{
    QList<SensorResult> sensors;
    for (const SensorResult &r : report.sensors)
        if (r.action != SensorResult::Action::Skipped)
            sensors << r;
    return sensors;
}

QString blocksText(qint64 blocks)
{
    return blocks == 1 ? QStringLiteral("1 whole block") : QStringLiteral("%1 whole blocks").arg(blocks);
}

QString orDash(const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; }

} // namespace

QString stationRecordLine(const StationRecord &r)
{
    return QStringList{r.time.toUTC().toString(Qt::ISODate), orDash(r.port), orDash(r.loggerId), orDash(r.sensor),
                       orDash(r.file), r.blocks < 0 ? QStringLiteral("-") : QString::number(r.blocks),
                       orDash(r.outcome)}
        .join(QLatin1Char('\t'));
}

void Station::TaskDeleter::operator()(PortTask *task) const
{
    // A finished task goes once the signal that told of its end has returned.
    if (task->isDone())
        task->deleteLater();
    else
        delete task;
}

Station::Station(const Invocation &invocation, StationOutput &console, QObject *parent)
    : QObject(parent), invocation_(invocation), console_(console)
{
    timer_.setInterval(POLL_INTERVAL_MS);
    connect(&timer_, &QTimer::timeout, this, &Station::poll);
    clock_.start();
}

Station::~Station()
{
    // Each task waits for its thread when it goes; stop them all first so
    // that none is waited for while the others still download.
    for (auto &entry : ports_)
        if (entry.second.task)
            entry.second.task->requestStop();
}

bool Station::openLog(QString *error)
{
    if (invocation_.log.isEmpty())
        return true;
    auto file = std::make_unique<RecordFile>();
    QString why;
    if (!file->open(invocation_.log, &why)) {
        const QString advice = missingFolderAdvice(invocation_.log);
        *error = QStringLiteral("cannot open the record file %1: %2").arg(invocation_.log, advice.isEmpty() ? why : advice);
        return false;
    }
    log_ = std::move(file);
    return true;
}

void Station::start()
{
    console_.message(QStringLiteral("waiting for loggers (Ctrl-C to stop)"));
    poll();
    timer_.start();
}

void Station::poll()
{
    if (stopping_)
        return;
    const QStringList present = candidatePaths(invocation_.portChoice);
    for (auto it = ports_.begin(); it != ports_.end();) {
        PortState &state = it->second;
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        if (!state.task) {
            if (state.busyReported)
                console_.portFreed(it->first);
            it = ports_.erase(it);
            continue;
        }
        // Its task ends on its own once it notices the lost link.
        state.vanished = true;
        ++it;
    }
    const qint64 now = clock_.elapsed();
    for (const QString &port : present) {
        auto it = ports_.find(port);
        if (it == ports_.end()) {
            startTask(port, ports_[port]);
            continue;
        }
        PortState &state = it->second;
        if (state.task)
            continue;
        if (state.vanished) {
            state = PortState();
            startTask(port, state);
        } else if (now >= state.nextTryMs) {
            startTask(port, state);
        }
    }
}

void Station::startTask(const QString &port, PortState &state)
{
    state.task.reset(new PortTask(invocation_, port, console_, true));
    PortTask *task = state.task.get();
    task->setProbe(true, !state.busyReported);
    task->setExpectedLogger(state.finishedId);
    task->setResumeAdvice(false);
    connect(task, &PortTask::finished, this, [this, port, task] { onTaskFinished(port, task); });
    task->start();
}

void Station::backOff(PortState &state)
{
    state.waitMs = state.waitMs <= 0 ? FIRST_RETRY_MS : qMin(state.waitMs * 3 / 2, SLOW_RETRY_MS);
    state.nextTryMs = clock_.elapsed() + state.waitMs;
}

bool Station::stoppedByUser(const PortReport &report) const
{
    return stopping_ && report.exitCode == EXIT_USAGE;
}

Station::Ending Station::ending(const PortReport &report) const
{
    if (report.failure == QLatin1String(STOPPED_NOTHING_SENT))
        return {report.failure, report.failure};
    if (report.exitCode == EXIT_OK) {
        int files = 0;
        qint64 blocks = 0;
        for (const SensorResult &r : report.sensors) {
            if (r.file.isEmpty())
                continue;
            ++files;
            blocks += r.blocks;
        }
        const QString counts = files == 0 ? QString()
                                          : QStringLiteral(" (%1 %2, %3 %4)")
                                                .arg(files)
                                                .arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                                                .arg(blocks)
                                                .arg(blocks == 1 ? QStringLiteral("block") : QStringLiteral("blocks"));
        return {QStringLiteral("done"), QStringLiteral("done, safe to unplug") + counts};
    }
    // The files still to be continued.
    QStringList kept;
    for (const SensorResult &r : report.sensors)
        if (r.exitCode != EXIT_OK && !r.file.isEmpty())
            kept << QStringLiteral("%1 keeps %2").arg(r.file, blocksText(r.blocks));
    if (stoppedByUser(report)) {
        QString line = QStringLiteral("stopped: ") + (kept.isEmpty() ? report.failure : kept.join(QStringLiteral(", ")));
        if (report.interrupted)
            line += QStringLiteral("; continue it with: ") + rerunCommand(invocation_.target, report.port, invocation_.dir);
        return {QStringLiteral("stopped: ") + report.failure, line};
    }
    if (report.interrupted)
        return {QStringLiteral("interrupted: ") + report.failure,
                QStringLiteral("interrupted: %1; %2plug the logger in again to continue")
                    .arg(report.failure,
                         kept.isEmpty() ? QString() : kept.join(QStringLiteral(", ")) + QStringLiteral(": "))};
    const QString failed = outcomeText(report.exitCode, report.failure);
    return {failed, failed};
}

QString Station::sensorOutcome(const PortReport &report, const SensorResult &sensor) const
{
    if (sensor.exitCode == EXIT_OK)
        return QStringLiteral("done");
    if (stoppedByUser(report) && sensor.exitCode == EXIT_USAGE)
        return QStringLiteral("stopped: ") + sensor.failure;
    if (report.interrupted)
        return QStringLiteral("interrupted: ") + sensor.failure;
    return outcomeText(sensor.exitCode, sensor.failure);
}

void Station::record(const PortReport &report, const QString &outcome)
{
    StationRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    r.port = report.port;
    r.loggerId = report.loggerId;
    r.outcome = outcome;
    const QList<SensorResult> sensors = recordedSensors(report);
    QStringList lines;
    if (sensors.isEmpty())
        lines << stationRecordLine(r);
    for (const SensorResult &sensor : sensors) {
        r.sensor = sensor.sensor;
        r.file = sensor.file;
        r.blocks = sensor.file.isEmpty() ? -1 : sensor.blocks;
        r.outcome = sensorOutcome(report, sensor);
        lines << stationRecordLine(r);
    }
    for (const QString &line : lines) {
        if (log_)
            writeRecordLine(line);
        console_.recordLine(line);
    }
}

LoggerReport Station::loggerReport(const PortReport &report, const Ending &end) const
{
    LoggerReport r;
    r.port = report.port;
    r.loggerId = report.loggerId;
    r.exitCode = report.exitCode;
    r.failure = report.failure;
    r.line = end.line;
    r.stepsDone = report.stepsDone;
    if (report.exitCode == EXIT_OK)
        r.outcome = Outcome::Done;
    else if (stoppedByUser(report) || report.failure == QLatin1String(STOPPED_NOTHING_SENT))
        r.outcome = Outcome::Stopped;
    else if (report.interrupted)
        r.outcome = Outcome::Interrupted;
    else
        r.outcome = Outcome::Failed;
    for (const SensorResult &sensor : recordedSensors(report)) {
        FileState f;
        f.sensor = sensor.sensor;
        f.path = sensor.file;
        f.blocks = sensor.file.isEmpty() ? -1 : sensor.blocks;
        f.done = sensor.exitCode == EXIT_OK && !sensor.file.isEmpty();
        f.outcome = sensorOutcome(report, sensor);
        r.files << f;
    }
    return r;
}

void Station::writeRecordLine(const QString &line)
{
    // Each line reaches the file at once, whole: the station may be ended any
    // time, and another station may share the file.
    QString why;
    if (log_->appendLine(line.toUtf8(), &why))
        return;
    recordFailed_ = true;
    console_.message(QStringLiteral("cannot write to the record file %1: %2; the line was: %3")
                         .arg(invocation_.log, why, line));
}

void Station::onTaskFinished(const QString &port, PortTask *task)
{
    auto it = ports_.find(port);
    if (it == ports_.end() || it->second.task.get() != task)
        return;
    PortState &state = it->second;
    // The task goes once this returns; what is needed of it is taken now.
    auto done = std::move(state.task);
    const PortReport report = task->report();
    const PortTask::Skip skip = task->skipped();
    if (skip != PortTask::Skip::Refused) {
        state.refusals = 0;
        state.refusalReported = false;
    }
    if (skip != PortTask::Skip::Busy && state.busyReported) {
        state.busyReported = false;
        console_.portFreed(port);
    }
    switch (skip) {
    case PortTask::Skip::Busy:
        state.busyReported = true;
        console_.portBusy(port, portOpenMessage(port, task->openError()));
        backOff(state);
        break;
    case PortTask::Skip::Refused: {
        // Right after plug-in the system may still be giving the device its
        // group: a refusal that passes is not worth a word. One that stays
        // is said once, with what to do about it.
        ++state.refusals;
        const PortOpenError &failure = task->openError();
        if (!state.refusalReported && (state.refusals >= 2 || !openMayPass(failure))) {
            state.refusalReported = true;
            console_.message(QStringLiteral("%1: cannot open it: %2 (tried again every few seconds)")
                                 .arg(port, portOpenMessage(port, failure)));
        }
        backOff(state);
        break;
    }
    case PortTask::Skip::Gone:
    case PortTask::Skip::NoLogger:
        // Nothing answered here: whoever answers next is a new logger, and
        // the probes are quick again until one does.
        if (!state.finishedId.isEmpty())
            state.waitMs = 0;
        state.finishedId.clear();
        backOff(state);
        break;
    case PortTask::Skip::SameLogger:
    case PortTask::Skip::Stopped:
        state.waitMs = SLOW_RETRY_MS;
        state.nextTryMs = clock_.elapsed() + SLOW_RETRY_MS;
        break;
    case PortTask::Skip::None: {
        // This logger stays quiet here until another one answers.
        state.finishedId = report.loggerId;
        state.waitMs = SLOW_RETRY_MS;
        state.nextTryMs = clock_.elapsed() + SLOW_RETRY_MS;
        LastRun &last = lastRuns_[report.loggerId.isEmpty() ? report.port : report.loggerId];
        last.exitCode = report.exitCode;
        last.interrupted = report.interrupted || stoppedByUser(report);
        if (invocation_.json && report.exitCode == EXIT_OK) {
            // A logger at a time: one object a line, with its port.
            QJsonObject object = task->json();
            object.insert(QStringLiteral("port"), report.port);
            console_.result(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        }
        // With JSON on standard output the end lines go to standard error, so the output stays JSON.
        const Ending end = ending(report);
        const QString line = linePrefix(report.port, report.loggerId) + end.line;
        if (invocation_.json)
            console_.message(line);
        else
            console_.result(line);
        record(report, end.outcome);
        console_.loggerFinished(loggerReport(report, end));
        break;
    }
    }
    checkStopped();
}

int Station::running() const
{
    int n = 0;
    for (const auto &entry : ports_)
        if (entry.second.task)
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
        console_.message(QStringLiteral("stopping: waiting for %1 %2 to close %3 files (Ctrl-C again quits at once)")
                             .arg(busy)
                             .arg(busy == 1 ? QStringLiteral("logger") : QStringLiteral("loggers"))
                             .arg(busy == 1 ? QStringLiteral("its") : QStringLiteral("their")));
    for (auto &entry : ports_)
        if (entry.second.task)
            entry.second.task->requestStop();
    checkStopped();
}

void Station::checkStopped()
{
    if (!stopping_ || stoppedSent_ || running() > 0)
        return;
    stoppedSent_ = true;
    int done = 0, interrupted = 0, failed = 0;
    for (const auto &entry : lastRuns_) {
        if (entry.second.exitCode == EXIT_OK)
            ++done;
        else if (entry.second.interrupted)
            ++interrupted;
        else
            ++failed;
    }
    console_.message(QStringLiteral("station stopped: %1 done, %2 interrupted, %3 failed")
                         .arg(done)
                         .arg(interrupted)
                         .arg(failed));
    // Queued: the receiver may end the event loop that delivers a task's signal.
    QTimer::singleShot(0, this, &Station::stopped);
}

int Station::exitCode() const
{
    int code = recordFailed_ ? int(EXIT_FILE) : int(EXIT_OK);
    for (const auto &entry : lastRuns_)
        code = qMax(code, entry.second.exitCode);
    return code;
}

} // namespace station
