#include "port_jobs.h"

#include "job_common.h"

#include "protocol/exchanges.h"
#include "protocol/memory_map.h"

#include <QDateTime>

namespace station {

JobOutcome readyAgainJob(SerialLink &link, const JobSink &sink, const JobOutcome &download, int from,
                         const ThenSteps &then, const std::atomic<bool> *stop)
{
    JobOutcome outcome = download;
    const auto fail = [&](int code, const QString &why) {
        outcome.exitCode = code;
        outcome.failure = why;
        outcome.failureTold = false;
        return outcome;
    };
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
    for (int sensorNumber = 1; sensorNumber <= SENSOR_COUNT; ++sensorNumber) {
        const SensorRegion *region = sensorRegion(sensorNumber);
        const SensorResult *fetched = nullptr;
        for (const SensorResult &sensor : download.sensors)
            if (sensor.sensor == QLatin1String(region->name))
                fetched = &sensor;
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
        if (!fetched && *count > 0)
            return fail(EXIT_USAGE, QStringLiteral("not made ready again: the logger holds %1 blocks of %2, which this "
                                                   "download did not fetch; nothing erased")
                                        .arg(QString::number(*count), name));
        const qint64 expected = !fetched || fetched->file.isEmpty() ? 0 : fetched->blocks + qMax(from, 1) - 1;
        if (qint64(*count) != expected)
            return fail(EXIT_LINK, QStringLiteral("not made ready again: the logger holds %1 blocks of %2, its file %3; "
                                                  "nothing erased (is it still logging?)")
                                       .arg(QString::number(*count), name, QString::number(expected)));
    }
    const auto step = [&](const JobOutcome &result, const QString &name) {
        if (result.exitCode != EXIT_OK) {
            fail(result.exitCode, name + QStringLiteral(": ") + result.failure);
            return false;
        }
        outcome.stepsDone << name;
        sink.message(QStringLiteral("ready again: %1 done").arg(name));
        return true;
    };
    if (then.erase && !step(eraseJob(link, sink, QStringLiteral("all"), stop), QStringLiteral("erase")))
        return outcome;
    if (then.setClock
        && !step(setTimeJob(link, sink, [] { return QDateTime::currentSecsSinceEpoch(); }, QString(), stop),
                 QStringLiteral("set-time")))
        return outcome;
    if (then.startLogging && !step(loggingJob(link, sink, true, stop, nullptr), QStringLiteral("start")))
        return outcome;
    return outcome;
}

} // namespace station
