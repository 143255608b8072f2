/*
 * Works out what a visit came to from the facts recorded in it, and leaves the visit unchanged.
 * classify() depends on the order of its tests: an unknown state outranks a stop, a stop outranks
 * an interruption, and firstMissingStep() then tells whether a complete download was also followed
 * by all its steps.
 */
#include "visit.h"

#include "port_jobs.h"

namespace station {

QString firstMissingStep(const Visit &v)
{
    for (const QString &step : v.stepsAsked) {
        if (v.stepsDone.contains(step))
            continue;
        // Asked for stop, erase and start with none done, this names the erase, as the loss that
        // matters to the person.
        if (step == QLatin1String("stop") && v.stepsAsked.contains(QLatin1String("erase")))
            return QStringLiteral("erase");
        return step;
    }
    return QString();
}

QString unknownWhy(const Visit &v)
{
    QString why = v.stepFailure.isEmpty() ? v.failure : v.stepFailure;
    const QString tail = QStringLiteral(": ") + QLatin1String(UNKNOWN_PLUG_IN_AGAIN);
    // The ending goes because the caller says it itself: "erase: unknown: plug it in again" leaves
    // "erase".
    if (why.endsWith(tail))
        why.chop(tail.size());
    return why;
}

Outcome classify(const Visit &v)
{
    Outcome base = Outcome::Done;
    // Before a stop: the logger may or may not hold its data, whatever ended the work.
    if (v.exitCode != EXIT_OK && v.stateUnknown)
        return Outcome::Unknown;
    if (v.exitCode != EXIT_OK) {
        if (v.stoppedByUser || v.failure == QLatin1String(STOPPED_NOTHING_SENT))
            return Outcome::Stopped;
        // Plugged in again it continues, the steps included.
        if (v.interrupted)
            return Outcome::Interrupted;
        base = Outcome::Failed;
    }
    // Applies to exit status 0 as well as to a failure: a complete download with a step missing is
    // neither Done nor Failed.
    if (v.downloaded && (!firstMissingStep(v).isEmpty() || !v.stepFailure.isEmpty()))
        return Outcome::DownloadedNotReady;
    return base;
}

QList<SensorResult> recordedSensors(const Visit &v)
{
    QList<SensorResult> sensors;
    for (const SensorResult &r : v.sensors)
        if (r.action != SensorResult::Action::Skipped)
            sensors << r;
    return sensors;
}

} // namespace station
