/*
 * Carries out the jobs done on a connected logger: reading its configuration, setting the clock,
 * changing settings, switching logging, erasing memory and noting its state at retrieval. A job
 * sends an exchange over the SerialLink, asks whether the link broke before it judges the acks,
 * and returns a JobOutcome with an exit code and failure text. Jobs that change the logger read it
 * back through readSnapshot, and for settings, logging state and erasure that reading decides
 * success. The stop flag is looked at between exchanges, and the texts for a stop after a write
 * say that the write was already sent.
 */
#include "port_jobs.h"

#include "job_common.h"
#include "info_report.h"

#include "protocol/exchanges.h"
#include "protocol/frames.h"
#include "protocol/memory_map.h"
#include "protocol/record_decoder.h"
#include "protocol/utc_text.h"
#include "views/info_text.h"
#include "views/overview_logic.h"

namespace station {
namespace {

// The settings `config` names, with the option that names each.
struct Setting {
    const char *option;
    // Empty when the setting was not asked for; configJob then neither changes nor compares it.
    std::optional<int> ConfigChanges::*change;
    int overview::ConfigSelection::*field;
};
// configJob walks this table twice, once to merge the asked values and once to compare them with
// what the logger holds. A new on/off row must also join the onOff test in the second loop, or an
// unknown sensor mode would be compared as if it were known.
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

// The index is a position in the option's list of allowed values; one outside the list gives "?"
// and not a failure, so a message can still be built from an odd value the logger holds.
QString optionWord(const char *option, int index)
{
    return allowedValues(QLatin1String(option)).value(index, QStringLiteral("?"));
}

} // namespace

// Fills s in place and clears nothing first: a field with no record in the payload keeps its
// earlier value, so the jobs pass a fresh snapshot. A failure found before decoding leaves s
// untouched.
JobOutcome readSnapshot(SerialLink &link, DeviceSnapshot &s, const JobSink &sink)
{
    const QString what = QStringLiteral("the configuration read");
    const exchanges::ConfigReply reply = exchanges::readConfiguration(link);
    if (link.isBroken())
        return JobOutcome::failed(EXIT_LINK, linkLost(link, what));
    if (!reply.answered) {
        // With both acks empty nothing recognisable came back, which points to the port or the
        // power; if either is there, a logger did respond and the reply was merely cut short.
        if (reply.handshakeAck.isEmpty() && reply.commandAck.isEmpty())
            return JobOutcome::failed(EXIT_LINK, QStringLiteral("no reply to %1: is a logger on this port and switched on?").arg(what));
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("short reply to %1").arg(what));
    }
    // A complete reply can still carry a refusing ack, so the acks are judged before the payload
    // is decoded.
    const QString refused = ackProblem({reply.handshakeAck, reply.commandAck});
    if (!refused.isEmpty())
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("%1: %2").arg(what, refused));
    records::chop_input(reply.payload, s);
    // chop_input reports no errors and drops incomplete records silently, so the logger ID serves
    // as the sign that the payload was usable.
    if (!s.qv_device_tl_id)
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("short reply to %1: no logger ID in it").arg(what));
    if (sink.loggerId)
        sink.loggerId(*s.qv_device_tl_id);
    return JobOutcome();
}

// With json the report goes into outcome.json and no result line is sent; otherwise each line goes
// to the sink.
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

// The clock source is handed on uncalled, so setClock takes the time itself and time spent before
// the exchange does not make it stale.
JobOutcome setTimeJob(SerialLink &link, const JobSink &sink, const std::function<qint64()> &nowUnixSeconds,
                      const QString &infoFolder, const std::atomic<bool> *stop)
{
    if (stopRequested(stop))
        return JobOutcome::failed(EXIT_USAGE, QLatin1String(STOPPED_NOTHING_SENT));
    const exchanges::AckPair acks = exchanges::setClock(link, nowUnixSeconds);
    if (link.isBroken())
        return JobOutcome::failed(EXIT_LINK, linkLost(link, QStringLiteral("set time")));
    const QString problem = ackProblem(acks);
    if (!problem.isEmpty())
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("set time: ") + problem);
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("reading the clock back (it was set)"));

    DeviceSnapshot s;
    JobOutcome outcome = readSnapshot(link, s, sink);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    // This is the time the logger reports, shown without comparing it with the PC's clock. A
    // payload without a time shows "-" and does not fail the job.
    sink.message(QStringLiteral("Logger Time (UTC): ") + s.qv_time_tl_time_utc.value_or(QStringLiteral("-")));
    if (infoFolder.isEmpty())
        return outcome;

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

// Without any changes this only lists the current settings. Otherwise the write is built from a
// whole selection, so the present settings must be read first or the ones not named would be lost.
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
    // If only accRate is asked, with index 2, wanted.accRate becomes 2 and the other seven fields
    // keep what the logger reported.
    for (const Setting &setting : SETTINGS)
        if (changes.*setting.change)
            wanted.*setting.field = *(changes.*setting.change);
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("the configuration write"));
    // The acks are not judged here. They only add detail to the failure text if the settings read
    // back differ, so a write with a doubtful ack still succeeds when the logger holds the asked
    // values.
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
    const bool modeKnown = overview::planOverview(after).onOff.has_value();
    QStringList differences;
    for (const Setting &setting : SETTINGS) {
        const std::optional<int> asked = changes.*setting.change;
        if (!asked)
            continue;
        // Comparing member pointers picks out the settings that depend on the sensor mode; rates,
        // ranges and resolution are compared whether or not that mode is known.
        const bool onOff = setting.field == &overview::ConfigSelection::onOffAcc
            || setting.field == &overview::ConfigSelection::onOffMag
            || setting.field == &overview::ConfigSelection::onOffLight
            || setting.field == &overview::ConfigSelection::onOffTemp;
        // With the mode unknown, an on/off value in held could match by chance, so it counts as a
        // difference and not as proof.
        if (onOff && !modeKnown)
            differences << QStringLiteral("--%1 %2 asked, the sensor mode is unknown")
                               .arg(QLatin1String(setting.option), optionWord(setting.option, *asked));
        else if (held.*setting.field != *asked)
            differences << QStringLiteral("--%1 %2 asked, the logger holds %3")
                               .arg(QLatin1String(setting.option), optionWord(setting.option, *asked),
                                    optionWord(setting.option, held.*setting.field));
    }
    if (!differences.isEmpty()) {
        const QString problem = ackProblem(acks);
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("the logger did not take the settings: ")
                                                 + differences.join(QStringLiteral("; "))
                                                 + (problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(problem)));
    }
    return outcome;
}

JobOutcome loggingJob(SerialLink &link, const JobSink &sink, bool activate, const std::atomic<bool> *stop,
                      const DeviceSnapshot *known)
{
    DeviceSnapshot before;
    JobOutcome outcome = snapshotOnce(link, before, sink, known, stop);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    // An unknown state is empty and never counts as already reached, so the command is then sent.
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
    // An empty optional equals neither true nor false, so a state that cannot be told after the
    // write is a failure too.
    if (overview::loggerActive(after.qv_logger_stateactive_standby) != std::optional<bool>(activate)) {
        const QString problem = ackProblem(acks);
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("the logger did not switch logging %1: it reports %2%3")
                                                 .arg(activate ? QStringLiteral("on") : QStringLiteral("off"), stateText(after),
                                                      problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(problem)));
    }
    return outcome;
}

JobOutcome eraseJob(SerialLink &link, const JobSink &sink, const QString &target, const std::atomic<bool> *stop)
{
    const bool all = target == QLatin1String("all");
    // Past the next check region is null only when all is true; the mask chosen for the erase
    // relies on that.
    const SensorRegion *region = all ? nullptr : sensorRegionByName(target);
    if (!all && !region)
        return JobOutcome::failed(EXIT_USAGE, QStringLiteral("cannot erase \"%1\"").arg(target));
    if (stopRequested(stop))
        return JobOutcome::failed(EXIT_USAGE, QLatin1String(STOPPED_NOTHING_SENT));
    const exchanges::AckPair acks = exchanges::erase(link, all ? ERASE_ALL_MASK : region->mask);
    if (link.isBroken())
        return JobOutcome::failed(EXIT_LINK, linkLost(link, QStringLiteral("erase")));
    // Unlike in configJob, a bad ack ends the job here, before anything is read back.
    const QString problem = ackProblem(acks);
    if (!problem.isEmpty())
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("erase %1: %2").arg(target, problem));
    if (stopRequested(stop))
        return stoppedBefore(QStringLiteral("reading the memory back (it was erased)"));

    DeviceSnapshot s;
    JobOutcome outcome = readSnapshot(link, s, sink);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    // These sector figures are for display only; the block counts queried below decide the
    // outcome.
    for (const SensorRow &row : sensorRows(s))
        if (all || target == QLatin1String(row.key))
            sink.result(QStringLiteral("%1 Written Sector: %2")
                            .arg(QLatin1String(row.label),
                                 row.writtenSectors ? QString::number(*row.writtenSectors) : QStringLiteral("-")));

    // An ack says the logger took the command, not that its memory is empty:
    // only block counts of 0, read back, say the erase happened.
    QStringList kept;
    // Sensors are numbered from 1 up to and including SENSOR_COUNT.
    for (int sensor = 1; sensor <= SENSOR_COUNT; ++sensor) {
        const SensorRegion *erased = sensorRegion(sensor);
        // This compares addresses, so sensorRegion and sensorRegionByName must return the same
        // object for a sensor. Separate copies would make a single-sensor erase skip every count
        // and pass unchecked.
        if (!erased || (!all && erased != region))
            continue;
        if (stopRequested(stop))
            return stoppedBefore(QStringLiteral("reading the block counts back (the erase was sent)"));
        QString why;
        const std::optional<std::uint32_t> count = exchanges::queryBlockCount(link, erased->count_record_id, &why);
        if (link.isBroken())
            return JobOutcome::failed(EXIT_LINK, linkLost(link, QStringLiteral("reading the block counts back after the erase")));
        // A count that could not be read is not taken as 0, since that would report an unproved
        // erase as done.
        if (!count)
            return JobOutcome::failed(EXIT_LINK, QStringLiteral("the erase was acknowledged, but the block count of %1 "
                                                                "could not be read back (%2): the erase is not shown to have happened")
                                                     .arg(QLatin1String(erased->name), why));
        // Leftovers are gathered and not returned at once, so the failure names every region that
        // still holds data: counts of 0 and 12 yield one entry, "12 blocks of" the second region.
        if (*count > 0)
            kept << QStringLiteral("%1 blocks of %2").arg(QString::number(*count), QLatin1String(erased->name));
    }
    if (!kept.isEmpty())
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("the logger acknowledged the erase but still holds ")
                                                 + kept.join(QStringLiteral(", ")));
    return outcome;
}

namespace {

// "2026-12-01T12:00:00Z", made without Qt's calendar (see utc_text.h).
QString isoUtc(qint64 unixSeconds)
{
    const std::optional<utc::Fields> f = utc::fields(unixSeconds);
    if (!f)
        return QString();
    // Pads to two digits, so 7 becomes "07".
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(QStringLiteral("%1").arg(f->year, 4, 10, QLatin1Char('0')), two(f->month), two(f->day), two(f->hour),
             two(f->minute), two(f->second));
}

} // namespace

// Battery, firmware and clock offset go into the outcome, and an info file is written if a folder
// is given.
JobOutcome stateAtRetrievalJob(SerialLink &link, const JobSink &sink, const QString &folder,
                               const std::atomic<bool> *stop, const std::function<QDateTime()> &nowUtc,
                               const DeviceSnapshot *known, const QDateTime &knownReadAt)
{
    // A copy of the sink without loggerId, so this extra reading does not announce the logger
    // again.
    JobSink quiet = sink;
    quiet.loggerId = nullptr;
    DeviceSnapshot s;
    JobOutcome outcome;
    qint64 pcNow = 0;
    // A known snapshot is used only with the moment it was read. Set against the present time
    // instead, a snapshot 300 s old would make the logger's clock seem 300 s further behind.
    if (known && knownReadAt.isValid()) {
        s = *known;
        pcNow = knownReadAt.toSecsSinceEpoch();
    } else {
        if (stopRequested(stop))
            return stoppedBefore(QStringLiteral("reading the logger's state at retrieval"));
        outcome = readSnapshot(link, s, quiet);
        // Taken after the reading has ended, so the offset also contains the time between the
        // logger noting its clock and the end of the exchange.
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
        // Positive when the logger's clock is ahead: logger 1000 and PC 1003 give -3. Without a
        // logger time the offset is left unset.
        outcome.clockOffsetSeconds = *s.logger_time_unix - pcNow;
        sink.message(QStringLiteral("logger clock at retrieval: %1, %2 s from the PC's UTC clock")
                         .arg(outcome.loggerTimeUtc, QString::number(*outcome.clockOffsetSeconds)));
    }
    if (folder.isEmpty())
        return outcome;
    JobSink info = quiet;
    // The file's path is passed on as a message, keeping it out of the caller's results. The
    // lambda holds sink by reference, so info must not outlive this call.
    info.result = [&](const QString &path) { sink.message(QStringLiteral("info file: ") + path); };
    const JobOutcome written = writeInfoFile(s, info, folder, QString());
    // Only the exit code and failure text are taken over; the firmware, battery and clock values
    // already gathered stay in the outcome even though the file failed.
    if (written.exitCode != EXIT_OK) {
        outcome.exitCode = written.exitCode;
        outcome.failure = written.failure;
        return outcome;
    }
    outcome.infoFile = written.file;
    return outcome;
}

} // namespace station
