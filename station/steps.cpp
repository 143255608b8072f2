#include "steps.h"

#include "port_jobs.h"

#include <QDateTime>

#include <iterator>

namespace station {
namespace {

StepEnd ended(const JobOutcome &job) { return StepEnd{job.exitCode, job.failure, job.stateUnknown, job.detail}; }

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
    // Without settings the job would only read them: nothing configured.
    if (!request.settings.any())
        return StepEnd{EXIT_USAGE, QStringLiteral("no settings to write (a study names them); nothing sent")};
    return ended(configJob(link, sink, request.settings, stop));
}

StepEnd setClock(SerialLink &link, const JobSink &sink, const ReadyAgainRequest &request,
                 const std::atomic<bool> *stop)
{
    const std::function<qint64()> now =
        request.nowUnixSeconds ? request.nowUnixSeconds : [] { return QDateTime::currentSecsSinceEpoch(); };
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
    // No help and no check box yet: the study it needs cannot be given.
    {Step::Configure,
     "configure", true, nullptr,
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

const StepRow &stepRow(Step step)
{
    for (const StepRow &row : STEPS)
        if (row.step == step)
            return row;
    Q_UNREACHABLE();
    return STEPS[0];
}

const StepRow *stepByWord(const QString &word)
{
    for (const StepRow &row : STEPS)
        if (word == QLatin1String(row.word))
            return &row;
    return nullptr;
}

QStringList offeredStepWords()
{
    QStringList words;
    for (const StepRow &row : STEPS)
        if (row.askable && row.help)
            words << QLatin1String(row.word);
    return words;
}

QString stepNotDoneLine(Step step, const QString &why)
{
    return QString::fromUtf8(stepRow(step).consoleNotDone).arg(why);
}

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
        if (!row.askable || !row.run)
            return QStringLiteral("--then: \"%1\" is not a step to ask for").arg(word);
        if ((row.needs & NeedsFirstBlock) && inv.from > 1)
            return QStringLiteral("--then %1 takes every block from block 1: if the download began at block %2, "
                                  "the %1 would lose the blocks before it; give no --from with it")
                .arg(word)
                .arg(inv.from);
        if ((row.needs & NeedsStudy) && !inv.study)
            return QStringLiteral("--then %1 needs --study FILE").arg(word);
    }
    return QString();
}

} // namespace station
