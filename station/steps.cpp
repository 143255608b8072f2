/*
 * Runs the steps that ready a logger after its download and holds the table that describes them.
 * Each runner takes the same four arguments, does its work over the link and returns a StepEnd,
 * whose exit status 0 alone means done. Without a study, configuring and clock setting go through
 * the general jobs; with one, they write, read the logger back and let the study's checks decide.
 * The lookups below read the table, and stepsProblem uses it to refuse a request before anything
 * is sent.
 */
#include "steps.h"

#include "job_common.h"
#include "port_jobs.h"

#include "protocol/exchanges.h"
#include "protocol/frames.h"

#include <QDateTime>

#include <iterator>

namespace station {
namespace {

// Filled by position, so the order of StepEnd's first four fields matters here: exit status, why,
// stateUnknown, detail.
StepEnd ended(const JobOutcome &job) { return StepEnd{job.exitCode, job.failure, job.stateUnknown, job.detail}; }

// Keeps the failure whole beside its text, so that a caller can tell a failed check from a lost
// link, which has the same exit status.
StepEnd failedCheck(const study::CheckFailure &failure)
{
    StepEnd end{EXIT_LINK, failure.text};
    end.check = failure;
    return end;
}

// The study's user parameters written whole, then read back: the read back
// decides (study::checkSettingsTaken), whatever the acknowledgements said.
StepEnd configureForStudy(SerialLink &link, const JobSink &sink, const study::Study &s, const std::atomic<bool> *stop)
{
    // A stop is looked at only between exchanges. Here nothing has been sent yet; after the write
    // the answer must say that the settings went out.
    if (stopRequested(stop))
        return StepEnd{EXIT_USAGE, QLatin1String(STOPPED_NOTHING_SENT)};
    exchanges::writeRecords(link, frames::userParametersBody(study::userParameters(s.settings)));
    // Only a broken link ends the step here; any other doubt about the write is left to the
    // read-back.
    if (link.isBroken())
        return StepEnd{EXIT_LINK, linkLost(link, QStringLiteral("the configuration write"))};
    if (stopRequested(stop))
        return StepEnd{EXIT_USAGE, QStringLiteral("stopped before reading the settings back (they were written)")};
    // The job's exit status is passed on, but its reason is prefixed, because by now the logger
    // may hold the new settings.
    DeviceSnapshot after;
    const JobOutcome read = readSnapshot(link, after, sink);
    if (read.exitCode != EXIT_OK)
        return StepEnd{read.exitCode, QStringLiteral("the settings were written, not read back: ") + read.failure};
    if (const auto failure = study::checkSettingsTaken(s, after))
        return failedCheck(*failure);
    return StepEnd{};
}

// The clock set, then read back: within the study's tolerance of the PC's
// clock around the read (the logger's clock is read between the request and
// the reply), or the clock check fails.
StepEnd setClockForStudy(SerialLink &link, const JobSink &sink, const study::Study &s,
                         const std::function<qint64()> &now, const std::atomic<bool> *stop)
{
    if (stopRequested(stop))
        return StepEnd{EXIT_USAGE, QLatin1String(STOPPED_NOTHING_SENT)};
    // Unlike the settings' write, a problem in these acknowledgements ends the step before any
    // read-back.
    const exchanges::AckPair acks = exchanges::setClock(link, now);
    if (link.isBroken())
        return StepEnd{EXIT_LINK, linkLost(link, QStringLiteral("set time"))};
    const QString problem = ackProblem(acks);
    if (!problem.isEmpty())
        return StepEnd{EXIT_LINK, QStringLiteral("set time: ") + problem};
    // Ends as not done although the logger may already run on the new time.
    if (stopRequested(stop))
        return StepEnd{EXIT_USAGE, QStringLiteral("stopped before reading the clock back (the clock was sent)")};
    DeviceSnapshot after;
    // The two times must enclose the read: the reply takes time to arrive, and the logger's clock
    // may have been read at any moment between them.
    const qint64 askedAt = now();
    const JobOutcome read = readSnapshot(link, after, sink);
    const qint64 answeredAt = now();
    if (read.exitCode != EXIT_OK)
        return StepEnd{read.exitCode, QStringLiteral("clock sent, not read back: ") + read.failure};
    std::optional<qint64> offset;
    // Zero anywhere inside the interval, else the signed distance to its nearer end. Asked at 100
    // and answered at 103, a logger holding 101 gives 0, one holding 98 gives -2 and one holding
    // 105 gives 2. A snapshot without a time leaves the offset empty, and checkClock gets it that
    // way.
    if (after.logger_time_unix) {
        const qint64 held = *after.logger_time_unix;
        offset = held < askedAt ? held - askedAt : held > answeredAt ? held - answeredAt
                                                                     : 0;
    }
    if (const auto failure = study::checkClock(s, offset))
        return failedCheck(*failure);
    StepEnd end;
    // The PC's time once the read was over, not the time the logger reported.
    end.clockSetAtUtc = QDateTime::fromSecsSinceEpoch(answeredAt, Qt::UTC).toString(Qt::ISODate);
    return end;
}

// Always asks for "all"; the request adds only its clock.
StepEnd eraseAll(SerialLink &link, const JobSink &sink, const ReadyAgainRequest &request,
                 const std::atomic<bool> *stop)
{
    EraseOptions options;
    options.clock = request.clock;
    return ended(eraseJob(link, sink, QStringLiteral("all"), stop, options));
}

// Writes what the study names and reads it back: done only when the logger
// holds every setting asked.
StepEnd configure(SerialLink &link, const JobSink &sink, const ReadyAgainRequest &request,
                  const std::atomic<bool> *stop)
{
    if (request.study)
        return configureForStudy(link, sink, *request.study, stop);
    // Without settings the job would only read them: nothing configured.
    if (!request.settings.any())
        return StepEnd{EXIT_USAGE, QStringLiteral("no settings to write (a study names them); nothing sent")};
    return ended(configJob(link, sink, request.settings, stop));
}

StepEnd setClock(SerialLink &link, const JobSink &sink, const ReadyAgainRequest &request,
                 const std::atomic<bool> *stop)
{
    // The caller may supply its own clock; an empty function falls back to the PC's, in whole
    // seconds.
    const std::function<qint64()> now =
        request.nowUnixSeconds ? request.nowUnixSeconds : [] { return QDateTime::currentSecsSinceEpoch(); };
    if (request.study)
        return setClockForStudy(link, sink, *request.study, now, stop);
    return ended(setTimeJob(link, sink, now, QString(), stop));
}

StepEnd startLogging(SerialLink &link, const JobSink &sink, const ReadyAgainRequest &, const std::atomic<bool> *stop)
{
    return ended(loggingJob(link, sink, true, stop, nullptr));
}

// Constant data, so that other files' tables built before main() may read it.
// Each row: the step; its word, whether it may be asked, the help; the
// console's words done and not done; the window's row words done and not
// done; its check box's label and object name; the question its check box
// asks; what it needs; its runner.
constexpr StepRow STEPS[] = {
    {Step::StopLogging,
     "stop", false, nullptr,
     "ready again: stop done (the logger was logging; what it recorded until now is downloaded before the erase)",
     "stop: %1",
     "logging off", "logging NOT off",
     nullptr, nullptr,
     nullptr, nullptr,
     NeedsNothing, nullptr},
    {Step::Erase,
     "erase", true, "erase (all recorded data)",
     "ready again: erase done", "erase: %1",
     "erased", "NOT erased",
     "&Erase the recorded data", "erase",
     "Erase after download",
     "Erase each logger's recorded data once every one of its files is complete, compared with the logger and on "
     "the disk?\n\nA logger whose download failed, was interrupted or was stopped is never erased.",
     NeedsProvenFiles | NeedsFirstBlock, eraseAll},
    // No check box: the window's study choice asks for it.
    {Step::Configure,
     "configure", true, "configure (the study's settings, read back; with --study FILE)",
     "ready again: configure done", "configure: %1",
     "configured", "NOT configured",
     nullptr, nullptr,
     nullptr, nullptr,
     NeedsStudy, configure},
    {Step::SetClock,
     "set-time", true, "set-time",
     "ready again: set-time done", "set-time: %1",
     "clock set", "clock NOT set",
     "Set the &clock", "setClock",
     nullptr, nullptr,
     NeedsNothing, setClock},
    {Step::StartLogging,
     "start", true, "start (logging)",
     "ready again: start done", "start: %1",
     "logging on", "logging NOT on",
     "Switch &logging on", "startLogging",
     nullptr, nullptr,
     NeedsNothing, startLogging},
};

} // namespace

const StepRow *stepRows() { return STEPS; }

int stepRowCount() { return int(std::size(STEPS)); }

// The reference points into the constant table, so it stays valid for the whole run.
const StepRow &stepRow(Step step)
{
    for (const StepRow &row : STEPS)
        if (row.step == step)
            return row;
    // Reaching this is undefined behaviour, so every value of Step must have its row in the table.
    Q_UNREACHABLE();
    return STEPS[0];
}

// The match is exact and case-sensitive. It also finds steps that cannot be asked for, such as
// "stop", so a caller taking a user's word must look at `askable` too.
const StepRow *stepByWord(const QString &word)
{
    for (const StepRow &row : STEPS)
        if (word == QLatin1String(row.word))
            return &row;
    return nullptr;
}

// With the present table: erase, configure, set-time, start.
QStringList offeredStepWords()
{
    QStringList words;
    for (const StepRow &row : STEPS)
        if (row.askable && row.help)
            words << QLatin1String(row.word);
    return words;
}

// The pattern comes from the step's row: Erase with the reason "link lost" gives "erase: link
// lost".
QString stepNotDoneLine(Step step, const QString &why)
{
    return QString::fromUtf8(stepRow(step).consoleNotDone).arg(why);
}

// Looks only at the request and returns the first problem found. That the files are proven whole
// cannot be known yet, so NeedsProvenFiles is not looked at here.
QString stepsProblem(const Invocation &inv)
{
    if (!inv.then.any())
        return QString();
    if (inv.command != Command::Download)
        return QStringLiteral("--then: steps follow only a download");
    if (!inv.allPorts)
        return QStringLiteral("--then readies the loggers of --port all or watch; give it with one of them");
    for (const Step step : inv.then.steps()) {
        const StepRow &row = stepRow(step);
        const QString word = QLatin1String(row.word);
        // Without a runner a step has no turn of its own; this turns away "stop", which fails both
        // tests.
        if (!row.askable || !row.run)
            return QStringLiteral("--then: \"%1\" is not a step to ask for").arg(word);
        // A start at block 1 or lower passes. The first arg() fills both places of %1 with the
        // word, the second fills %2: a download from block 5 with erase names "erase" twice and
        // block 5 once.
        if ((row.needs & NeedsFirstBlock) && inv.from > 1)
            return QStringLiteral("--then %1 takes every block from block 1: if the download began at block %2, "
                                  "the %1 would lose the blocks before it; give no --from with it")
                .arg(word)
                .arg(inv.from);
        // Either form will do: a study already read, as the window hands over, or the name of a
        // file still to be read.
        if ((row.needs & NeedsStudy) && !inv.study && inv.studyFile.isEmpty())
            return QStringLiteral("--then %1 needs --study FILE").arg(word);
    }
    return QString();
}

} // namespace station
