#include "port_jobs.h"

#include "job_common.h"
#include "logging_state.h"
#include "readiness.h"
#include "steps.h"

#include "download/download_loop.h"
#include "download/dump_file.h"
#include "download/dump_inspect.h"
#include "download/file_guard.h"
#include "protocol/exchanges.h"
#include "protocol/memory_map.h"
#include "views/overview_logic.h"

#include <QFile>

namespace station {
namespace {

const QString NOTHING_ERASED = QStringLiteral("nothing erased");

// A sensor's result in `sensors`, or nullptr.
const SensorResult *resultOf(const QList<SensorResult> &sensors, const QString &name)
{
    for (const SensorResult &sensor : sensors)
        if (sensor.sensor == name)
            return &sensor;
    return nullptr;
}

// The second download, after logging was switched off, told as one with the
// first: what each sensor's file holds now and all it was given.
QList<SensorResult> joined(const QList<SensorResult> &first, const QList<SensorResult> &again)
{
    QList<SensorResult> sensors = again;
    for (SensorResult &sensor : sensors) {
        const SensorResult *before = resultOf(first, sensor.sensor);
        if (!before || before->file != sensor.file)
            continue;
        sensor.fetched += before->fetched;
        if (sensor.action == SensorResult::Action::Complete)
            sensor.action = before->action;
    }
    return sensors;
}

// Why the sensor's file cannot be relied on for an erase of the logger's
// `loggerBlocks` blocks of `region` (of which the file holds all), or empty
// when it can: it is still the file that was written, at its path, a whole
// dump of this logger and sensor with every block, its last block the
// logger's (fetched again), and it is flushed to the disk through the handle
// that wrote it. A flush that fails cuts the file back to what is known to be
// on the disk. `*code` is the exit status of a failure.
QString fileProblem(SerialLink &link, const SensorRegion &region, const SensorResult &sensor, FileLock *lock,
                    const QString &loggerId, quint32 loggerBlocks, const std::atomic<bool> *stop, int *code)
{
    *code = EXIT_FILE;
    const QString name = QLatin1String(region.name);
    if (!lock || !lock->isLocked())
        return QStringLiteral("%1: the file %2 has not been held since its download").arg(name, sensor.file);
    if (!lock->stillAtPath())
        return QStringLiteral("%1: %2 is no longer the file that was written (moved, deleted or replaced since)")
            .arg(name, sensor.file);
    const DumpFileInfo info = inspectDumpFile(sensor.file);
    quint32 id = 0;
    if (info.verdict != DumpVerdict::Ok || !parseLoggerId(loggerId, &id) || info.loggerId != id
        || info.region != &region)
        return QStringLiteral("%1: %2 is no longer a whole dump of this logger's %1: %3")
            .arg(name, sensor.file, dumpVerdictText(info));
    if (info.wholeBlocks != qint64(loggerBlocks))
        return QStringLiteral("%1: %2 holds %3 blocks, the logger %4")
            .arg(name, sensor.file, QString::number(info.wholeBlocks), QString::number(loggerBlocks));
    if (loggerBlocks > 0) {
        QFile file(sensor.file);
        QByteArray last;
        if (file.open(QIODevice::ReadOnly)
            && file.seek(DUMP_HEADER_BYTES + (qint64(loggerBlocks) - 1) * region.block_length_bytes))
            last = file.read(region.block_length_bytes);
        if (last.size() != region.block_length_bytes)
            return QStringLiteral("%1: the last block of %2 could not be read: %3").arg(name, sensor.file, file.errorString());
        QString why;
        const std::optional<QByteArray> fromLogger = fetchBlock(link, region, loggerBlocks, &why, stop);
        if (!fromLogger) {
            *code = stopRequested(stop) ? EXIT_USAGE : EXIT_LINK;
            return QStringLiteral("%1: the logger's last block could not be read to compare: %2").arg(name, why);
        }
        if (*fromLogger != last)
            return QStringLiteral("%1: the last block of %2 is not the logger's last block").arg(name, sensor.file);
    }
    QString why;
    if (!lock->flush(&why)) {
        // What was written after the last flush that succeeded may not be on
        // the disk: the file keeps only what is, so it never claims blocks it
        // may lose. The logger still holds them all.
        const qint64 durable = lock->durableSize();
        const qint64 blocks = qMax<qint64>(durable - DUMP_HEADER_BYTES, 0) / region.block_length_bytes;
        const qint64 keep = qMin(durable, DUMP_HEADER_BYTES + blocks * region.block_length_bytes);
        QString cutWhy;
        const QString cut = lock->cutTo(keep, &cutWhy)
            ? QStringLiteral("cut back to the %1 blocks known to be on the disk").arg(blocks)
            : QStringLiteral("it could not be cut back to the %1 blocks known to be on the disk either: %2").arg(blocks).arg(cutWhy);
        return QStringLiteral("%1: %2 could not be flushed to the disk: %3; %4").arg(name, sensor.file, why, cut);
    }
    return QString();
}

// Whether any step asked needs `need`.
bool anyNeeds(const ThenSteps &then, unsigned need)
{
    for (const Step step : then.steps())
        if (stepRow(step).needs & need)
            return true;
    return false;
}

// What the steps rest on, proven on `outcome` (a download that ended well):
// false, with the outcome failed, when it is not.
class Proof {
public:
    Proof(SerialLink &link, const JobSink &sink, const JobSink &quiet, JobOutcome &outcome,
          const ReadyAgainRequest &request, const std::atomic<bool> *stop, const DownloadObserver &observer)
        : link_(link), sink_(sink), quiet_(quiet), outcome_(outcome), request_(request), stop_(stop),
          observer_(observer), provenFilesNeeded_(anyNeeds(request.then, NeedsProvenFiles))
    {
    }

    bool run()
    {
        const int from = request_.download.from;
        // An erase takes every sensor's data from the block count's start:
        // the files must hold all of it.
        if (anyNeeds(request_.then, NeedsFirstBlock) && from > 1)
            return fail(EXIT_USAGE, QStringLiteral("not made ready again: the download began at block %1, so an erase "
                                                   "would lose the blocks before it; nothing erased")
                                        .arg(from));
        return loggingOff() && countsCovered() && filesFlushed();
    }

    // The outcome failed with `why`; false.
    bool fail(int code, const QString &why)
    {
        outcome_.exitCode = code;
        outcome_.failure = why;
        outcome_.failureTold = false;
        if (outcome_.downloaded)
            outcome_.stepFailure = why;
        return false;
    }

private:
    // A stop asked: the outcome failed with it; true.
    bool stopped()
    {
        if (!stopRequested(stop_))
            return false;
        fail(EXIT_USAGE, QStringLiteral("stopped before making the logger ready again, nothing more sent"));
        return true;
    }

    // A logger still logging records on while it is looked at: it is
    // switched off first, and what it recorded until then is downloaded too.
    bool loggingOff()
    {
        if (!provenFilesNeeded_)
            return true;
        if (stopped())
            return false;
        DeviceSnapshot state;
        const JobOutcome read = readSnapshot(link_, state, quiet_);
        if (read.exitCode != EXIT_OK)
            return fail(read.exitCode, QStringLiteral("not made ready again: the logger's state could not be read: %1; %2")
                                           .arg(read.failure, NOTHING_ERASED));
        if (loggingNow(state) == std::optional<bool>(false))
            return true;
        const StepRow &off = stepRow(Step::StopLogging);
        const JobOutcome switched = loggingJob(link_, quiet_, false, stop_, &state);
        if (switched.exitCode != EXIT_OK)
            return fail(switched.exitCode,
                        QStringLiteral("%1; %2").arg(stepNotDoneLine(Step::StopLogging, switched.failure), NOTHING_ERASED));
        outcome_.stepsDone << QLatin1String(off.word);
        sink_.message(QString::fromUtf8(off.consoleDone));
        // The files are let go so that the download takes them up again.
        const QList<SensorResult> first = outcome_.sensors;
        outcome_.heldFiles.clear();
        JobOutcome again = downloadJob(link_, quiet_, request_.download, stop_, observer_, &state);
        outcome_.sensors = joined(first, again.sensors);
        outcome_.heldFiles = std::move(again.heldFiles);
        outcome_.file = again.file;
        if (again.exitCode != EXIT_OK || again.interrupted) {
            outcome_.interrupted = again.interrupted;
            return fail(qMax(again.exitCode, int(EXIT_LINK)),
                        QStringLiteral("not made ready again: the download after logging was switched off did not "
                                       "end well (%1); %2")
                            .arg(again.failure, NOTHING_ERASED));
        }
        return true;
    }

    // The files were compared with the logger and flushed; the logger must
    // also hold no block they lack, or an erase would lose it (a sensor this
    // download did not fetch, one still recording).
    bool countsCovered()
    {
        const int from = request_.download.from;
        for (int sensorNumber = 1; sensorNumber <= SENSOR_COUNT; ++sensorNumber) {
            const SensorRegion *region = sensorRegion(sensorNumber);
            const QString name = QLatin1String(region->name);
            const SensorResult *fetched = resultOf(outcome_.sensors, name);
            if (!fetched && !provenFilesNeeded_)
                continue;
            if (stopped())
                return false;
            QString why;
            const std::optional<std::uint32_t> count = exchanges::queryBlockCount(link_, region->count_record_id, &why);
            if (link_.isBroken())
                return fail(EXIT_LINK, linkLost(link_, QStringLiteral("the check before making the logger ready again")));
            if (!count)
                return fail(EXIT_LINK, QStringLiteral("not made ready again: no block count of %1 from the logger (%2); %3")
                                           .arg(name, why, NOTHING_ERASED));
            if (!fetched && *count > 0)
                return fail(EXIT_USAGE, QStringLiteral("not made ready again: the logger holds %1 blocks of %2, which this "
                                                       "download did not fetch; nothing erased")
                                            .arg(QString::number(*count), name));
            const qint64 expected = !fetched || fetched->file.isEmpty() ? 0 : fetched->blocks + qMax(from, 1) - 1;
            if (qint64(*count) != expected)
                return fail(EXIT_LINK, QStringLiteral("not made ready again: the logger holds %1 blocks of %2, its file %3; "
                                                      "nothing erased (is it still logging?)")
                                           .arg(QString::number(*count), name, QString::number(expected)));
            counts_[sensorNumber] = *count;
        }
        return true;
    }

    // Minutes may have passed since the download: each file is looked at
    // again, and flushed, just before the one step that cannot be undone.
    bool filesFlushed()
    {
        if (!provenFilesNeeded_)
            return true;
        const QString loggerId = outcome_.snapshot && outcome_.snapshot->qv_device_tl_id
            ? *outcome_.snapshot->qv_device_tl_id
            : QString();
        for (const auto &[sensorNumber, count] : counts_) {
            if (count == 0)
                continue;
            const SensorRegion *region = sensorRegion(sensorNumber);
            const QString name = QLatin1String(region->name);
            const SensorResult *sensor = resultOf(outcome_.sensors, name);
            const auto held = outcome_.heldFiles.find(name);
            int code = EXIT_FILE;
            const QString problem = fileProblem(link_, *region, *sensor,
                                                held == outcome_.heldFiles.end() ? nullptr : held->second.get(),
                                                loggerId, count, stop_, &code);
            if (!problem.isEmpty()) {
                fail(code, QStringLiteral("not made ready again: %1; %2").arg(problem, NOTHING_ERASED));
                // The file no longer shows that the logger's data is safe in it.
                outcome_.downloaded = code != EXIT_FILE;
                return false;
            }
        }
        return true;
    }

    SerialLink &link_;
    const JobSink &sink_;
    const JobSink &quiet_;
    JobOutcome &outcome_;
    const ReadyAgainRequest &request_;
    const std::atomic<bool> *stop_;
    const DownloadObserver &observer_;
    const bool provenFilesNeeded_;
    std::map<int, quint32> counts_;
};

} // namespace

JobOutcome readyAgainJob(SerialLink &link, const JobSink &sink, JobOutcome download, const ReadyAgainRequest &request,
                         const std::atomic<bool> *stop, const DownloadObserver &observer)
{
    JobOutcome outcome = std::move(download);
    // Reads during the steps name the same logger again: not news to the front end.
    JobSink quiet = sink;
    quiet.loggerId = nullptr;
    Proof proof(link, sink, quiet, outcome, request, stop, observer);
    outcome.downloaded = outcome.exitCode == EXIT_OK && !outcome.interrupted;
    if (!outcome.downloaded) {
        proof.fail(qMax(outcome.exitCode, int(EXIT_LINK)),
                   QStringLiteral("not made ready again: the download did not end well"));
        return outcome;
    }
    // A logger that may not go out for the study is left as it came in.
    if (!readinessBeforeSteps(outcome, request))
        return outcome;
    if (!proof.run())
        return outcome;
    for (const Step step : request.then.steps()) {
        const StepRow &row = stepRow(step);
        if (!row.run)
            continue;
        const StepEnd end = row.run(link, quiet, request, stop);
        // The read-back decides: a study's settings or clock not taken is a logger NOT ready.
        const QString notDone = readinessAfterStep(outcome, step, end, request);
        if (!end.done()) {
            proof.fail(end.exitCode, notDone);
            return outcome;
        }
        outcome.stepsDone << QLatin1String(row.word);
        sink.message(QString::fromUtf8(row.consoleDone));
    }
    return outcome;
}

} // namespace station
