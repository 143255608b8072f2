/*
 * Runs the jobs a station performs on one connected logger: reading its state, setting its clock,
 * changing its settings, switching logging and erasing its memory. A job that changes the logger
 * sends its command, then reads the logger back and judges by what it reports, since an
 * acknowledgement shows only that the command arrived. readSnapshot is the shared read, and its
 * failures travel up as the JobOutcome. The stop flag is looked at between exchanges, never inside
 * one, and the text of a stopped job says how far it got. Jobs borrow the open link and leave it
 * open; only eraseFactsOnPort opens and closes its own.
 */
#include "port_jobs.h"

#include "job_common.h"
#include "logging_state.h"
#include "info_report.h"

#include "protocol/exchanges.h"
#include "protocol/frames.h"
#include "protocol/memory_map.h"
#include "protocol/record_decoder.h"
#include "protocol/serial_port.h"
#include "protocol/utc_text.h"
#include "download/erase_facts.h"
#include "views/info_text.h"
#include "views/overview_logic.h"

#include <QElapsedTimer>
#include <QThread>

namespace station {
namespace {

// The settings `config` names, with the option that names each.
struct Setting {
    const char *option;
    // Empty when the caller did not name the setting; such a setting is neither changed nor
    // compared afterwards.
    std::optional<int> ConfigChanges::*change;
    int overview::ConfigSelection::*field;
};
// configJob walks this table twice, once to apply the changes and once to check them, so a setting
// missing here would be silently ignored. The on/off fields are also listed by name in that check.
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

QString optionWord(const char *option, int index)
{
    // The index is a position in the option's list of allowed words; one outside the list shows as
    // "?" so that a message can still be built.
    return allowedValues(QLatin1String(option)).value(index, QStringLiteral("?"));
}

// "2026-12-01T12:00:00Z", made without Qt's calendar (see utc_text.h).
QString isoUtc(qint64 unixSeconds)
{
    // A time that cannot be split into calendar fields gives an empty text.
    const std::optional<utc::Fields> f = utc::fields(unixSeconds);
    if (!f)
        return QString();
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(QStringLiteral("%1").arg(f->year, 4, 10, QLatin1Char('0')), two(f->month), two(f->day), two(f->hour),
             two(f->minute), two(f->second));
}

// The system's steady clock and a pause that looks at the stop flag every
// STOP_LOOK_MS, for a JobClock whose members are unset.
constexpr int STOP_LOOK_MS = 50;
// Each member is filled in on its own, so a caller may supply its own clock and keep the real
// pause, or the other way round. The stop flag is kept as a pointer and must outlive this object.
struct Waiting {
    JobClock clock;
    Waiting(const JobClock &given, const std::atomic<bool> *stop) : clock(given)
    {
        if (!clock.nowMs) {
            // The timer is shared with the stored function because it has to live on after the
            // constructor; copies of the clock then count from the same start. Readings are
            // milliseconds since that start, good only for differences.
            auto started = std::make_shared<QElapsedTimer>();
            started->start();
            clock.nowMs = [started] { return started->elapsed(); };
        }
        // The pause may end early on a stop and does not say so: whoever calls it has to look at
        // the flag again afterwards.
        if (!clock.pause)
            clock.pause = [stop](int ms) {
                QElapsedTimer waited;
                waited.start();
                while (waited.elapsed() < ms && !stopRequested(stop))
                    QThread::msleep(ulong(qMin<qint64>(STOP_LOOK_MS, ms - waited.elapsed())));
            };
    }
};

// A stop or a lost read once the erase is sent: what the logger holds is not known.
JobOutcome eraseUnknown(int code, const QString &why)
{
    JobOutcome o = JobOutcome::failed(code, why);
    // This tells the caller apart from a plain failure: the data may be gone, so the logger must
    // not be treated as unchanged.
    o.stateUnknown = true;
    return o;
}

} // namespace

// Fills s from one configuration read. Success means that s holds at least a logger ID; other
// values may still be missing, and callers check those they need.
JobOutcome readSnapshot(SerialLink &link, DeviceSnapshot &s, const JobSink &sink)
{
    const QString what = QStringLiteral("the configuration read");
    const exchanges::ConfigReply reply = exchanges::readConfiguration(link);
    // This comes before the look at the reply, because a lost link also leaves the reply
    // unanswered and would be reported as a logger that is switched off.
    if (link.isBroken())
        return JobOutcome::failed(EXIT_LINK, linkLost(link, what));
    if (!reply.answered) {
        // With neither acknowledgement nothing was heard at all, which points to the port or the
        // power. If either one came, a logger is there and only its reply was cut short.
        if (reply.handshakeAck.isEmpty() && reply.commandAck.isEmpty())
            return JobOutcome::failed(EXIT_LINK, QStringLiteral("no reply to %1: is a logger on this port and switched on?").arg(what));
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("short reply to %1").arg(what));
    }
    const QString refused = ackProblem({reply.handshakeAck, reply.commandAck});
    if (!refused.isEmpty())
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("%1: %2").arg(what, refused));
    records::chop_input(reply.payload, s);
    // The ID serves as the test that the payload could be decoded into something usable.
    if (!s.qv_device_tl_id)
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("short reply to %1: no logger ID in it").arg(what));
    // The ID is reported as soon as it is known, before the calling job shows its own results. A
    // sink without this callback is allowed.
    if (sink.loggerId)
        sink.loggerId(*s.qv_device_tl_id);
    return JobOutcome();
}

JobOutcome infoJob(SerialLink &link, const JobSink &sink, bool json, const std::atomic<bool> *stop,
                   const DeviceSnapshot *known)
{
    DeviceSnapshot s;
    JobOutcome outcome = snapshotOnce(link, s, sink, known, stop);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    // JSON is handed back in the outcome for the caller to place, while the plain text goes out
    // line by line through the sink.
    if (json)
        outcome.json = infoJson(s);
    else
        for (const QString &line : infoLines(s))
            sink.result(line);
    return outcome;
}

// Sets the clock, reads it back and accepts it only if it lies near the PC's time. An info file
// follows when a folder is given.
JobOutcome setTimeJob(SerialLink &link, const JobSink &sink, const std::function<qint64()> &nowUnixSeconds,
                      const QString &infoFolder, const std::atomic<bool> *stop)
{
    // Up to this point a stop leaves the logger untouched; after the next call it no longer does.
    if (stopRequested(stop))
        return JobOutcome::failed(EXIT_USAGE, QLatin1String(STOPPED_NOTHING_SENT));
    // The function itself is passed on, not a time taken here, so that the exchange can ask for
    // the time when it needs it.
    const exchanges::AckPair acks = exchanges::setClock(link, nowUnixSeconds);
    if (link.isBroken())
        return JobOutcome::failed(EXIT_LINK, linkLost(link, QStringLiteral("set time")));
    // A missing or refused acknowledgement ends this job without a read back, unlike the settings
    // and logging jobs, which let the read back decide.
    const QString problem = ackProblem(acks);
    if (!problem.isEmpty())
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("set time: ") + problem);
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("reading the clock back (the clock was sent, not read back)"));

    // The logger's clock is read while the reply is composed, somewhere
    // between the request and the reply: both ends count.
    DeviceSnapshot s;
    const qint64 askedAt = nowUnixSeconds();
    JobOutcome outcome = readSnapshot(link, s, sink);
    const qint64 answeredAt = nowUnixSeconds();
    // The command went out and was acknowledged, so a failed read back does not mean the old time
    // is still there: the outcome is marked as unknown.
    if (outcome.exitCode != EXIT_OK) {
        outcome.failure = QStringLiteral("clock sent, not read back: ") + outcome.failure;
        outcome.stateUnknown = true;
        return outcome;
    }
    sink.message(QStringLiteral("Logger Time (UTC): ") + s.qv_time_tl_time_utc.value_or(QStringLiteral("-")));
    // A logger that reports no time counts as a failure, since there is nothing to compare.
    if (!s.logger_time_unix)
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("clock NOT set: the logger reports no time"));
    const qint64 held = *s.logger_time_unix;
    // The tolerance widens the window at both ends. Asked at 1000 and answered at 1003 with a
    // tolerance of 5, a clock between 995 and 1008 would pass.
    if (held < askedAt - CLOCK_SET_TOLERANCE_S || held > answeredAt + CLOCK_SET_TOLERANCE_S)
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("clock NOT set: the logger reports %1, %2 s from the PC's UTC clock")
                                                 .arg(isoUtc(held), QString::number(held - answeredAt)));
    if (infoFolder.isEmpty())
        return outcome;

    // The prefix goes along so that a file that could not be written is not mistaken for a clock
    // that was not set.
    return writeInfoFile(s, sink, infoFolder, QStringLiteral("the clock was set, but "));
}

JobOutcome infoFileJob(SerialLink &link, const JobSink &sink, const QString &folder, const std::atomic<bool> *stop,
                       const DeviceSnapshot *known)
{
    DeviceSnapshot s;
    const JobOutcome outcome = snapshotOnce(link, s, sink, known, stop);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    return writeInfoFile(s, sink, folder, QString());
}

// Changes the named settings and leaves the others as the logger has them. The result lines are
// the settings read back, shown even when they turn out not to match.
JobOutcome configJob(SerialLink &link, const JobSink &sink, const ConfigChanges &changes,
                     const std::atomic<bool> *stop, const DeviceSnapshot *known)
{
    DeviceSnapshot before;
    JobOutcome outcome = snapshotOnce(link, before, sink, known, stop);
    // Without any change named, the job is a listing: it shows the present settings and writes
    // nothing.
    if (outcome.exitCode != EXIT_OK || !changes.any()) {
        if (outcome.exitCode == EXIT_OK)
            for (const QString &line : settingsLines(before))
                sink.result(line);
        return outcome;
    }

    // What the window's combo boxes would show, with only the named ones moved.
    overview::ConfigSelection wanted = currentSelection(before);
    // The write carries a whole selection, not single settings. That is why it starts from the
    // logger's own values: starting from defaults would overwrite settings nobody named.
    for (const Setting &setting : SETTINGS)
        if (changes.*setting.change)
            wanted.*setting.field = *(changes.*setting.change);
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("the configuration write"));
    // The acknowledgements are not tested here. They are kept to explain a mismatch found by the
    // read back, so a lost one does not fail a write that took effect.
    const exchanges::AckPair acks =
        exchanges::writeRecords(link, frames::userParametersBody(overview::userParametersFor(wanted)));
    if (link.isBroken())
        return JobOutcome::failed(EXIT_LINK, linkLost(link, QStringLiteral("the configuration write")));
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("reading the settings back (they were written)"));

    DeviceSnapshot after;
    outcome = readSnapshot(link, after, sink);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    for (const QString &line : settingsLines(after))
        sink.result(line);

    const overview::ConfigSelection held = currentSelection(after);
    // Without a known sensor mode the on/off values in the selection prove nothing, and one that
    // happened to equal the value asked would pass as agreement.
    const bool modeKnown = overview::planOverview(after).onOff.has_value();
    QStringList differences;
    for (const Setting &setting : SETTINGS) {
        const std::optional<int> asked = changes.*setting.change;
        if (!asked)
            continue;
        // Comparing the member pointers picks out the four settings that depend on the sensor
        // mode; rates, ranges and the resolution are compared whatever the mode.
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
    if (!differences.isEmpty()) {
        // An acknowledgement problem is added in brackets as a hint to the cause; it is never the
        // reason for the failure by itself.
        const QString problem = ackProblem(acks);
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("the logger did not take the settings: ")
                                                 + differences.join(QStringLiteral("; "))
                                                 + (problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(problem)));
    }
    return outcome;
}

// Switches logging on or off, but only when the logger is not already in the state asked for.
JobOutcome loggingJob(SerialLink &link, const JobSink &sink, bool activate, const std::atomic<bool> *stop,
                      const DeviceSnapshot *known)
{
    DeviceSnapshot before;
    JobOutcome outcome = snapshotOnce(link, before, sink, known, stop);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    // Empty when the state cannot be told from the snapshot; the command is then sent, since
    // skipping it could leave the logger in the wrong state.
    const std::optional<bool> active = loggingNow(before);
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
    // The new state has been written by now, so the message has to say so: a stop here undoes
    // nothing.
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("reading the state back (it was written)"));

    DeviceSnapshot after;
    outcome = readSnapshot(link, after, sink);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    sink.result(QStringLiteral("Active/StandBy: ") + stateText(after));
    // The state record's value decides, not the text shown for it.
    if (after.logger_state != std::optional<std::uint8_t>(activate ? 1 : 0)) {
        // A snapshot without a state record ends up here too, because an empty optional equals
        // neither 0 nor 1.
        const QString problem = ackProblem(acks);
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("the logger did not switch logging %1: it reports %2%3")
                                                 .arg(activate ? QStringLiteral("on") : QStringLiteral("off"), stateText(after),
                                                      problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(problem)));
    }
    return outcome;
}

// Lists what an erase of the target would destroy, without sending the erase. An empty result
// means the facts could not be had, with the reason in *failure, which may be null.
std::optional<QStringList> eraseFactsOf(SerialLink &link, const QString &target, const QString &folder,
                                        QString *failure, const DeviceSnapshot *known)
{
    const bool all = target == QLatin1String("all");
    const SensorRegion *region = all ? nullptr : sensorRegionByName(target);
    // From here on region is null only for "all", so each use of it has to ask for `all` first.
    if (!all && !region) {
        if (failure)
            *failure = QStringLiteral("cannot erase \"%1\"").arg(target);
        return std::nullopt;
    }
    DeviceSnapshot s;
    // An empty sink keeps this read from announcing the logger ID: the caller wants only the
    // facts.
    JobSink quiet;
    const JobOutcome read = snapshotOnce(link, s, quiet, known, nullptr);
    if (read.exitCode != EXIT_OK) {
        if (failure)
            *failure = read.failure;
        return std::nullopt;
    }
    return eraseFacts(s, all ? ERASE_ALL_MASK : region->mask, folder, PressureDownload::Here);
}

// Gives text to show in every case: a port that does not open or a logger that does not answer
// becomes a line of its own, so the caller needs no error path.
QStringList eraseFactsOnPort(const QString &port, const QString &target)
{
    PortOpenError openFailure;
    std::unique_ptr<SerialLink> link = openSerialPort(port, &openFailure);
    if (!link)
        return {QStringLiteral("what it would destroy could not be read: the port could not be opened")};
    QString why;
    const std::optional<QStringList> facts = eraseFactsOf(*link, target, info::documentsFolder(), &why);
    // The port is released before the facts are returned, since a COM port admits one opener at a
    // time and the erase itself may have to open it next.
    link->close();
    return facts.value_or(QStringList{QStringLiteral("what it would destroy could not be read: ") + why});
}

// Erases one sensor's region or all of them, then polls the block counts until they settle the
// matter or the time limit passes. It ends in one of three ways: erased, still holding data, or
// unknown.
JobOutcome eraseJob(SerialLink &link, const JobSink &sink, const QString &target, const std::atomic<bool> *stop,
                    const EraseOptions &options)
{
    const bool all = target == QLatin1String("all");
    const SensorRegion *region = all ? nullptr : sensorRegionByName(target);
    if (!all && !region)
        return JobOutcome::failed(EXIT_USAGE, QStringLiteral("cannot erase \"%1\"").arg(target));
    if (stopRequested(stop))
        return JobOutcome::failed(EXIT_USAGE, QLatin1String(STOPPED_NOTHING_SENT));
    // With a folder given, the facts are shown before anything is sent, and if they cannot be read
    // the erase is called off.
    if (!options.factsFolder.isEmpty()) {
        QString why;
        const std::optional<QStringList> facts = eraseFactsOf(link, target, options.factsFolder, &why, options.known);
        if (!facts)
            return JobOutcome::failed(EXIT_LINK, QStringLiteral("nothing erased: what the erase would destroy could not be read: ") + why);
        for (const QString &line : *facts)
            sink.message(QStringLiteral("erase: ") + line);
        if (stopRequested(stop))
            return stoppedBefore(QStringLiteral("the erase"));
    }
    const Waiting waiting(options.clock, stop);
    // Taken before the command, so that the time the erase exchange takes counts towards the limit
    // as well.
    const qint64 sentAt = waiting.clock.nowMs();
    const exchanges::AckPair acks = exchanges::erase(link, all ? ERASE_ALL_MASK : region->mask);
    const QString notRead = QStringLiteral("erase sent, not read back: the logger may or may not still hold its data");
    if (link.isBroken())
        return eraseUnknown(EXIT_LINK, QStringLiteral("%1 (%2): unknown: plug it in again")
                                           .arg(notRead, linkLost(link, QStringLiteral("erase"))));
    // An ack says the logger took the command, not that its memory is empty,
    // and a lost ack does not say it did not: only the block counts, read
    // back, decide. A logger still erasing sends its closing ack when done.
    const QString problem = ackProblem(acks);
    // Only the length is tested: a full closing acknowledgement that reports a refusal also
    // counts, because the logger has then finished with the command.
    const bool closed = acks.second.size() == frames::ACK_BYTES;

    // Only the regions the command covered are checked, so data left in the other sensors does not
    // make a single erase look failed. Sensors are numbered from 1, and one without a region is
    // passed over.
    QList<const SensorRegion *> erased;
    for (int sensor = 1; sensor <= SENSOR_COUNT; ++sensor)
        if (const SensorRegion *r = sensorRegion(sensor); r && (all || r == region))
            erased << r;

    JobSink quiet = sink;
    DeviceSnapshot s;
    QStringList kept;
    QString unreadable;
    // The first read follows the command at once and a quick erase needs no pause; later passes
    // wait first.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            waiting.clock.pause(ERASE_READ_BACK_EVERY_MS);
            // Left in the buffer, these bytes would be taken for the start of the next reply.
            if (link.bytesWaiting() > 0)
                exchanges::discardPending(link); // a late closing ack
        }
        // This also catches a stop that cut the pause short. The erase is already sent, so the
        // outcome is unknown rather than stopped.
        if (stopRequested(stop))
            return eraseUnknown(EXIT_USAGE, notRead);
        // Each pass starts afresh, so the verdict rests on the last pass and not on a count that
        // has since dropped to 0.
        kept.clear();
        unreadable.clear();
        const JobOutcome read = readSnapshot(link, s, quiet);
        if (read.exitCode == EXIT_OK) {
            quiet.loggerId = nullptr; // named once
            for (const SensorRegion *r : erased) {
                if (stopRequested(stop))
                    return eraseUnknown(EXIT_USAGE, notRead);
                QString why;
                const std::optional<std::uint32_t> count = exchanges::queryBlockCount(link, r->count_record_id, &why);
                // Only the inner loop is left here; the check after it reports the lost link.
                if (link.isBroken())
                    break;
                // One count that cannot be read makes the pass inconclusive, whatever the others
                // said, so the rest are not asked.
                if (!count) {
                    unreadable = QStringLiteral("the block count of %1 could not be read (%2)").arg(QLatin1String(r->name), why);
                    break;
                }
                if (*count > 0)
                    kept << QStringLiteral("%1 blocks of %2").arg(QString::number(*count), QLatin1String(r->name));
            }
        } else {
            unreadable = read.failure;
        }
        if (link.isBroken())
            return eraseUnknown(EXIT_LINK, QStringLiteral("%1 (%2): unknown: plug it in again")
                                               .arg(notRead, linkLost(link, QStringLiteral("reading the block counts back after the erase"))));
        // Counts of 0 settle it even without a closing acknowledgement. Blocks still held settle
        // it only with one: without it the logger may still be erasing, so 12 blocks now may be 0
        // in a later pass. An unreadable pass is repeated until the limit.
        const bool decided = unreadable.isEmpty() && (kept.isEmpty() || closed);
        if (decided || waiting.clock.nowMs() - sentAt >= ERASE_READ_BACK_LIMIT_MS)
            break;
    }
    // The time ran out without a full set of counts, so neither success nor failure can be
    // claimed.
    if (!unreadable.isEmpty())
        return eraseUnknown(EXIT_LINK, QStringLiteral("%1 (%2no answer for %3 s after the erase, the last: %4): unknown: plug it in again")
                                           .arg(notRead, problem.isEmpty() ? QString() : QStringLiteral("erase: %1; ").arg(problem),
                                                QString::number(ERASE_READ_BACK_LIMIT_MS / 1000), unreadable));
    for (const SensorRow &row : sensorRows(s))
        if (all || target == QLatin1String(row.key))
            sink.result(QStringLiteral("%1 Written Sector: %2")
                            .arg(QLatin1String(row.label),
                                 row.writtenSectors ? QString::number(*row.writtenSectors) : QStringLiteral("-")));
    // Every count was read and some were not 0. The wording depends on whether the command was
    // acknowledged.
    if (!kept.isEmpty()) {
        if (problem.isEmpty())
            return JobOutcome::failed(EXIT_LINK, QStringLiteral("the logger acknowledged the erase but still holds ")
                                                     + kept.join(QStringLiteral(", ")));
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("not erased: erase %1: %2; the logger still holds %3")
                                                 .arg(target, problem, kept.join(QStringLiteral(", "))));
    }
    JobOutcome outcome;
    // The counts outweigh a bad acknowledgement: the job succeeds and passes the problem on as a
    // detail.
    if (!problem.isEmpty()) {
        outcome.detail = QStringLiteral("erased, though its acknowledgement was lost or refused (%1): the block counts read back 0").arg(problem);
        sink.message(outcome.detail);
    }
    return outcome;
}

// Gathers the firmware, battery and clock offset and, with a folder, writes an info file. The
// values come from an earlier snapshot if its time is known, otherwise from a new read.
JobOutcome stateAtRetrievalJob(SerialLink &link, const JobSink &sink, const QString &folder,
                               const std::atomic<bool> *stop, const std::function<QDateTime()> &nowUtc,
                               const DeviceSnapshot *known, const QDateTime &knownReadAt)
{
    // A copy without the ID callback, so that neither the read nor the info file step names the
    // logger from here.
    JobSink quiet = sink;
    quiet.loggerId = nullptr;
    DeviceSnapshot s;
    JobOutcome outcome;
    qint64 pcNow = 0;
    // The snapshot needs its time of reading, since the offset compares two clocks at one moment.
    // A logger at 1000 read when the PC was at 990 is 10 s ahead; measured against the PC an hour
    // later it would seem 3590 s behind.
    if (known && knownReadAt.isValid()) {
        s = *known;
        pcNow = knownReadAt.toSecsSinceEpoch();
    } else {
        if (stopRequested(stop))
            return stoppedBefore(QStringLiteral("reading the logger's state at retrieval"));
        outcome = readSnapshot(link, s, quiet);
        pcNow = (nowUtc ? nowUtc() : QDateTime::currentDateTimeUtc()).toSecsSinceEpoch();
    }
    if (outcome.exitCode != EXIT_OK) {
        outcome.failure = QStringLiteral("the logger's state at retrieval could not be read: ") + outcome.failure;
        return outcome;
    }
    outcome.firmware = s.qv_firmware_version.value_or(QString());
    outcome.battery = s.qv_logger_state_main_voltage.value_or(QString());
    if (s.logger_time_unix) {
        outcome.loggerTimeUtc = isoUtc(*s.logger_time_unix);
        // Positive when the logger is ahead of the PC.
        outcome.clockOffsetSeconds = *s.logger_time_unix - pcNow;
        sink.message(QStringLiteral("logger clock at retrieval: %1, %2 s from the PC's UTC clock")
                         .arg(outcome.loggerTimeUtc, QString::number(*outcome.clockOffsetSeconds)));
    }
    if (folder.isEmpty())
        return outcome;
    JobSink info = quiet;
    // The path is shown as a message, not as a result of the job; the caller finds it in the
    // outcome's infoFile.
    info.result = [&](const QString &path) { sink.message(QStringLiteral("info file: ") + path); };
    const JobOutcome written = writeInfoFile(s, info, folder, QString());
    if (written.exitCode != EXIT_OK) {
        // The outcome now fails but keeps the firmware, battery and clock values, which were read
        // before the file was tried.
        outcome.exitCode = written.exitCode;
        outcome.failure = written.failure;
        return outcome;
    }
    outcome.infoFile = written.file;
    return outcome;
}

} // namespace station
