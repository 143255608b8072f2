/*
 * Downloads sensor recordings from a logger into dump files, and builds the texts around that
 * work: resume and rerun commands and the verify report. downloadJob checks the request, takes one
 * snapshot of the logger, and gives each sensor its own SensorDownload. That object either follows
 * a plan made from the folder or checks one named file against the logger, and both ways reach
 * run() when blocks are to be fetched. File locks pass from the planning step into the download,
 * and on success into the job's outcome. Each sensor's result is kept, while the exit codes are
 * merged into the highest one.
 */
#include "port_jobs.h"

#include "job_common.h"
#include "info_report.h"

#include "download/dump_file.h"
#include "download/dump_folder.h"
#include "download/dump_inspect.h"
#include "download/file_checksum.h"
#include "download/file_guard.h"
#include "protocol/exchanges.h"
#include "protocol/memory_map.h"

#include "views/info_text.h"

#include <QDir>

namespace station {

namespace {

// run() stores this answer as interrupted_, so a lost link or a block that keeps failing counts as
// interrupted just as a user's stop does. FileError, CountFailed, NoBlocks and Complete do not.
bool resumable(DownloadOutcome outcome)
{
    return outcome == DownloadOutcome::Stopped || outcome == DownloadOutcome::LinkLost
           || outcome == DownloadOutcome::BlockFailedThreeTimes || outcome == DownloadOutcome::CrcError;
}

// One sensor's work in a download job, once the logger is known.
class SensorDownload {
public:
    // Only the logger id is copied. The link, sink, request, region and observer are kept by
    // reference and must outlive this object. `stop` may be null, so it is tested before it is
    // read.
    SensorDownload(SerialLink &link, const JobSink &sink, const DownloadRequest &request, const QString &loggerId,
                   const SensorRegion &region, const std::atomic<bool> *stop, const DownloadObserver &observer)
        : link_(link), sink_(sink), request_(request), loggerId_(loggerId), region_(region), stop_(stop),
          observer_(observer)
    {
        result_.sensor = QLatin1String(region.name);
    }

    bool interrupted() const { return interrupted_; }
    // The lock on the sensor's file, held since it was looked at or made.
    std::shared_ptr<FileLock> lock() const { return lock_; }

    // planSensorInFolder makes the choice and the switch carries it out. The same `now` goes into
    // the plan and into the new file's time, so the two cannot disagree.
    SensorResult fromFolder(const QString &folder, const QList<DumpFileEntry> &files)
    {
        const QDateTime now = request_.nowUtc ? request_.nowUtc() : QDateTime::currentDateTimeUtc();
        const FolderPlan plan =
            planSensorInFolder(link_, files, loggerId_, region_.sensorNumber, request_.from, now, stop_);
        for (const QString &note : plan.notes)
            say(note);
        switch (plan.action) {
        case FolderPlan::Failed:
            // A stop also arrives as a Failed plan, so it is told apart first; otherwise it would
            // be reported as a link or file error and the job would not count as interrupted.
            if (plan.stopped) {
                interrupted_ = true;
                return failed(EXIT_USAGE, plan.why);
            }
            return failed(plan.fileAtFault ? EXIT_FILE : EXIT_LINK,
                          plan.path.isEmpty() ? plan.why
                                              : QStringLiteral("cannot check %1 against the logger: %2").arg(plan.path, plan.why));
        case FolderPlan::NoBlocks:
            result_.action = SensorResult::Action::Skipped;
            say(QStringLiteral("no blocks recorded: skipped, no file written"));
            return result_;
        // No download runs for a complete file, so run() never sets lock_. It is taken from the
        // plan here, which lets downloadJob hold the file just as it holds a freshly downloaded
        // one.
        case FolderPlan::Complete:
            result_.action = SensorResult::Action::Complete;
            result_.file = plan.path;
            result_.blocks = plan.wholeBlocks;
            lock_ = plan.lock;
            say(QStringLiteral("%1 holds all %2 blocks: left alone").arg(plan.path, QString::number(plan.wholeBlocks)));
            sink_.result(plan.path);
            return result_;
        case FolderPlan::Continue:
            return continueFile(plan.path, plan.startBlock, plan.wholeBlocks, plan.bytesToCut, plan.loggerBlocks,
                                plan.sizeAfterCut, plan.lock);
        // The one case that leaves the switch; the code below it deals only with new files.
        case FolderPlan::New:
            break;
        }
        // A New plan that carries a reason means an existing file was passed over, and the user is
        // told which one and why.
        if (!plan.why.isEmpty())
            say(QStringLiteral("not continuing %1: %2; starting a new file").arg(plan.path, plan.why));
        // Catches a stop raised during planning, before run() can make a file.
        if (stop_ && stop_->load()) {
            interrupted_ = true;
            return failed(EXIT_USAGE, QStringLiteral("stopped by the user before the file was made"));
        }
        DownloadJob job = baseJob();
        job.folder = folder;
        job.file_time_utc = now;
        job.known_count = plan.loggerBlocks;
        // Nothing was held before, so every whole block found in the new file counts as fetched.
        return run(job, 0);
    }

    // The steps go from cheap to costly: lock, inspect the file, ask the logger for its count,
    // compare blocks. The file is changed only in continueFile, after all of them have passed, so
    // a refusal leaves it as it was. Until run() reports a lock, it is held only by the local
    // `lock`, and lock_ stays null on a refusal.
    SensorResult fromResumeFile(const QString &path)
    {
        // Locked before it is looked at, and kept so until the download closes it.
        auto lock = std::make_shared<FileLock>();
        switch (lock->lock(path)) {
        case FileLock::Result::Locked:
            break;
        case FileLock::Result::HeldElsewhere:
            return failed(EXIT_FILE, QStringLiteral("cannot resume: %1: another download is writing it; "
                                                    "the file is left as it is")
                                         .arg(path));
        case FileLock::Result::Failed:
            return failed(EXIT_FILE, QStringLiteral("cannot resume: %1: %2").arg(path, lock->errorText()));
        }
        // Getting the lock does not prove that the file can be written, so this is asked
        // separately, before any traffic with the logger.
        if (!lock->writable())
            return failed(EXIT_FILE, QStringLiteral("cannot resume: %1: it cannot be opened for writing").arg(path));
        const ResumePlan plan = resumePlan(path, loggerId_, region_.sensorNumber, request_.from);
        if (!plan.ok)
            return failed(EXIT_FILE, QStringLiteral("cannot resume: ") + plan.refusal);
        QString countProblem;
        const std::optional<std::uint32_t> count =
            exchanges::queryBlockCount(link_, region_.count_record_id, &countProblem);
        // Tested before the count, so that a lost link is reported as such and not as a missing
        // answer.
        if (link_.isBroken())
            return failed(EXIT_LINK, linkLost(link_, QStringLiteral("the block count query")));
        if (!count)
            return failed(EXIT_LINK, QStringLiteral("No block count from the logger (%1)").arg(countProblem));
        LoggerBlocks logger(link_, region_, stop_);
        const RecordingCheck check = checkRecording(logger, path, request_.from, plan.wholeBlocks, *count);
        if (check.result == RecordingCheck::Stopped) {
            interrupted_ = true;
            return failed(EXIT_USAGE, QStringLiteral("cannot resume: %1: %2").arg(path, check.reason));
        }
        if (check.everyBlock)
            say(QStringLiteral("%1: every block compared holds one byte value throughout, which tells no recording "
                               "apart; all %2 of its blocks were compared with the logger's and equal them")
                    .arg(path, QString::number(plan.wholeBlocks)));
        // Both results mean that no comparison was reached, but the exit code tells which side
        // failed: the file for Unreadable, the logger for NotChecked.
        if (check.result == RecordingCheck::NotChecked || check.result == RecordingCheck::Unreadable)
            return failed(check.result == RecordingCheck::Unreadable ? EXIT_FILE : EXIT_LINK,
                          QStringLiteral("cannot resume: %1: %2").arg(path, check.reason));
        if (check.result == RecordingCheck::Differs)
            return failed(EXIT_FILE,
                          QStringLiteral("cannot resume: %1: %2; the file is left as it is").arg(path, check.reason));
        // The expected size leaves out any partial block, since that is cut first. With 10 whole
        // blocks of, say, 4096 bytes it is the header plus 40960 bytes.
        return continueFile(path, plan.startBlock, plan.wholeBlocks, plan.bytesToCut, *count,
                            DUMP_HEADER_BYTES + plan.wholeBlocks * region_.block_length_bytes, lock);
    }

    // Nothing done for this sensor: the work ended before it.
    SensorResult notBegun(int exitCode, const QString &why) { return failed(exitCode, why); }

private:
    void say(const QString &line) { sink_.message(result_.sensor + QStringLiteral(": ") + line); }

    // Sets the action, exit code and reason in result_ and returns a copy. Other members, such as
    // the sensor's name, keep what they had.
    SensorResult failed(int exitCode, const QString &why)
    {
        result_.action = SensorResult::Action::NotDone;
        result_.exitCode = exitCode;
        result_.failure = why;
        return result_;
    }

    // The parts shared by new and continued downloads. continueFile replaces start_block with the
    // block after those already held.
    DownloadJob baseJob() const
    {
        DownloadJob job;
        job.sensorNumber = region_.sensorNumber;
        job.logger_id = loggerId_;
        job.start_block = request_.from;
        return job;
    }

    SensorResult continueFile(const QString &path, int startBlock, qint64 wholeBlocks, qint64 bytesToCut,
                              quint32 loggerBlocks, qint64 sizeAfterCut, const std::shared_ptr<FileLock> &lock)
    {
        // The cut comes before the download, because the job's expected_size is the size after it.
        // If the cut fails, nothing is fetched.
        if (bytesToCut > 0) {
            const PartialBlockCut cut = cutPartialBlock(path);
            if (!cut.ok)
                return failed(EXIT_FILE, QStringLiteral("cannot cut the partial block: ") + cut.errorText);
            say(QStringLiteral("cut a partial block of %1 bytes from the end of %2").arg(QString::number(cut.bytesCut), path));
        }
        // The total counts only the blocks from the requested start. With 100 blocks on the logger
        // and a start of 21 it is 100 - 21 + 1 = 80; a start of 0 counts as 1 and gives 100. The
        // count is widened to 64 bits before the subtraction, so a start past the end goes
        // negative and is clamped to 0 instead of wrapping.
        say(QStringLiteral("%1 holds %2 of %3 blocks: continuing from block %4")
                .arg(path, QString::number(wholeBlocks),
                     QString::number(qMax<qint64>(qint64(loggerBlocks) - qMax(request_.from, 1) + 1, 0)),
                     QString::number(startBlock)));
        DownloadJob job = baseJob();
        job.start_block = startBlock;
        job.path = path;
        job.resume = true;
        job.expected_size = sizeAfterCut;
        // The lock already held goes along with the job, so the file stays locked between the
        // check and the writing.
        job.lock = lock;
        job.known_count = loggerBlocks;
        return run(job, wholeBlocks);
    }

    // Runs the download and fills result_ from what it reports. The callbacks capture locals of
    // this method by reference, so they may be called only until runDownload returns.
    SensorResult run(const DownloadJob &job, qint64 blocksBefore)
    {
        QString path = job.path;
        QString reason;
        DownloadProgress progress;
        // A new job starts with an empty path and learns it here. If it is still empty afterwards,
        // no file was opened.
        progress.fileOpened = [&](const QString &p) { path = p; };
        progress.countKnown = observer_.countKnown;
        progress.blockAccepted = observer_.blockAccepted;
        progress.failed = [&](const QString &line) { reason = line; };
        progress.fileLocked = [&](const std::shared_ptr<FileLock> &lock) { lock_ = lock; };
        // The observer's callbacks may be unset. sensorEnded follows every outcome, failures
        // included, so it pairs with sensorStarted.
        if (observer_.sensorStarted)
            observer_.sensorStarted(region_, qMax(job.start_block, 1));
        // The terminal texts are the window's; a front end of this job draws its own progress.
        const DownloadOutcome outcome = runDownload(
            job, link_, [](const QString &) {}, stop_, progress);
        if (observer_.sensorEnded)
            observer_.sensorEnded();

        const JobOutcome o = downloadOutcome(outcome, path, reason);
        interrupted_ = resumable(outcome);
        result_.exitCode = o.exitCode;
        result_.failure = o.failure;
        // Without the file's own name the download never got to a file.
        if (path.isEmpty()) {
            result_.action = SensorResult::Action::NotDone;
            return result_;
        }
        result_.action = job.resume ? SensorResult::Action::Continued : SensorResult::Action::New;
        result_.file = path;
        // The blocks are counted in the file itself, so a broken-off download reports what was
        // really kept. With 30 blocks before and 42 now, 12 were fetched.
        result_.blocks = inspectDumpFile(path).wholeBlocks;
        result_.fetched = qMax<qint64>(result_.blocks - blocksBefore, 0);
        // Only a successful download is announced as a result. After a failure the partial file is
        // still named in result_.file.
        if (o.exitCode == EXIT_OK)
            sink_.result(path);
        return result_;
    }

    SerialLink &link_;
    const JobSink &sink_;
    const DownloadRequest &request_;
    const QString loggerId_;
    const SensorRegion &region_;
    const std::atomic<bool> *stop_;
    const DownloadObserver &observer_;
    // Built up step by step; the public methods return copies of it.
    SensorResult result_;
    bool interrupted_ = false;
    // Null until a Complete plan or the running download supplies a lock.
    std::shared_ptr<FileLock> lock_;
};

} // namespace

// Returns early only for a bad request or a failed snapshot. After that a failing sensor does not
// end the loop, and each requested sensor gets an entry in outcome.sensors, in the order asked
// for.
JobOutcome downloadJob(SerialLink &link, const JobSink &sink, const DownloadRequest &request,
                       const std::atomic<bool> *stop, const DownloadObserver &observer, const DeviceSnapshot *known)
{
    // All names are checked before the logger is contacted. The loop below dereferences
    // sensorRegionByName(name) without a test and relies on this.
    for (const QString &name : request.sensors)
        if (!sensorRegionByName(name))
            return JobOutcome::failed(EXIT_USAGE, QStringLiteral("unknown sensor \"%1\"").arg(name));
    if (request.sensors.isEmpty() || (!request.resume.isEmpty() && request.sensors.size() != 1))
        return JobOutcome::failed(EXIT_USAGE, QStringLiteral("a download takes one or more sensors; --resume takes one"));
    DeviceSnapshot s;
    JobOutcome outcome = snapshotOnce(link, s, sink, known, stop);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    outcome.snapshot = s;
    // Relies on a snapshot that ended with EXIT_OK having a logger id.
    const QString loggerId = *s.qv_device_tl_id;
    const QString folder = request.folder.isEmpty() ? info::documentsFolder() : request.folder;
    // The folder is looked at once for all the sensors.
    const QList<DumpFileEntry> files = request.resume.isEmpty() ? listDumpFiles(folder, loggerId) : QList<DumpFileEntry>();

    const bool several = request.sensors.size() > 1;
    QStringList failures;
    QStringList notBegun;
    QString whyNotBegun;
    for (const QString &name : request.sensors) {
        // A fresh object for each sensor, so no result, lock or interrupted flag carries over to
        // the next.
        SensorDownload sensor(link, sink, request, loggerId, *sensorRegionByName(name), stop, observer);
        SensorResult result;
        // Looked at again for each sensor. After a stop or a lost link the loop goes on, so that
        // the remaining sensors are recorded as not begun. When both hold, the lost link decides
        // the text and the exit code.
        if ((stop && stop->load()) || link.isBroken()) {
            whyNotBegun = link.isBroken() ? QStringLiteral("the link to the logger was lost")
                                          : QStringLiteral("stopped by the user");
            result = sensor.notBegun(link.isBroken() ? EXIT_LINK : EXIT_USAGE, QStringLiteral("not begun: ") + whyNotBegun);
            notBegun << name;
        } else if (request.resume.isEmpty()) {
            result = sensor.fromFolder(folder, files);
        } else {
            result = sensor.fromResumeFile(request.resume);
        }
        outcome.interrupted = outcome.interrupted || sensor.interrupted();
        // The shared pointer keeps the lock alive after `sensor` is destroyed at the end of this
        // turn. Files of failed sensors are not held on to.
        if (result.exitCode == EXIT_OK && sensor.lock())
            outcome.heldFiles[name] = sensor.lock();
        outcome.exitCode = qMax(outcome.exitCode, result.exitCode);
        // Sensors not begun are left out here, because they share one reason and are named
        // together in a single line after the loop.
        if (!result.failure.isEmpty() && !notBegun.contains(name)) {
            failures << name + QStringLiteral(": ") + result.failure;
            // With several sensors each failure is told as it happens.
            if (several)
                sink.message(failures.last());
        }
        outcome.sensors << result;
    }
    // The list cannot be empty, since a request without sensors was refused above. The failure has
    // not been sent to the sink on this path, so failureTold is left alone.
    if (!several) {
        outcome.file = outcome.sensors.first().file;
        outcome.failure = outcome.sensors.first().failure;
        return outcome;
    }
    if (!notBegun.isEmpty()) {
        failures << QStringLiteral("not begun: ") + notBegun.join(QStringLiteral(", "));
        sink.message(QStringLiteral("%1 (%2)").arg(failures.last(), whyNotBegun));
    }
    // Gives one line such as "acc: download failed: no reason given; not begun: mag, light".
    outcome.failure = failures.join(QStringLiteral("; "));
    // The sink has already had each failure as a message, and the caller can tell so from this
    // flag.
    outcome.failureTold = true;
    sink.result(downloadClosingLine(loggerId, outcome.sensors, outcome.exitCode, outcome.failure, outcome.interrupted));
    return outcome;
}

// A logger without blocks counts as success, like a complete download. A CRC error and a block
// that failed three times are put down to the link, not to the file.
JobOutcome downloadOutcome(DownloadOutcome outcome, const QString &path, const QString &reason)
{
    JobOutcome result;
    result.file = path;
    switch (outcome) {
    case DownloadOutcome::Complete:
    case DownloadOutcome::NoBlocks:
        return result;
    case DownloadOutcome::Stopped:
        result.exitCode = EXIT_USAGE;
        break;
    case DownloadOutcome::FileError:
        result.exitCode = EXIT_FILE;
        break;
    case DownloadOutcome::CrcError:
    case DownloadOutcome::BlockFailedThreeTimes:
    case DownloadOutcome::LinkLost:
    case DownloadOutcome::CountFailed:
        result.exitCode = EXIT_LINK;
        break;
    }
    result.failure = QStringLiteral("download failed: ") + (reason.isEmpty() ? QStringLiteral("no reason given") : reason);
    // A stop is no failure of the download, so its text replaces the one with the "download
    // failed" prefix.
    if (outcome == DownloadOutcome::Stopped)
        result.failure = reason.isEmpty() ? QStringLiteral("download stopped") : reason;
    return result;
}

namespace {

// `s` as one word for a POSIX shell.
QString shellQuoted(const QString &s)
{
    // Text made only of letters, digits and these characters is returned bare; one other character
    // puts the whole text in single quotes. A quote inside closes the quoting, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    static const QString safe = QStringLiteral("/._-+:,=@%");
    for (const QChar c : s)
        if (!c.isLetterOrNumber() && !safe.contains(c))
            return QStringLiteral("'") + QString(s).replace(QLatin1String("'"), QLatin1String("'\\''")) + QStringLiteral("'");
    return s;
}

} // namespace

QString resumeCommand(const QString &sensor, const QString &port, const QString &path, int from)
{
    QString command = QStringLiteral("tolmir download %1 --port %2 --resume %3").arg(sensor, shellQuoted(port), shellQuoted(path));
    // Blocks count from 1, so a start of 1 or less means the whole recording and needs no option.
    if (from > 1)
        command += QStringLiteral(" --from %1").arg(from);
    return command;
}

// `sensors` goes into the command as it stands, while the port and folder are quoted. An empty
// folder leaves out --dir.
QString rerunCommand(const QString &sensors, const QString &port, const QString &folder)
{
    QString command = QStringLiteral("tolmir download %1 --port %2").arg(sensors, shellQuoted(port));
    if (!folder.isEmpty())
        command += QStringLiteral(" --dir ") + shellQuoted(folder);
    return command;
}

QString verifyLine(const DumpFileInfo &info)
{
    QStringList parts;
    if (info.logDump) {
        parts << QStringLiteral("log dump") << QStringLiteral("logger %1").arg(info.loggerId);
        // A sensor byte with no known region is shown as two hex digits, so 10 reads 0x0a.
        parts << (info.region ? QStringLiteral("sensor %1").arg(QLatin1String(info.region->name))
                              : QStringLiteral("sensor byte 0x%1").arg(info.sensorByte, 2, 16, QLatin1Char('0')));
        if (info.region && info.verdict != DumpVerdict::ShortHeader)
            parts << QStringLiteral("%1 whole blocks").arg(info.wholeBlocks)
                  << QStringLiteral("%1 trailing bytes").arg(info.trailingBytes);
    }
    // The verdict must stay the last part: verifyFiles cuts it off the end of the line when the
    // checksum differs.
    parts << dumpVerdictText(info);
    return info.path + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

// Checks every file even after a bad one and gives one line for each, in order. One bad file is
// enough to make the exit code EXIT_FILE.
VerifyResult verifyFiles(const QStringList &paths)
{
    VerifyResult result;
    for (const QString &path : paths) {
        const DumpFileInfo info = inspectDumpFile(path);
        QString line = verifyLine(info);
        // A file that already fails on its header or size is not compared with its checksum.
        if (info.verdict != DumpVerdict::Ok)
            result.exitCode = EXIT_FILE;
        else
            switch (const ChecksumVerdict sum = checkAgainstChecksum(path); sum.result) {
            case ChecksumCheck::Matches:
                line += QStringLiteral(", checksum matches");
                break;
            // A missing checksum is mentioned but leaves the exit code alone, unlike one that
            // cannot be read.
            case ChecksumCheck::Missing:
                line += QStringLiteral(" (no checksum was kept of it: only its header and size were checked)");
                break;
            case ChecksumCheck::Differs:
                // Removes the two letters of "ok" and keeps the comma before them, so the line
                // ends ", DAMAGED: ...".
                line.chop(2); // the verdict "ok" no longer stands
                line += QStringLiteral("DAMAGED: the file no longer matches its checksum (%1)").arg(sum.why);
                result.exitCode = EXIT_FILE;
                break;
            case ChecksumCheck::Unreadable:
                line += QStringLiteral(", but its checksum could not be checked: ") + sum.why;
                result.exitCode = EXIT_FILE;
                break;
            }
        result.lines << line;
    }
    return result;
}

} // namespace station
