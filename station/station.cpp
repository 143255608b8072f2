/*
 * Turns a changing list of ports into one running command per port. A timer drives poll(), which
 * compares the listed ports with ports_, drops or marks those that left, and starts or retries
 * tasks on the rest. A task's end comes back through onTaskFinished(), which either sets the time
 * of the next probe or, when a logger was worked on, counts a visit, writes its record line and
 * reports it to the console. The two paths meet in ports_, where an entry stays as long as its
 * task runs, since the finished signal has to find it there. After requestStop() nothing new
 * starts, and the end of the last task leads to stopped().
 */
#include "station.h"

#include "port_jobs.h"
#include "station_core.h"
#include "summary.h"

#include "download/dump_file.h"
#include "protocol/port_list.h"

#include "views/info_text.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QStorageInfo>
#include <QJsonObject>

namespace station {
namespace {

// The sensors of a download that have a file or failed: those a record names.
QList<SensorResult> recordedSensors(const PortReport &report)
{
    // The order of report.sensors is kept, and record() and loggerReport() both take their sensors
    // from here, so the record line and the console's report name the same ones in the same order.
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

} // namespace

namespace {

// A CSV field: quoted when it holds a separator, a quote or a line end. Text
// that a spreadsheet would take for a formula (from a logger's reply or a
// file name) gets a leading apostrophe, which spreadsheets show as text.
QString csvField(const QString &text, bool number = false)
{
    // `number` is the caller's word that the text is a number or a time, which exempts it from the
    // apostrophe: a clock offset of -5 stays -5, while a logger's text -5 becomes '-5.
    QString field = text;
    if (!number && !field.isEmpty() && QStringLiteral("=+-@\t\r").contains(field.front()))
        field.prepend(QLatin1Char('\''));
    // Quoting comes after the apostrophe so that the apostrophe lands inside the quotes, and inner
    // quotes are doubled: =1,"a" becomes "'=1,""a""".
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\n'))
        || field.contains(QLatin1Char('\r')))
        field = QLatin1Char('"') + field.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return field;
}

// The order has to match `fields` in stationRecordLine(), and nothing checks that the two agree.
// RecordFile::open() writes the header to an empty file alone, so a column added here leaves an
// older file with a header that no longer fits its new lines.
const char *const RECORD_COLUMNS[] = {
    "Local time", "UTC", "Port", "Logger ID", "Visit", "Firmware", "Battery", "Logger clock (UTC)",
    "Clock offset (s)", "Sensors", "Files", "Blocks", "Steps done", "Outcome",
};

} // namespace

QByteArray stationRecordHeader()
{
    // The names are joined without csvField(), so none of them may hold a comma, a quote or a line
    // end. The line end itself is added by RecordFile::appendLine().
    QStringList names;
    for (const char *name : RECORD_COLUMNS)
        names << QLatin1String(name);
    // The byte-order mark tells Windows spreadsheets that the file is UTF-8.
    return QByteArray("\xEF\xBB\xBF") + names.join(QLatin1Char(',')).toUtf8();
}

QString stationRecordLine(const StationRecord &r)
{
    // Sensors, files and blocks are lists in step with each other, so a missing entry is written
    // as a dash rather than left out. Sensors A and B, where B failed without a file, give "a.bin;
    // -" and "12; -".
    const QString sep = QStringLiteral("; ");
    QStringList blocks;
    for (qint64 n : r.blocks)
        blocks << (n < 0 ? QStringLiteral("-") : QString::number(n));
    QStringList files;
    for (const QString &file : r.files)
        files << (file.isEmpty() ? QStringLiteral("-") : file);
    // One entry for each name in RECORD_COLUMNS, in that order; a value that is not known still
    // takes its place as an empty field. The clock offset is tested for presence, not for its
    // value, so an offset of zero is written as 0.
    const QStringList fields{
        csvField(r.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), true),
        csvField(r.time.toUTC().toString(Qt::ISODate), true),
        csvField(r.port),
        csvField(r.loggerId),
        csvField(r.run > 0 ? QString::number(r.run) : QString(), true),
        csvField(r.firmware),
        csvField(r.battery),
        csvField(r.loggerTimeUtc),
        csvField(r.clockOffsetSeconds ? QString::number(*r.clockOffsetSeconds) : QString(), true),
        csvField(r.sensors.join(sep)),
        csvField(files.join(sep)),
        csvField(blocks.join(sep)),
        csvField(r.stepsDone.join(sep)),
        csvField(r.outcome),
    };
    return fields.join(QLatin1Char(','));
}

// Deleting an unfinished task happens when the Station itself goes, because poll() neither erases
// nor restarts an entry whose task still runs.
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
    // The time base of nextTryMs, startedMs and the visits: milliseconds since construction, so
    // setting the computer's clock does not move a retry or reorder visits.
    clock_.start();
}

// The tasks are deleted after this body has run, when the member ports_ is destroyed.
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
    console_.stationLine(QStringLiteral("waiting for loggers (Ctrl-C to stop)"));
    // Ports that are already there get their tasks now instead of one timer interval later.
    poll();
    timer_.start();
}

void Station::poll()
{
    // start() calls this directly, so stopping the timer alone would not keep new tasks from
    // starting.
    if (stopping_)
        return;
    // `present` decides which entries stay, while `named` is copied into a PortState when that is
    // created or renewed.
    QStringList present;
    QStringList named;
    for (const PortDescription &port : lister_(invocation_.portChoice)) {
        present << port.path;
        // Named by the user as a logger's port: a cradle that waits for one.
        if (port.named || port.extra
            || (!port.usbId.isEmpty() && invocation_.portChoice.usbIds.contains(port.usbId, Qt::CaseInsensitive)))
            named << port.path;
    }
    // A port that left while idle is erased, so its counters, waits and finished logger are
    // forgotten and its return counts as a new port. One that left with its task running keeps its
    // entry until that task has ended. The branches advance the iterator themselves because
    // erase() already returns the next entry.
    for (auto it = ports_.begin(); it != ports_.end();) {
        PortState &state = it->second;
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        if (!state.task) {
            if (state.busyReported)
                console_.portFreed(it->first);
            // Gone: its notice ends, and a logger that finished here was unplugged.
            console_.portCleared(it->first);
            it = ports_.erase(it);
            continue;
        }
        // Its task ends on its own once it notices the lost link.
        state.vanished = true;
        ++it;
    }
    // Done before the folder check, which may return early: tasks already at work still need a
    // shared ID noticed while the folder takes no files.
    findSharedIds();
    // Ports wait while the folder cannot take files; those at work go on.
    if (!folderUsable())
        return;
    const qint64 now = clock_.elapsed();
    for (const QString &port : present) {
        auto it = ports_.find(port);
        if (it == ports_.end()) {
            PortState &state = ports_[port];
            state.named = named.contains(port);
            startTask(port, state);
            continue;
        }
        PortState &state = it->second;
        if (state.task)
            continue;
        // The port left during its task's run and is listed again, so it is handled as newly
        // plugged in, without waiting for nextTryMs. Its notice has to be cleared before the state
        // is replaced, since the new state no longer knows that one is up.
        if (state.vanished) {
            clearPortNotice(port, state);
            state = PortState();
            state.named = named.contains(port);
            startTask(port, state);
        } else if (!state.leftAlone && now >= state.nextTryMs) {
            // Due times are looked at once per poll, so a wait of 3000 ms can last up to about one
            // interval longer.
            startTask(port, state);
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
    // The first reason found below is the one reported; an empty `why` means that the folder can
    // be used.
    const QString folder = invocation_.dir.isEmpty() ? info::documentsFolder() : invocation_.dir;
    QString why;
    const QFileInfo info(folder);
    if (!info.exists())
        why = QStringLiteral("the folder is gone");
    else if (!info.isDir())
        why = QStringLiteral("it is not a folder");
    else if (!info.isWritable())
        why = QStringLiteral("the folder cannot be written");
    else {
        // An unknown amount of free space, from an invalid volume or a negative count, does not
        // block the station. The limit is 64 MiB: 67108864 free bytes pass, and one byte less is
        // refused as "63 MiB free" because the division rounds down.
        const QStorageInfo storage(folder);
        if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < FOLDER_ROOM_BYTES)
            why = QStringLiteral("the disk is full (%1 MiB free)").arg(storage.bytesAvailable() / (1024 * 1024));
    }
    if (why.isEmpty()) {
        // folderNoticeShown_ turns a check made on each poll into one message per change. A reason
        // that changes while the folder stays unusable brings no second message.
        if (folderNoticeShown_) {
            folderNoticeShown_ = false;
            console_.stationLine(QStringLiteral("the folder %1 takes files again: loggers are started again").arg(folder));
            console_.stationNoticeCleared(StationNotice::FolderUnusable);
        }
        return true;
    }
    if (!folderNoticeShown_) {
        folderNoticeShown_ = true;
        console_.stationLine(QStringLiteral("the folder %1 cannot take files: %2; no new logger is started until it can")
                                 .arg(folder, why));
        StationNotice notice;
        notice.kind = StationNotice::FolderUnusable;
        notice.path = folder;
        notice.detail = why;
        console_.stationNotice(notice);
    }
    return false;
}

void Station::findSharedIds()
{
    // Running tasks alone are compared, and one that has no ID yet is passed over. The check is
    // repeated on each poll because an ID can become known after the task has started.
    std::map<QString, QStringList> portsOf;
    for (const auto &entry : ports_)
        if (entry.second.task) {
            const QString id = entry.second.task->loggerId();
            if (!id.isEmpty())
                portsOf[id] << entry.first;
        }
    for (const auto &entry : portsOf) {
        if (entry.second.size() < 2)
            continue;
        // The mark stays until startTask() clears it for the next run, so it still reaches the
        // final report when the other logger has finished first.
        for (const QString &port : entry.second)
            ports_[port].sharedId = true;
        if (sharedIdsSaid_.contains(entry.first))
            continue;
        // An ID is announced once in a session, however often such loggers meet again.
        sharedIdsSaid_ << entry.first;
        console_.stationLine(QStringLiteral("two loggers report ID %1 (%2): each is kept apart by its port")
                                 .arg(entry.first, entry.second.join(QStringLiteral(", "))));
        console_.sharedLoggerId(entry.first, entry.second);
    }
}

void Station::showPortNotice(const QString &port, PortState &state, PortNotice::Kind kind, const QString &detail)
{
    PortNotice notice;
    notice.port = port;
    notice.kind = kind;
    notice.detail = detail;
    // For a busy port this is 0, because onTaskFinished() has already reset the refusals by then.
    notice.tries = kind == PortNotice::NotALogger ? state.silentProbes : state.refusals;
    // False just for a silent device on a port the user did not name, which is the case that is
    // left alone.
    notice.probedOn = kind != PortNotice::NotALogger || state.named;
    state.noticeShown = true;
    console_.portNotice(notice);
}

void Station::clearPortNotice(const QString &port, PortState &state)
{
    // With no notice up the console is not told anything. Where a finished logger has left its
    // port, portCleared() is called directly instead, since that is news even without a notice.
    if (!state.noticeShown)
        return;
    state.noticeShown = false;
    console_.portCleared(port);
}

void Station::startTask(const QString &port, PortState &state)
{
    // Expects that no task runs on this port; the callers check that first.
    state.task.reset(new PortTask(invocation_, port, console_, true));
    PortTask *task = state.task.get();
    state.startedMs = clock_.elapsed();
    state.sharedId = false;
    task->setProbe(true, !state.busyReported);
    // Empty unless a logger's run has ended here, so a new port or one found empty since has no
    // logger to pass over.
    task->setExpectedLogger(state.finishedId);
    task->setResumeAdvice(false);
    // The task's address goes along with the port, so that onTaskFinished() can tell this run from
    // a later one on the same port. Connected before start() so that an early end is not missed.
    connect(task, &PortTask::finished, this, [this, port, task] { onTaskFinished(port, task); });
    task->start();
}

void Station::backOff(PortState &state)
{
    // From a wait of 0 this gives 3000, 4500, 6750 and then 10000 ms, as 10125 is cut to
    // SLOW_RETRY_MS. The pace stays slow until some caller sets waitMs back to 0.
    state.waitMs = state.waitMs <= 0 ? FIRST_RETRY_MS : qMin(state.waitMs * 3 / 2, SLOW_RETRY_MS);
    state.nextTryMs = clock_.elapsed() + state.waitMs;
}

bool Station::stoppedByUser(const PortReport &report) const
{
    // EXIT_USAGE means a stop here only while stopping_ is set; at other times it is a failure
    // like the rest. A run that fails with another status during the stop keeps that failure.
    return stopping_ && report.exitCode == EXIT_USAGE;
}

Station::Ending Station::ending(const PortReport &report) const
{
    if (report.failure == QLatin1String(STOPPED_NOTHING_SENT))
        return {report.failure, report.failure};
    // Sensors without a file add nothing to the counts. Two files of 10 and 5 blocks end as "done,
    // safe to unplug (2 files, 15 blocks)"; a command that left no files gets no brackets at all.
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
    // Tested before `interrupted`, since a stopped run can be both. Stopped by the user it gets
    // the command that continues it; cut off otherwise, the advice is to plug the logger in again.
    if (stoppedByUser(report)) {
        QString line = QStringLiteral("stopped: ") + (kept.isEmpty() ? report.failure : kept.join(QStringLiteral(", ")));
        if (report.interrupted)
            line += QStringLiteral("; continue it with: ") + rerunCommand(invocation_.target, report.port, invocation_.dir);
        return {QStringLiteral("stopped: ") + report.failure, line};
    }
    // With a file kept this reads "interrupted: F; a.bin keeps 12 whole blocks: plug the logger in
    // again to continue". Both texts go into one arg() call, so a percent sign in the failure is
    // not taken for a placeholder.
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
    // The sensor's own status counts too: in a stopped run, a sensor that ended with another
    // status falls through to the cases below.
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
    // onTaskFinished() has already counted this visit, so the first one is 1 and the field is not
    // left blank as it would be for 0.
    r.run = runs_;
    r.firmware = report.firmware;
    r.battery = report.battery;
    r.loggerTimeUtc = report.loggerTimeUtc;
    r.clockOffsetSeconds = report.clockOffsetSeconds;
    for (const SensorResult &sensor : recordedSensors(report)) {
        r.sensors << sensor.sensor;
        r.files << sensor.file;
        r.blocks << (sensor.file.isEmpty() ? -1 : sensor.blocks);
    }
    r.stepsDone = report.stepsDone;
    r.outcome = outcome;
    const QString line = stationRecordLine(r);
    // The console gets the line with or without a record file, and also after a failed write.
    if (log_)
        writeRecordLine(line);
    console_.recordLine(line);
}

LoggerReport Station::loggerReport(const PortReport &report, const Ending &end) const
{
    // Everything but sharedId, which belongs to the port's state and is filled in by the caller.
    LoggerReport r;
    r.port = report.port;
    r.loggerId = report.loggerId;
    r.run = runs_;
    r.exitCode = report.exitCode;
    r.downloaded = report.downloaded;
    r.stepsAsked = report.stepsAsked;
    r.stepFailure = report.stepFailure;
    r.firmware = report.firmware;
    r.battery = report.battery;
    r.loggerTimeUtc = report.loggerTimeUtc;
    r.clockOffsetSeconds = report.clockOffsetSeconds;
    r.infoFile = report.infoFile;
    r.failure = report.failure;
    r.line = end.line;
    r.stepsDone = report.stepsDone;
    // As in ending(), a stop by the user goes before an interruption, so a stopped run that also
    // broke off is shown as Stopped.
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
        // A sensor that ended well but has no file is not marked done, as there is no file to be
        // complete.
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
    // Needs log_ to be set, which record() checks.
    if (log_->appendLine(line.toUtf8(), &why)) {
        if (recordNoticeShown_) {
            recordNoticeShown_ = false;
            console_.stationLine(QStringLiteral("the record file %1 is written again").arg(invocation_.log));
            console_.stationNoticeCleared(StationNotice::RecordUnwritable);
        }
        return;
    }
    // Stays set for good: a later line that succeeds takes the notice down, but the exit status
    // still tells that a line was lost. The text of the lost line goes into the message on each
    // failure, while the notice is raised once.
    recordFailed_ = true;
    console_.stationLine(QStringLiteral("cannot write to the record file %1: %2; the line was: %3")
                             .arg(invocation_.log, why, line));
    if (!recordNoticeShown_) {
        recordNoticeShown_ = true;
        StationNotice notice;
        notice.kind = StationNotice::RecordUnwritable;
        notice.path = invocation_.log;
        notice.detail = why;
        console_.stationNotice(notice);
    }
}

void Station::onTaskFinished(const QString &port, PortTask *task)
{
    // A signal from a task that is no longer this port's is ignored, so that it cannot change the
    // state of another run.
    auto it = ports_.find(port);
    if (it == ports_.end() || it->second.task.get() != task)
        return;
    // The entry's task is emptied before anything else because running() counts entries by it:
    // otherwise checkStopped() at the end would still count this one and the station would not
    // stop.
    PortState &state = it->second;
    // The task goes once this returns; what is needed of it is taken now.
    auto done = std::move(state.task);
    const PortReport report = task->report();
    const PortTask::Skip skip = task->skipped();
    // The counters mean "in a row", so any other kind of ending sets them back to 0.
    if (skip != PortTask::Skip::Refused) {
        state.refusals = 0;
        state.refusalReported = false;
    }
    if (skip != PortTask::Skip::NoLogger)
        state.silentProbes = 0;
    if (skip != PortTask::Skip::Busy && state.busyReported) {
        state.busyReported = false;
        console_.portFreed(port);
    }
    // The notices of the three waiting states stay up from probe to probe; any other ending, a
    // vanished port included, takes them down.
    if (skip != PortTask::Skip::Busy && skip != PortTask::Skip::Refused && skip != PortTask::Skip::NoLogger)
        clearPortNotice(port, state);
    switch (skip) {
    case PortTask::Skip::Busy:
        // The notice goes up on the first busy probe of a spell, while portBusy() is told on each
        // one.
        if (!state.busyReported)
            showPortNotice(port, state, PortNotice::Busy, task->openError().holder);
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
        // Said at the second refusal in a row, or at the first when openMayPass() gives no hope.
        // On a fresh port the second try comes about 3 seconds after the first.
        if (!state.refusalReported && (state.refusals >= 2 || !openMayPass(failure))) {
            state.refusalReported = true;
            console_.stationLine(QStringLiteral("%1: cannot open it: %2 (tried again every few seconds)")
                                     .arg(port, portOpenMessage(port, failure)));
            showPortNotice(port, state,
                           failure.kind == PortFailure::PermissionDenied ? PortNotice::NoAccess : PortNotice::CannotOpen,
                           failure.kind == PortFailure::PermissionDenied ? failure.group : failure.reason);
        }
        backOff(state);
        break;
    }
    case PortTask::Skip::Gone:
    case PortTask::Skip::NoLogger:
        // Nothing answered here: whoever answers next is a new logger, and
        // the probes are quick again until one does. A logger that finished
        // here has been taken out of its cradle.
        if (!state.finishedId.isEmpty()) {
            // Without this, backOff() would stay at the 10000 ms left by the finished run; now the
            // next wait is 3000 ms.
            state.waitMs = 0;
            console_.portCleared(port);
        }
        state.finishedId.clear();
        // The count rises for NoLogger but not for Gone, and also on a port where a logger has
        // answered, though it has no effect there. On a fresh port the waits of 3000 and 4500 ms
        // put the third silent probe at least 7.5 seconds after the first.
        if (skip == PortTask::Skip::NoLogger && ++state.silentProbes >= SILENT_PROBES && !state.answered) {
            if (!state.noticeShown) {
                console_.stationLine(state.named ? QStringLiteral("%1: a device that does not answer as a logger "
                                                                  "(probed on: it is named as a logger's port)")
                                                       .arg(port)
                                                 : QStringLiteral("%1: a device that does not answer as a logger: left "
                                                                  "alone until it is plugged in again")
                                                       .arg(port));
                showPortNotice(port, state, PortNotice::NotALogger, QString());
            }
            if (!state.named) {
                // Leaves without backOff(): poll() passes over the port until it drops off the
                // list and its state is renewed.
                state.leftAlone = true;
                break;
            }
        }
        backOff(state);
        break;
    case PortTask::Skip::SameLogger:
    case PortTask::Skip::Stopped:
        // Set directly rather than through backOff(), which would start from 3000 ms when waitMs
        // is 0.
        state.waitMs = SLOW_RETRY_MS;
        state.nextTryMs = clock_.elapsed() + SLOW_RETRY_MS;
        break;
    case PortTask::Skip::None: {
        // Only a run on a logger is a visit; probes that found none are not numbered. Counted
        // before record() and loggerReport(), which both read runs_.
        ++runs_;
        // A logger has answered here: a cradle, whose empty spells need no one.
        state.answered = true;
        // A run stopped by the user is left out, since the station is ending and will not try it
        // again.
        if (report.interrupted && !stoppedByUser(report)) {
            // Broken off (a CRC failure, a silent spell) and perhaps still in
            // its cradle or put back at once: tried again, from the quick
            // probes on, whether or not the port was seen empty between.
            state.finishedId.clear();
            state.waitMs = 0;
            backOff(state);
        } else {
            // This logger stays quiet here until another one answers.
            state.finishedId = report.loggerId;
            state.waitMs = SLOW_RETRY_MS;
            state.nextTryMs = clock_.elapsed() + SLOW_RETRY_MS;
        }
        Visit visit;
        visit.loggerId = report.loggerId;
        visit.port = report.port;
        visit.startedMs = state.startedMs;
        visit.endedMs = clock_.elapsed();
        visit.exitCode = report.exitCode;
        // A stop by the user counts as interrupted in the closing tally, not as failed.
        visit.interrupted = report.interrupted || stoppedByUser(report);
        addVisit(visit);
        // A failed run prints no object; its outcome is told by the end line and the record.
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
        LoggerReport finished = loggerReport(report, end);
        finished.sharedId = state.sharedId;
        console_.loggerFinished(finished);
        break;
    }
    }
    // Comes last so that this visit is already in the tally when it was the one the stop waited
    // for.
    checkStopped();
}

void Station::addVisit(const Visit &visit)
{
    // A logger without an ID is known only by its port.
    for (auto it = visits_.begin(); it != visits_.end();) {
        // A logger that ran from 0 to 5000 and again from 8000 replaces its first visit, so a
        // failure made good later no longer affects the exit status. Had the second run begun at
        // 3000, the two would overlap and both would stay.
        const bool same = visit.loggerId.isEmpty() ? it->loggerId.isEmpty() && it->port == visit.port
                                                   : it->loggerId == visit.loggerId;
        if (same && it->endedMs <= visit.startedMs)
            it = visits_.erase(it);
        else
            ++it;
    }
    visits_ << visit;
}

int Station::running() const
{
    // A port that has left the list still counts while its task runs, so a stop waits for it too.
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
    // Set before any task is asked to stop, because stoppedByUser() reads it when those tasks
    // report their end.
    stopping_ = true;
    timer_.stop();
    const int busy = running();
    if (busy > 0)
        console_.stationLine(QStringLiteral("stopping: waiting for %1 %2 to close %3 files (Ctrl-C again quits at once)")
                             .arg(busy)
                             .arg(busy == 1 ? QStringLiteral("logger") : QStringLiteral("loggers"))
                             .arg(busy == 1 ? QStringLiteral("its") : QStringLiteral("their")));
    for (auto &entry : ports_)
        if (entry.second.task)
            entry.second.task->requestStop();
    // With no task running the stop is completed here; otherwise the last onTaskFinished() does
    // it.
    checkStopped();
}

void Station::checkStopped()
{
    // Reached from both requestStop() and onTaskFinished(); stoppedSent_ keeps the summary and the
    // signal to one time.
    if (!stopping_ || stoppedSent_ || running() > 0)
        return;
    stoppedSent_ = true;
    int done = 0, interrupted = 0, failed = 0;
    for (const Visit &visit : visits_) {
        if (visit.exitCode == EXIT_OK)
            ++done;
        else if (visit.interrupted)
            ++interrupted;
        else
            ++failed;
    }
    console_.stationLine(QStringLiteral("station stopped: %1 done, %2 interrupted, %3 failed")
                         .arg(done)
                         .arg(interrupted)
                         .arg(failed));
    // Queued: the receiver may end the event loop that delivers a task's signal.
    QTimer::singleShot(0, this, &Station::stopped);
}

int Station::exitCode() const
{
    // Statuses are compared as numbers: a lost record line lifts the result to at least EXIT_FILE,
    // and a visit with a higher status still wins.
    int code = recordFailed_ ? int(EXIT_FILE) : int(EXIT_OK);
    for (const Visit &visit : visits_)
        code = qMax(code, visit.exitCode);
    return code;
}

} // namespace station
