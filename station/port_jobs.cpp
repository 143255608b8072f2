/*
 * Runs the work of one port: reading a logger, changing its settings, clock or logging state,
 * erasing it, downloading its sensors and checking dump files. A job typically gets a snapshot,
 * sends its command, and then reads the logger again to report what it now holds. The stop flag is
 * looked at between exchanges, and link.isBroken() right after an exchange, before its reply is
 * judged. Results and messages go to the JobSink, and the JobOutcome carries the exit code and
 * failure text. Downloads go through one SensorDownload per sensor, and readyAgainJob strings the
 * erase, clock and start jobs together after a good download.
 */
#include "port_jobs.h"

#include "info_report.h"

#include "download/dump_file.h"
#include "download/dump_folder.h"
#include "download/file_guard.h"
#include "download/dump_inspect.h"
#include "protocol/exchanges.h"
#include "protocol/frames.h"
#include "protocol/memory_map.h"
#include "protocol/record_decoder.h"
#include "views/info_text.h"
#include "views/overview_logic.h"

#include <QDir>

namespace station {
namespace {

QString linkLost(const SerialLink &link, const QString &during)
{
    const QString reason = link.errorText();
    // Both arguments go into one arg() call, so a percent sign followed by a digit in the link's
    // own error text is not taken for a placeholder.
    return QStringLiteral("link lost during %1%2").arg(during, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
}

// Why an ack pair does not report success, or empty when it does.
QString ackProblem(const exchanges::AckPair &acks)
{
    // The first ack with a problem decides the text. An empty ack is tested before a short one, so
    // silence and a cut-off reply are told apart, and the size test makes the status index below
    // valid to read.
    for (const QByteArray &ack : {acks.first, acks.second}) {
        if (ack.isEmpty())
            return QStringLiteral("no reply from the logger");
        if (ack.size() < frames::ACK_BYTES)
            return QStringLiteral("short reply from the logger (%1 of %2 bytes)").arg(ack.size()).arg(frames::ACK_BYTES);
        // char may be signed, so the cast keeps a status such as 0x85 from turning negative. Two
        // digits with zero fill print status 5 as 0x05.
        const quint8 status = quint8(ack[frames::ACK_STATUS_INDEX]);
        if (status != 0)
            return QStringLiteral("refused by the logger (status 0x%1)").arg(status, 2, 16, QLatin1Char('0'));
    }
    return QString();
}

// The settings `config` names, with the option that names each.
struct Setting {
    // Must be a name that allowedValues knows, because optionWord looks the value's word up under
    // it.
    const char *option;
    // The change is optional and the field is not: unset means the user did not name the setting,
    // and the logger's value stays.
    std::optional<int> ConfigChanges::*change;
    int overview::ConfigSelection::*field;
};
// configJob walks this table twice, first to merge the changes and then to compare them with what
// the logger holds. A setting without a row here would be neither written nor checked.
const Setting SETTINGS[] = {
    {"acc", &ConfigChanges::acc, &overview::ConfigSelection::onOffAcc},
    {"acc-rate", &ConfigChanges::accRate, &overview::ConfigSelection::accRate},
    {"acc-range", &ConfigChanges::accRange, &overview::ConfigSelection::accRange},
    {"mag", &ConfigChanges::mag, &overview::ConfigSelection::onOffMag},
    {"mag-rate", &ConfigChanges::magRate, &overview::ConfigSelection::magRate},
    {"mag-resolution", &ConfigChanges::magResolution, &overview::ConfigSelection::magResolution},
    {"light", &ConfigChanges::light, &overview::ConfigSelection::onOffLight},
    {"temp", &ConfigChanges::temp, &overview::ConfigSelection::onOffTemp},
};

// An index read back from a logger may lie outside the list; the message then shows "?" instead of
// failing. For acc-range, index 2 gives "8".
QString optionWord(const char *option, int index)
{
    return allowedValues(QLatin1String(option)).value(index, QStringLiteral("?"));
}

// A null pointer means that the caller offers no way to stop.
bool stopRequested(const std::atomic<bool> *stop) { return stop && stop->load(); }

// The end of a job stopped before `what`, when something was sent before it.
JobOutcome stoppedBefore(const QString &what)
{
    // The exit code is EXIT_USAGE because the user ended the job; nothing failed on the link.
    return JobOutcome::failed(EXIT_USAGE, QStringLiteral("stopped before %1, nothing more sent").arg(what));
}

// The configuration, read now unless the caller has it from this logger already.
JobOutcome snapshotOnce(SerialLink &link, DeviceSnapshot &s, const JobSink &sink, const DeviceSnapshot *known,
                        const std::atomic<bool> *stop)
{
    // A known snapshot without an ID is ignored and the logger is read again. With an ID the sink
    // is told of it here, just as readSnapshot would do, so callers see the same callbacks on both
    // paths.
    if (known && known->qv_device_tl_id) {
        s = *known;
        if (sink.loggerId)
            sink.loggerId(*s.qv_device_tl_id);
        return JobOutcome();
    }
    // Reached only when a read is needed, so stopping here truly means that nothing was sent.
    if (stopRequested(stop))
        return JobOutcome::failed(EXIT_USAGE, QLatin1String(STOPPED_NOTHING_SENT));
    return readSnapshot(link, s, sink);
}

// The info file of the read `s` in `folder`; its path a result. `lead` goes
// before the failure when something was done to the logger already.
JobOutcome writeInfoFile(const DeviceSnapshot &s, const JobSink &sink, const QString &folder, const QString &lead)
{
    QString path;
    QString error;
    switch (info::exportInfoFile(s, folder, QDateTime::currentDateTimeUtc(), &path, &error)) {
    case info::ExportResult::NoFolder:
        // path names the file the export aimed at, and missingFolderAdvice turns that same path
        // into a hint about the folder.
        return JobOutcome::failed(EXIT_FILE, QStringLiteral("%1the info file %2 could not be written: %3")
                                                 .arg(lead, path, missingFolderAdvice(path)));
    case info::ExportResult::WriteFailed:
        return JobOutcome::failed(EXIT_FILE, QStringLiteral("%1the info file could not be written: %2").arg(lead, error));
    case info::ExportResult::Written:
        break;
    }
    JobOutcome outcome;
    outcome.file = path;
    sink.result(path);
    return outcome;
}

QString stateText(const DeviceSnapshot &s)
{
    return s.qv_logger_stateactive_standby.value_or(QStringLiteral("unknown"));
}

} // namespace

// Finds file problems without needing a link to a logger. A default JobOutcome means nothing
// stands in the way, which is also the answer for commands that are not checked here.
JobOutcome checkFilesFirst(const Invocation &inv)
{
    const auto folderCheck = [](const QString &folder, const QString &what) {
        // The advice function takes a file path, so a made-up name is joined to the folder. Only
        // the folder matters, and an empty advice means that it is there.
        const QString advice = missingFolderAdvice(QDir(folder).filePath(QStringLiteral("file")));
        return advice.isEmpty() ? JobOutcome() : JobOutcome::failed(EXIT_FILE, QStringLiteral("cannot write %1: ").arg(what) + advice);
    };
    if (inv.command == Command::SetTime && !inv.noInfoFile)
        return folderCheck(info::documentsFolder(), QStringLiteral("the info file"));
    if (inv.command != Command::Download)
        return JobOutcome();
    if (inv.resume.isEmpty())
        return folderCheck(inv.dir.isEmpty() ? info::documentsFolder() : inv.dir, QStringLiteral("the dump file"));
    const DumpFileInfo file = inspectDumpFile(inv.resume);
    // A file that ends in a partial block may be resumed as well, since continueFile cuts that
    // block off before the download goes on. Any other verdict but Ok refuses the resume.
    if (file.verdict != DumpVerdict::Ok && file.verdict != DumpVerdict::PartialBlock)
        return JobOutcome::failed(EXIT_FILE, QStringLiteral("cannot resume: %1: %2").arg(inv.resume, dumpVerdictText(file)));
    return JobOutcome();
}

// Reads and decodes the configuration. On success the logger ID is set, and callers rely on that:
// downloadJob dereferences it without a test of its own.
JobOutcome readSnapshot(SerialLink &link, DeviceSnapshot &s, const JobSink &sink)
{
    const QString what = QStringLiteral("the configuration read");
    const exchanges::ConfigReply reply = exchanges::readConfiguration(link);
    // Tested first because a lost link can also leave the replies empty, and the user should hear
    // about the link rather than be asked whether the logger is switched on.
    if (link.isBroken())
        return JobOutcome::failed(EXIT_LINK, linkLost(link, what));
    if (!reply.answered) {
        // Silence on both acks suggests that nothing is there at all. If at least one ack holds
        // bytes, something did answer, and the reply is called short instead.
        if (reply.handshakeAck.isEmpty() && reply.commandAck.isEmpty())
            return JobOutcome::failed(EXIT_LINK, QStringLiteral("no reply to %1: is a logger on this port and switched on?").arg(what));
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("short reply to %1").arg(what));
    }
    const QString refused = ackProblem({reply.handshakeAck, reply.commandAck});
    if (!refused.isEmpty())
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("%1: %2").arg(what, refused));
    records::chop_input(reply.payload, s);
    // The decoder fills only a snapshot here and reports nothing back, so the ID serves as the
    // sign that the payload held enough to go on with.
    if (!s.qv_device_tl_id)
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("short reply to %1: no logger ID in it").arg(what));
    if (sink.loggerId)
        sink.loggerId(*s.qv_device_tl_id);
    return JobOutcome();
}

// Prints or returns the configuration. The JSON form goes into the outcome and not to the sink,
// while the text form goes to the sink line by line.
JobOutcome infoJob(SerialLink &link, const JobSink &sink, bool json, const std::atomic<bool> *stop,
                   const DeviceSnapshot *known)
{
    DeviceSnapshot s;
    JobOutcome outcome = snapshotOnce(link, s, sink, known, stop);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    if (json)
        outcome.json = infoJson(s);
    else
        for (const QString &line : infoLines(s))
            sink.result(line);
    return outcome;
}

// Sets the clock, reads the logger again and shows the time it reports. The time is passed as a
// function rather than a number, so setClock can ask for it itself instead of sending a value
// taken before the exchange began.
JobOutcome setTimeJob(SerialLink &link, const JobSink &sink, const std::function<qint64()> &nowUnixSeconds,
                      const QString &infoFolder, const std::atomic<bool> *stop)
{
    if (stopRequested(stop))
        return JobOutcome::failed(EXIT_USAGE, QLatin1String(STOPPED_NOTHING_SENT));
    const exchanges::AckPair acks = exchanges::setClock(link, nowUnixSeconds);
    if (link.isBroken())
        return JobOutcome::failed(EXIT_LINK, linkLost(link, QStringLiteral("set time")));
    const QString problem = ackProblem(acks);
    // A refused clock ends the job here, so no info file is written with a time that was not
    // accepted.
    if (!problem.isEmpty())
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("set time: ") + problem);
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("reading the clock back (it was set)"));

    // Read from the logger without going through snapshotOnce, because a snapshot taken earlier
    // would show the old clock.
    DeviceSnapshot s;
    JobOutcome outcome = readSnapshot(link, s, sink);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    sink.message(QStringLiteral("Logger Time (UTC): ") + s.qv_time_tl_time_utc.value_or(QStringLiteral("-")));
    // An empty folder means that no info file is wanted. readyAgainJob uses this to set the clock
    // alone.
    if (infoFolder.isEmpty())
        return outcome;

    // The clock has changed by now, so a failure to write the file must say so; otherwise the user
    // would take the whole job as undone.
    return writeInfoFile(s, sink, infoFolder, QStringLiteral("the clock was set, but "));
}

JobOutcome infoFileJob(SerialLink &link, const JobSink &sink, const QString &folder, const std::atomic<bool> *stop,
                       const DeviceSnapshot *known)
{
    DeviceSnapshot s;
    const JobOutcome outcome = snapshotOnce(link, s, sink, known, stop);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    // The lead is empty because this job changes nothing on the logger that a failure text would
    // have to mention.
    return writeInfoFile(s, sink, folder, QString());
}

// Without changes this only prints the current settings. With changes it reads the settings,
// merges the named ones, writes them all, reads them back and compares, and the comparison decides
// whether the job succeeded.
JobOutcome configJob(SerialLink &link, const JobSink &sink, const ConfigChanges &changes,
                     const std::atomic<bool> *stop, const DeviceSnapshot *known)
{
    DeviceSnapshot before;
    JobOutcome outcome = snapshotOnce(link, before, sink, known, stop);
    if (outcome.exitCode != EXIT_OK || !changes.any()) {
        if (outcome.exitCode == EXIT_OK)
            for (const QString &line : settingsLines(before))
                sink.result(line);
        return outcome;
    }

    // What the window's combo boxes would show, with only the named ones moved.
    overview::ConfigSelection wanted = currentSelection(before);
    // The write carries a complete parameter set, so settings that were not named have to be
    // filled in from the logger. With only acc-rate 25 given, accRate becomes 1 and the other
    // members keep what currentSelection found.
    for (const Setting &setting : SETTINGS)
        if (changes.*setting.change)
            wanted.*setting.field = *(changes.*setting.change);
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("the configuration write"));
    const exchanges::AckPair acks =
        exchanges::writeRecords(link, frames::userParametersBody(overview::userParametersFor(wanted)));
    // Only the link is judged here. The acks are kept for later, since the settings read back are
    // the better proof, and a bad ack is mentioned only if they differ.
    if (link.isBroken())
        return JobOutcome::failed(EXIT_LINK, linkLost(link, QStringLiteral("the configuration write")));
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("reading the settings back (they were written)"));

    DeviceSnapshot after;
    // Has to be a new read; the known snapshot dates from before the write and would make the
    // comparison meaningless.
    outcome = readSnapshot(link, after, sink);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    for (const QString &line : settingsLines(after))
        sink.result(line);

    const overview::ConfigSelection held = currentSelection(after);
    // With an unknown mode, currentSelection leaves the on/off members at their defaults.
    // Comparing those could report a setting as taken although the logger said nothing about it.
    const bool modeKnown = overview::planOverview(after).onOff.has_value();
    QStringList differences;
    for (const Setting &setting : SETTINGS) {
        const std::optional<int> asked = changes.*setting.change;
        // Settings that were not asked for are not compared, even if the logger now holds another
        // value.
        if (!asked)
            continue;
        // The on/off settings are told from the others by member pointer. A further on/off setting
        // must be added to this test, or an unknown mode would go unnoticed for it.
        const bool onOff = setting.field == &overview::ConfigSelection::onOffAcc
            || setting.field == &overview::ConfigSelection::onOffMag
            || setting.field == &overview::ConfigSelection::onOffLight
            || setting.field == &overview::ConfigSelection::onOffTemp;
        if (onOff && !modeKnown)
            differences << QStringLiteral("--%1 %2 asked, the sensor mode is unknown")
                               .arg(QLatin1String(setting.option), optionWord(setting.option, *asked));
        else if (held.*setting.field != *asked)
            differences << QStringLiteral("--%1 %2 asked, the logger holds %3")
                               .arg(QLatin1String(setting.option), optionWord(setting.option, *asked),
                                    optionWord(setting.option, held.*setting.field));
    }
    // One failure names all differing settings, for example "--acc-rate 25 asked, the logger holds
    // 50", and adds the ack's problem in brackets if there was one.
    if (!differences.isEmpty()) {
        const QString problem = ackProblem(acks);
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("the logger did not take the settings: ")
                                                 + differences.join(QStringLiteral("; "))
                                                 + (problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(problem)));
    }
    return outcome;
}

// Switches logging on or off and believes only the state the logger reports afterwards. A logger
// already in the wanted state is left alone and counts as success.
JobOutcome loggingJob(SerialLink &link, const JobSink &sink, bool activate, const std::atomic<bool> *stop,
                      const DeviceSnapshot *known)
{
    DeviceSnapshot before;
    JobOutcome outcome = snapshotOnce(link, before, sink, known, stop);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    // Unset when the state text tells neither active nor standby. The command is then sent,
    // because nothing shows that it would be needless.
    const std::optional<bool> active = overview::loggerActive(before.qv_logger_stateactive_standby);
    if (active && *active == activate) {
        sink.message(activate ? QStringLiteral("logging is already active: nothing sent")
                              : QStringLiteral("logging is already in standby: nothing sent"));
        sink.result(QStringLiteral("Active/StandBy: ") + stateText(before));
        return outcome;
    }
    if (stopRequested(stop))
        return stoppedBefore(activate ? QStringLiteral("switching logging on") : QStringLiteral("switching logging off"));
    const exchanges::AckPair acks = exchanges::writeRecords(link, frames::deviceStateBody(activate));
    if (link.isBroken())
        return JobOutcome::failed(EXIT_LINK, linkLost(link, activate ? QStringLiteral("start") : QStringLiteral("stop")));
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("reading the state back (it was written)"));

    DeviceSnapshot after;
    outcome = readSnapshot(link, after, sink);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    sink.result(QStringLiteral("Active/StandBy: ") + stateText(after));
    // Comparing optionals makes an unknown state differ from both on and off, so a logger that
    // does not report its state clearly counts as not switched.
    if (overview::loggerActive(after.qv_logger_stateactive_standby) != std::optional<bool>(activate)) {
        const QString problem = ackProblem(acks);
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("the logger did not switch logging %1: it reports %2%3")
                                                 .arg(activate ? QStringLiteral("on") : QStringLiteral("off"), stateText(after),
                                                      problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(problem)));
    }
    return outcome;
}

// Erases one sensor's region or all of them, then reads the logger again and shows the written
// sector counts. The exit code follows from the acks and the read; the counts are reported but not
// judged.
JobOutcome eraseJob(SerialLink &link, const JobSink &sink, const QString &target, const std::atomic<bool> *stop)
{
    const bool all = target == QLatin1String("all");
    // region is null both for "all" and for an unknown name, and the next test separates the two.
    // After it, region is null only together with all, so region->mask is never reached through a
    // null pointer.
    const SensorRegion *region = all ? nullptr : sensorRegionByName(target);
    if (!all && !region)
        return JobOutcome::failed(EXIT_USAGE, QStringLiteral("cannot erase \"%1\"").arg(target));
    if (stopRequested(stop))
        return JobOutcome::failed(EXIT_USAGE, QLatin1String(STOPPED_NOTHING_SENT));
    const exchanges::AckPair acks = exchanges::erase(link, all ? ERASE_ALL_MASK : region->mask);
    if (link.isBroken())
        return JobOutcome::failed(EXIT_LINK, linkLost(link, QStringLiteral("erase")));
    const QString problem = ackProblem(acks);
    if (!problem.isEmpty())
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("erase %1: %2").arg(target, problem));
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("reading the memory back (it was erased)"));

    DeviceSnapshot s;
    JobOutcome outcome = readSnapshot(link, s, sink);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    // For a single target only its own row is printed. This works because the sensor rows use the
    // same short names as keys that the erase target is given in.
    for (const SensorRow &row : sensorRows(s))
        if (all || target == QLatin1String(row.key))
            sink.result(QStringLiteral("%1 Written Sector: %2")
                            .arg(QLatin1String(row.label),
                                 row.writtenSectors ? QString::number(*row.writtenSectors) : QStringLiteral("-")));
    return outcome;
}

namespace {

// Tells the outcomes in which the transfer was cut short from those where carrying on makes no
// sense as it stands, such as a file error or a failed count query. The answer ends up in
// JobOutcome::interrupted.
bool resumable(DownloadOutcome outcome)
{
    return outcome == DownloadOutcome::Stopped || outcome == DownloadOutcome::LinkLost
        || outcome == DownloadOutcome::UartError || outcome == DownloadOutcome::CrcError;
}

// One sensor's work in a download job, once the logger is known.
class SensorDownload {
public:
    // Keeps references to what it is given and owns none of it, so an object must not outlive the
    // downloadJob call that made it. It is used for one sensor and one attempt, since result_ is
    // filled up along the way.
    SensorDownload(SerialLink &link, const JobSink &sink, const DownloadRequest &request, const QString &loggerId,
                   const SensorRegion &region, const std::atomic<bool> *stop, const DownloadObserver &observer)
        : link_(link), sink_(sink), request_(request), loggerId_(loggerId), region_(region), stop_(stop),
          observer_(observer)
    {
        result_.sensor = QLatin1String(region.name);
    }

    // False until run() has finished a transfer, so it has to be asked after fromFolder or
    // fromResumeFile.
    bool interrupted() const { return interrupted_; }

    // Lets the folder decide: depending on the plan the sensor is skipped, left alone because its
    // file is complete, continued in an existing file, or fetched into a new one.
    SensorResult fromFolder(const QString &folder, const QList<DumpFileEntry> &files)
    {
        // Taken once, so that the plan and the time handed to a new file agree. The request may
        // supply its own clock.
        const QDateTime now = request_.nowUtc ? request_.nowUtc() : QDateTime::currentDateTimeUtc();
        const FolderPlan plan = planSensorInFolder(link_, files, loggerId_, region_.witch_sensor, request_.from, now);
        for (const QString &note : plan.notes)
            say(note);
        switch (plan.action) {
        // The plan can fail because of a local file or because of the logger, and the exit code
        // keeps these apart: 3 for the file, 1 for the link.
        case FolderPlan::Failed:
            return failed(plan.fileAtFault ? EXIT_FILE : EXIT_LINK,
                          plan.path.isEmpty() ? plan.why
                                              : QStringLiteral("cannot check %1 against the logger: %2").arg(plan.path, plan.why));
        case FolderPlan::NoBlocks:
            result_.action = SensorResult::Action::Skipped;
            say(QStringLiteral("no blocks recorded: skipped, no file written"));
            return result_;
        // The complete file is still given as a result, so the caller gets its path just as after
        // a fresh download.
        case FolderPlan::Complete:
            result_.action = SensorResult::Action::Complete;
            result_.file = plan.path;
            result_.blocks = plan.wholeBlocks;
            say(QStringLiteral("%1 holds all %2 blocks: left alone").arg(plan.path, QString::number(plan.wholeBlocks)));
            sink_.result(plan.path);
            return result_;
        // The lock goes along with the plan, so the file stays held between the check and the
        // writing.
        case FolderPlan::Continue:
            return continueFile(plan.path, plan.startBlock, plan.wholeBlocks, plan.bytesToCut, plan.loggerBlocks,
                                plan.sizeAfterCut, plan.lock);
        case FolderPlan::New:
            break;
        }
        // A reason together with the New action means that an existing file was considered and
        // rejected. The user is told why a second file appears.
        if (!plan.why.isEmpty())
            say(QStringLiteral("not continuing %1: %2; starting a new file").arg(plan.path, plan.why));
        DownloadJob job = baseJob();
        job.folder = folder;
        job.file_time_utc = now;
        // The count the plan learned is handed on with the job. The 0 below says that a new file
        // held no blocks before.
        job.known_count = plan.loggerBlocks;
        return run(job, 0);
    }

    // Continues exactly the file the user named, or fails; unlike fromFolder it does not fall back
    // to a new file. The file is locked, checked by itself, and then compared with the logger
    // before anything in it changes.
    SensorResult fromResumeFile(const QString &path)
    {
        // Locked before it is looked at, and kept so until the download closes it.
        auto lock = std::make_shared<FileLock>();
        switch (lock->lock(path)) {
        case FileLock::Result::Locked:
            break;
        case FileLock::Result::HeldElsewhere:
            return failed(EXIT_FILE, QStringLiteral("cannot resume: %1: another download is writing it; "
                                                    "the file is left as it is").arg(path));
        case FileLock::Result::Failed:
            return failed(EXIT_FILE, QStringLiteral("cannot resume: %1: %2").arg(path, lock->errorText()));
        }
        // Having the lock does not mean the file can be written, so this is tested on its own
        // before the logger is asked anything.
        if (!lock->writable())
            return failed(EXIT_FILE, QStringLiteral("cannot resume: %1: it cannot be opened for writing").arg(path));
        const ResumePlan plan = resumePlan(path, loggerId_, region_.witch_sensor, request_.from);
        if (!plan.ok)
            return failed(EXIT_FILE, QStringLiteral("cannot resume: ") + plan.refusal);
        const std::optional<std::uint32_t> count = exchanges::queryBlockCount(link_, region_.count_record_id);
        // A broken link also yields no count, so it is tested first to give the more precise
        // message.
        if (link_.isBroken())
            return failed(EXIT_LINK, linkLost(link_, QStringLiteral("the block count query")));
        if (!count)
            return failed(EXIT_LINK, QStringLiteral("No block count from the logger (reply too short)"));
        LoggerBlocks logger(link_, region_);
        // Compares what the file holds with the logger's own blocks, so that blocks of another
        // recording are not appended to it.
        const RecordingCheck check = checkRecording(logger, path, request_.from, plan.wholeBlocks, *count);
        // Neither result says that the file is wrong. Unreadable is a problem on disk and exits
        // with 3; NotChecked means the comparison could not be made and exits with 1.
        if (check.result == RecordingCheck::NotChecked || check.result == RecordingCheck::Unreadable)
            return failed(check.result == RecordingCheck::Unreadable ? EXIT_FILE : EXIT_LINK,
                          QStringLiteral("cannot resume: %1: %2").arg(path, check.reason));
        if (check.result == RecordingCheck::Differs)
            return failed(EXIT_FILE,
                          QStringLiteral("cannot resume: %1: %2; the file is left as it is").arg(path, check.reason));
        // The expected size is the header plus the whole blocks, so it is the size after a partial
        // block has been cut off. wholeBlocks times the block length is what has to remain.
        return continueFile(path, plan.startBlock, plan.wholeBlocks, plan.bytesToCut, *count,
                            DUMP_HEADER_BYTES + plan.wholeBlocks * region_.block_length_bytes, lock);
    }

    // Nothing done for this sensor: the work ended before it.
    SensorResult notBegun(int exitCode, const QString &why) { return failed(exitCode, why); }

private:
    void say(const QString &line) { sink_.message(result_.sensor + QStringLiteral(": ") + line); }

    // Marks the sensor as not done and returns the result, so that a caller can leave with it in
    // one statement.
    SensorResult failed(int exitCode, const QString &why)
    {
        result_.action = SensorResult::Action::NotDone;
        result_.exitCode = exitCode;
        result_.failure = why;
        return result_;
    }

    // Holds what new and continued downloads have in common. continueFile replaces start_block,
    // and fromFolder keeps the requested one.
    DownloadJob baseJob() const
    {
        DownloadJob job;
        job.witch_sensor = region_.witch_sensor;
        job.logger_id = loggerId_;
        job.start_block = request_.from;
        return job;
    }

    SensorResult continueFile(const QString &path, int startBlock, qint64 wholeBlocks, qint64 bytesToCut,
                              quint32 loggerBlocks, qint64 sizeAfterCut, const std::shared_ptr<FileLock> &lock)
    {
        // The cut must come before run(), because expected_size counts whole blocks only and new
        // blocks are appended at the end of the file.
        if (bytesToCut > 0) {
            const PartialBlockCut cut = cutPartialBlock(path);
            if (!cut.ok)
                return failed(EXIT_FILE, QStringLiteral("cannot cut the partial block: ") + cut.errorText);
            say(QStringLiteral("cut a partial block of %1 bytes from the end of %2").arg(QString::number(cut.bytesCut), path));
        }
        // The total counts from the requested first block: with 100 blocks on the logger and from
        // 11, the file should hold 100 - 11 + 1 = 90. A from below 1 counts as 1, and a from
        // beyond the end gives 0 rather than a negative number.
        say(QStringLiteral("%1 holds %2 of %3 blocks: continuing from block %4")
                .arg(path, QString::number(wholeBlocks),
                     QString::number(qMax<qint64>(qint64(loggerBlocks) - qMax(request_.from, 1) + 1, 0)),
                     QString::number(startBlock)));
        DownloadJob job = baseJob();
        job.start_block = startBlock;
        job.path = path;
        job.resume = true;
        job.expected_size = sizeAfterCut;
        job.lock = lock;
        job.known_count = loggerBlocks;
        return run(job, wholeBlocks);
    }

    // Does the transfer and turns its end into the sensor's result. blocksBefore is the number of
    // whole blocks already in the file, so that only the new ones count as fetched.
    SensorResult run(const DownloadJob &job, qint64 blocksBefore)
    {
        // Set from the start for a continued file. For a new one it stays empty until fileOpened
        // reports the name that was chosen.
        QString path = job.path;
        QString reason;
        DownloadProgress progress;
        progress.fileOpened = [&](const QString &p) { path = p; };
        progress.countKnown = observer_.countKnown;
        progress.blockAccepted = observer_.blockAccepted;
        // The callbacks capture local variables by reference, which holds because they are meant
        // to be used only while runDownload is running.
        progress.failed = [&](const QString &line) { reason = line; };
        if (observer_.sensorStarted)
            observer_.sensorStarted(region_, qMax(job.start_block, 1));
        // The terminal texts are the window's; a front end of this job draws its own progress.
        const DownloadOutcome outcome = runDownload(job, link_, [](const QString &) {}, stop_, progress);
        // Called for every way the transfer can end, so a front end can close its progress display
        // after a failure too.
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
        // Counted from the file itself, not from the progress calls, so the number is what really
        // reached the file. With 40 blocks before and 100 now, fetched is 60.
        result_.blocks = inspectDumpFile(path).wholeBlocks;
        result_.fetched = qMax<qint64>(result_.blocks - blocksBefore, 0);
        // Only a good download is announced as a result. After a failure the path is still in
        // result_.file, where it can be used for resuming.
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
    SensorResult result_;
    bool interrupted_ = false;
};

} // namespace

JobOutcome downloadJob(SerialLink &link, const JobSink &sink, const DownloadRequest &request,
                       const std::atomic<bool> *stop, const DownloadObserver &observer, const DeviceSnapshot *known)
{
    // All names are checked before anything is sent, which also makes the later dereference of
    // sensorRegionByName valid.
    for (const QString &name : request.sensors)
        if (!sensorRegionByName(name))
            return JobOutcome::failed(EXIT_USAGE, QStringLiteral("unknown sensor \"%1\"").arg(name));
    if (request.sensors.isEmpty() || (!request.resume.isEmpty() && request.sensors.size() != 1))
        return JobOutcome::failed(EXIT_USAGE, QStringLiteral("a download takes one or more sensors; --resume takes one"));
    DeviceSnapshot s;
    JobOutcome outcome = snapshotOnce(link, s, sink, known, stop);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    // Set on both paths through snapshotOnce: a known snapshot is used only with an ID, and a read
    // without one fails.
    const QString loggerId = *s.qv_device_tl_id;
    const QString folder = request.folder.isEmpty() ? info::documentsFolder() : request.folder;
    // The folder is looked at once for all the sensors.
    const QList<DumpFileEntry> files = request.resume.isEmpty() ? listDumpFiles(folder, loggerId) : QList<DumpFileEntry>();

    const bool several = request.sensors.size() > 1;
    QStringList failures;
    QStringList notBegun;
    QString whyNotBegun;
    for (const QString &name : request.sensors) {
        SensorDownload sensor(link, sink, request, loggerId, *sensorRegionByName(name), stop, observer);
        SensorResult result;
        // Looked at before each sensor. Once the link is lost or the user has stopped, the
        // remaining sensors are not tried, but each still gets a result, so outcome.sensors has
        // one entry per requested name.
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
        // The highest code wins, not the first: a link failure (1) on one sensor and a file
        // failure (3) on another give 3. A failed sensor alone does not keep the next from being
        // tried.
        outcome.exitCode = qMax(outcome.exitCode, result.exitCode);
        // Sensors that were not begun are left out here, because they share one cause and are
        // gathered into a single entry after the loop.
        if (!result.failure.isEmpty() && !notBegun.contains(name)) {
            failures << name + QStringLiteral(": ") + result.failure;
            // With several sensors each failure is told as it happens.
            if (several)
                sink.message(failures.last());
        }
        outcome.sensors << result;
    }
    // A single sensor's result becomes the job's own. Its failure has not been sent to the sink,
    // so failureTold is left as it was.
    if (!several) {
        outcome.file = outcome.sensors.first().file;
        outcome.failure = outcome.sensors.first().failure;
        return outcome;
    }
    if (!notBegun.isEmpty()) {
        failures << QStringLiteral("not begun: ") + notBegun.join(QStringLiteral(", "));
        sink.message(QStringLiteral("%1 (%2)").arg(failures.last(), whyNotBegun));
    }
    outcome.failure = failures.join(QStringLiteral("; "));
    // The failures were already sent as messages above, and this flag lets the caller avoid
    // telling them a second time.
    outcome.failureTold = true;
    sink.result(downloadClosingLine(loggerId, outcome.sensors, outcome.exitCode, outcome.failure));
    return outcome;
}

// Runs the steps after a download, but first asks the logger for its block counts and refuses if
// they do not match the files. The outcome starts as a copy of the download's, so its sensors and
// files stay in the report.
JobOutcome readyAgainJob(SerialLink &link, const JobSink &sink, const JobOutcome &download, int from,
                         const ThenSteps &then, const std::atomic<bool> *stop)
{
    JobOutcome outcome = download;
    // Changes outcome and also returns it, so it serves both as a return value and, inside step,
    // for its effect alone. failureTold is reset because this failure is new to the user.
    const auto fail = [&](int code, const QString &why) {
        outcome.exitCode = code;
        outcome.failure = why;
        outcome.failureTold = false;
        return outcome;
    };
    // An interrupted download may carry exit code 0, so the maximum with EXIT_LINK ensures that
    // the refusal itself is never reported as success.
    if (download.exitCode != EXIT_OK || download.interrupted)
        return fail(qMax(download.exitCode, int(EXIT_LINK)), QStringLiteral("not made ready again: the download did not end well"));
    // An erase takes every sensor's data from the block count's start: the
    // files must hold all of it.
    if (then.erase && from > 1)
        return fail(EXIT_USAGE, QStringLiteral("not made ready again: the download began at block %1, so an erase "
                                               "would lose the blocks before it; nothing erased")
                                    .arg(from));
    // The files were compared with the logger and flushed; the logger must
    // also hold no block they lack, or an erase would lose it (a logger
    // still logging records on; a sensor this download did not fetch).
    for (int witch = 1; witch <= SENSOR_COUNT; ++witch) {
        const SensorRegion *region = sensorRegion(witch);
        const SensorResult *fetched = nullptr;
        for (const SensorResult &sensor : download.sensors)
            if (sensor.sensor == QLatin1String(region->name))
                fetched = &sensor;
        // Without an erase, a sensor that was not fetched cannot lose anything, so its count does
        // not matter. With one, every sensor is checked.
        if (!fetched && !then.erase)
            continue;
        if (stopRequested(stop))
            return fail(EXIT_USAGE, QStringLiteral("stopped before making the logger ready again, nothing more sent"));
        const std::optional<std::uint32_t> count = exchanges::queryBlockCount(link, region->count_record_id);
        if (link.isBroken())
            return fail(EXIT_LINK, linkLost(link, QStringLiteral("the check before making the logger ready again")));
        const QString name = QLatin1String(region->name);
        if (!count)
            return fail(EXIT_LINK, QStringLiteral("not made ready again: no block count of %1 from the logger").arg(name));
        // Its data exists only on the logger, so the erase of all regions must not run.
        if (!fetched && *count > 0)
            return fail(EXIT_USAGE, QStringLiteral("not made ready again: the logger holds %1 blocks of %2, which this "
                                                   "download did not fetch; nothing erased")
                                        .arg(QString::number(*count), name));
        // The file begins at block from, so the blocks before it are added: 90 blocks from block
        // 11 make 90 + 11 - 1 = 100 on the logger. A sensor without a file is expected to have no
        // blocks at all.
        const qint64 expected = !fetched || fetched->file.isEmpty() ? 0 : fetched->blocks + qMax(from, 1) - 1;
        // Must match exactly. If the logger holds 101 blocks where the file accounts for 100, it
        // has recorded on since the download, and going on could lose the last one.
        if (qint64(*count) != expected)
            return fail(EXIT_LINK, QStringLiteral("not made ready again: the logger holds %1 blocks of %2, its file %3; "
                                                  "nothing erased (is it still logging?)")
                                       .arg(QString::number(*count), name, QString::number(expected)));
    }
    // Notes a step that succeeded, or puts its failure into outcome under the step's name. Steps
    // finished earlier stay in stepsDone, so the report shows how far it got.
    const auto step = [&](const JobOutcome &result, const QString &name) {
        if (result.exitCode != EXIT_OK) {
            fail(result.exitCode, name + QStringLiteral(": ") + result.failure);
            return false;
        }
        outcome.stepsDone << name;
        sink.message(QStringLiteral("ready again: %1 done").arg(name));
        return true;
    };
    // The order matters: && runs a step only if it was asked for, and the return after a failure
    // keeps the later ones from running. Logging is not switched on if the erase or the clock
    // failed.
    if (then.erase && !step(eraseJob(link, sink, QStringLiteral("all"), stop), QStringLiteral("erase")))
        return outcome;
    // The empty folder keeps this step from writing an info file.
    if (then.setClock
        && !step(setTimeJob(link, sink, [] { return QDateTime::currentSecsSinceEpoch(); }, QString(), stop),
                 QStringLiteral("set-time")))
        return outcome;
    // A null snapshot makes loggingJob read the state now; one from the download would predate the
    // steps before this.
    if (then.startLogging && !step(loggingJob(link, sink, true, stop, nullptr), QStringLiteral("start")))
        return outcome;
    return outcome;
}

// Translates the end of a transfer into an exit code and a text. A sensor without blocks counts as
// success, and the path is kept on failure so that the file can be named.
JobOutcome downloadOutcome(DownloadOutcome outcome, const QString &path, const QString &reason)
{
    JobOutcome result;
    result.file = path;
    // Has no default branch, so a compiler that warns about switches can point out an outcome
    // added later.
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
    case DownloadOutcome::UartError:
    case DownloadOutcome::LinkLost:
    case DownloadOutcome::CountFailed:
        result.exitCode = EXIT_LINK;
        break;
    }
    result.failure = QStringLiteral("download failed: ") + (reason.isEmpty() ? QStringLiteral("no reason given") : reason);
    // A stop by the user is not worded as a failed download, so the text set just above is
    // replaced.
    if (outcome == DownloadOutcome::Stopped)
        result.failure = reason.isEmpty() ? QStringLiteral("download stopped") : reason;
    return result;
}

namespace {

// `s` as one word for a POSIX shell.
QString shellQuoted(const QString &s)
{
    // Characters that need no quotes besides letters and digits: /dev/ttyUSB0 stays as it is,
    // while a path with a space is put in single quotes. A single quote inside closes the quoting,
    // adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
    static const QString safe = QStringLiteral("/._-+:,=@%");
    for (const QChar c : s)
        if (!c.isLetterOrNumber() && !safe.contains(c))
            return QStringLiteral("'") + QString(s).replace(QLatin1String("'"), QLatin1String("'\\''")) + QStringLiteral("'");
    return s;
}

} // namespace

// Builds the command line that continues an unfinished file, ready to paste into a shell. The port
// and path are quoted as needed.
QString resumeCommand(const QString &sensor, const QString &port, const QString &path, int from)
{
    // All three values go into one arg() call, so a path that contains something like %2 is not
    // filled in a second time.
    QString command = QStringLiteral("tolmir download %1 --port %2 --resume %3").arg(sensor, shellQuoted(port), shellQuoted(path));
    // --from is left out for 1, the default, and needed otherwise, since the resume check is given
    // the first block the file was begun with.
    if (from > 1)
        command += QStringLiteral(" --from %1").arg(from);
    return command;
}

// Unlike resumeCommand this names no file; on a rerun the folder decides per sensor what is
// complete, continued or new. The folder option is left out when the default folder was used.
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
        // A sensor byte that matches no known region is shown as it stands, in hex, instead of a
        // name.
        parts << (info.region ? QStringLiteral("sensor %1").arg(QLatin1String(info.region->name))
                              : QStringLiteral("sensor byte 0x%1").arg(info.sensorByte, 2, 16, QLatin1Char('0')));
        // The counts depend on the sensor's block length and on a full header, so without either
        // they are left out and the verdict speaks for itself.
        if (info.region && info.verdict != DumpVerdict::ShortHeader)
            parts << QStringLiteral("%1 whole blocks").arg(info.wholeBlocks)
                  << QStringLiteral("%1 trailing bytes").arg(info.trailingBytes);
    }
    parts << dumpVerdictText(info);
    return info.path + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

// Goes through all the files even after a bad one, so there is a line for each path. One verdict
// other than Ok makes the exit code EXIT_FILE; that includes a partial block, which a resume would
// accept.
VerifyResult verifyFiles(const QStringList &paths)
{
    VerifyResult result;
    for (const QString &path : paths) {
        const DumpFileInfo info = inspectDumpFile(path);
        result.lines << verifyLine(info);
        if (info.verdict != DumpVerdict::Ok)
            result.exitCode = EXIT_FILE;
    }
    return result;
}

} // namespace station
