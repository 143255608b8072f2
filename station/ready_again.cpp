#include "port_jobs.h"
#include "store_wire.h"

#include "job_common.h"
#include "logging_state.h"
#include "readiness.h"
#include "steps.h"

#include "download/download_loop.h"
#include "download/dump_file.h"
#include "download/dump_inspect.h"
#include "download/file_checksum.h"
#include "download/file_guard.h"
#include "protocol/exchanges.h"
#include "protocol/memory_map.h"
#include "views/info_text.h"
#include "views/overview_logic.h"

#include <QFile>

#include <algorithm>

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

// Blocks read at most past a sensor's count when the one after its last
// counted block is found recorded, to tell how many the count leaves out.
constexpr int MOST_UNCOUNTED_READ = 16;

bool erasedMemory(const QByteArray &block)
{
    return !block.isEmpty() && std::all_of(block.cbegin(), block.cend(), [](char c) { return c == ERASED_MEMORY_BYTE; });
}

// How blocks of a held file compared with the logger's.
struct Comparison {
    enum Result { Same,
                  Differs,
                  LoggerUnread,
                  FileUnread,
                  Stopped };
    Result result = Same;
    qint64 block = 0; // the block that differs or could not be read
    QString why;
};

// Compares blocks `first` to `last` (1-based) of the file `lock` holds,
// read through its handle, with the logger's, one block read each.
Comparison compareBlocks(SerialLink &link, const SensorRegion &region, const FileLock &lock, qint64 first,
                         qint64 last, const std::atomic<bool> *stop)
{
    Comparison c;
    const int bytes = region.block_length_bytes;
    for (qint64 n = first; n <= last; ++n) {
        c.block = n;
        if (stopRequested(stop)) {
            c.result = Comparison::Stopped;
            return c;
        }
        const std::optional<QByteArray> fromFile = lock.readAt(DUMP_HEADER_BYTES + (n - 1) * bytes, bytes, &c.why);
        if (!fromFile || fromFile->size() != bytes) {
            if (fromFile)
                c.why = QStringLiteral("the file ends before it");
            c.result = Comparison::FileUnread;
            return c;
        }
        const std::optional<QByteArray> fromLogger = fetchBlock(link, region, n, &c.why, stop);
        if (!fromLogger) {
            c.result = stopRequested(stop) ? Comparison::Stopped : Comparison::LoggerUnread;
            return c;
        }
        if (*fromLogger != *fromFile) {
            c.result = Comparison::Differs;
            return c;
        }
    }
    c.result = Comparison::Same;
    return c;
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
        return loggingOff() && countsCovered() && filesProven() && filesFlushed() && sameLogger() && countsCoverMemory()
               && countsUnchanged();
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

    // A file this visit did not write whole holds blocks nobody has compared
    // with the logger since they were written: a file left alone as
    // complete (from an earlier visit), or one continued now (its blocks
    // from before this visit). A complete file is read back through the
    // handle its download kept and its checksum compared. A complete file
    // has a checksum only when every byte of it was vouched for when it was
    // written: a file continued in a visit without an erase gets one only
    // when its earlier blocks still matched the checksum kept of the partial
    // file. When the checksum is missing or cannot be read, and for the
    // earlier blocks of a file continued now, every such block is compared
    // with the logger's, and a file so proven gets its checksum; a block that
    // differs, or a checksum that no longer matches, means a new file of
    // every block is made before the erase, and the damaged file is left as
    // it is.
    bool filesProven()
    {
        if (!provenFilesNeeded_)
            return true;
        for (const auto &[sensorNumber, count] : counts_) {
            if (count == 0)
                continue;
            const SensorRegion *region = sensorRegion(sensorNumber);
            const QString name = QLatin1String(region->name);
            const int index = indexOf(name);
            if (index < 0)
                continue;
            const SensorResult &sensor = outcome_.sensors.at(index);
            if (sensor.action == SensorResult::Action::New && sensor.fetched >= sensor.blocks)
                continue; // every block written by this visit
            const auto held = outcome_.heldFiles.find(name);
            if (held == outcome_.heldFiles.end() || !held->second || !held->second->isLocked())
                continue; // the flush's check says so
            const FileLock &lock = *held->second;
            const qint64 earlier = sensor.action == SensorResult::Action::Continued ? sensor.blocks - sensor.fetched
                                                                                    : sensor.blocks;
            if (earlier <= 0)
                continue;
            QString doubt;
            if (sensor.action == SensorResult::Action::Continued) {
                doubt = QStringLiteral("its first %1 blocks are from an earlier visit").arg(earlier);
            } else {
                const ChecksumVerdict sum = checkAgainstChecksum(lock);
                if (sum.result == ChecksumCheck::Matches)
                    continue;
                if (sum.result == ChecksumCheck::Differs) {
                    sink_.message(QStringLiteral("%1: %2 no longer matches its checksum (%3): a new file of all %4 "
                                                 "blocks is made before the erase; the damaged file is left as it is")
                                      .arg(name, sensor.file, sum.why, QString::number(count)));
                    if (!newFile(index, *region, count))
                        return false;
                    continue;
                }
                doubt = sum.result == ChecksumCheck::Missing
                            ? QStringLiteral("no checksum was kept of it")
                            : QStringLiteral("its checksum could not be checked (%1)").arg(sum.why);
            }
            sink_.message(QStringLiteral("%1: %2: %3: its %4 blocks are compared with the logger's before the erase")
                              .arg(name, sensor.file, doubt, QString::number(earlier)));
            const Comparison c = compareBlocks(link_, *region, lock, 1, earlier, stop_);
            switch (c.result) {
            case Comparison::Same: {
                // Every block is now known to be the logger's: the checksum
                // spares a later visit the comparison. Without it the erase
                // still stands on the comparison just made.
                QString why;
                if (!writeChecksumFile(lock, &why))
                    sink_.message(QStringLiteral("%1: %2: cannot write its checksum file %3")
                                      .arg(name, sensor.file, why));
                continue;
            }
            case Comparison::Stopped:
                stopped();
                outcome_.downloaded = false;
                return false;
            case Comparison::LoggerUnread:
                outcome_.downloaded = false;
                return fail(EXIT_LINK, QStringLiteral("not made ready again: %1: block %2 could not be read from the "
                                                      "logger to compare with %3: %4; %5")
                                           .arg(name, QString::number(c.block), sensor.file, c.why, NOTHING_ERASED));
            case Comparison::FileUnread:
            case Comparison::Differs:
                sink_.message(QStringLiteral("%1: block %2 of %3 %4: a new file of all %5 blocks is made before the "
                                             "erase; that file is left as it is")
                                  .arg(name, QString::number(c.block), sensor.file,
                                       c.result == Comparison::Differs ? QStringLiteral("differs from the logger's")
                                                                       : QStringLiteral("could not be read (%1)").arg(c.why),
                                       QString::number(count)));
                if (!newFile(index, *region, count))
                    return false;
                continue;
            }
        }
        return true;
    }

    // The logger on the port is still the one the files are of: a logger
    // swapped in its cradle since would be erased on another's proof.
    bool sameLogger()
    {
        if (!provenFilesNeeded_)
            return true;
        if (stopped())
            return false;
        DeviceSnapshot now;
        const JobOutcome read = readSnapshot(link_, now, quiet_);
        if (read.exitCode != EXIT_OK)
            return fail(read.exitCode, QStringLiteral("not made ready again: the logger could not be read just before "
                                                      "the erase: %1; %2")
                                           .arg(read.failure, NOTHING_ERASED));
        if (!outcome_.snapshot)
            return fail(EXIT_LINK, QStringLiteral("not made ready again: the logger the files are of is not known; %1")
                                       .arg(NOTHING_ERASED));
        const DeviceSnapshot &was = *outcome_.snapshot;
        if (now.qv_device_tl_id != was.qv_device_tl_id
            || now.qv_device_prodution_number != was.qv_device_prodution_number)
            return fail(EXIT_LINK, QStringLiteral("not made ready again: another logger answers on this port now "
                                                  "(ID %1, production number %2; the files are of ID %3, production "
                                                  "number %4); %5")
                                       .arg(now.qv_device_tl_id.value_or(QStringLiteral("-")),
                                            now.qv_device_prodution_number.value_or(QStringLiteral("-")),
                                            was.qv_device_tl_id.value_or(QStringLiteral("-")),
                                            was.qv_device_prodution_number.value_or(QStringLiteral("-")),
                                            NOTHING_ERASED));
        return true;
    }

    // A count that lags the memory would let the erase take blocks no file
    // holds: the block after each sensor's last counted one must read as
    // erased memory, where its region has room for one.
    bool countsCoverMemory()
    {
        if (!provenFilesNeeded_)
            return true;
        for (const auto &[sensorNumber, count] : counts_) {
            const SensorRegion *region = sensorRegion(sensorNumber);
            const qint64 room = region->region_sectors / qMax(region->sectors_per_block, 1);
            qint64 uncounted = 0;
            for (qint64 n = qint64(count) + 1; n <= room && uncounted < MOST_UNCOUNTED_READ; ++n) {
                if (stopped())
                    return false;
                QString why;
                const std::optional<QByteArray> block = fetchBlock(link_, *region, n, &why, stop_);
                if (!block) {
                    if (stopped())
                        return false;
                    return fail(EXIT_LINK, QStringLiteral("not made ready again: %1: the block after the last "
                                                          "counted one could not be read (%2); %3")
                                               .arg(QLatin1String(region->name), why, NOTHING_ERASED));
                }
                if (erasedMemory(*block))
                    break;
                ++uncounted;
            }
            if (uncounted > 0)
                return fail(EXIT_LINK, QStringLiteral("not made ready again: the logger holds more %1 data than it "
                                                      "counts: %2%3 blocks; %4")
                                           .arg(QLatin1String(region->name),
                                                uncounted >= MOST_UNCOUNTED_READ ? QStringLiteral("at least ") : QString(),
                                                QString::number(uncounted), NOTHING_ERASED));
        }
        return true;
    }

    // The counts again, after the files were checked and right before the
    // erase request: nothing recorded meanwhile is erased unseen.
    bool countsUnchanged()
    {
        if (!provenFilesNeeded_)
            return true;
        for (const auto &[sensorNumber, count] : counts_) {
            const SensorRegion *region = sensorRegion(sensorNumber);
            if (stopped())
                return false;
            QString why;
            const std::optional<std::uint32_t> now = exchanges::queryBlockCount(link_, region->count_record_id, &why);
            if (link_.isBroken())
                return fail(EXIT_LINK, linkLost(link_, QStringLiteral("the counts read just before the erase")));
            if (!now)
                return fail(EXIT_LINK, QStringLiteral("not made ready again: no block count of %1 from the logger just "
                                                      "before the erase (%2); %3")
                                           .arg(QLatin1String(region->name), why, NOTHING_ERASED));
            if (*now != count)
                return fail(EXIT_LINK, QStringLiteral("not made ready again: the logger counts %1 blocks of %2 now, %3 "
                                                      "when its files were checked; nothing erased (is it still logging?)")
                                           .arg(QString::number(*now), QLatin1String(region->name), QString::number(count)));
        }
        return true;
    }

    int indexOf(const QString &name) const
    {
        for (int i = 0; i < outcome_.sensors.size(); ++i)
            if (outcome_.sensors.at(i).sensor == name)
                return i;
        return -1;
    }

    // A new file of the sensor's `count` blocks, in place of the one at
    // `index` of the sensors, which is let go and left as it is.
    bool newFile(int index, const SensorRegion &region, quint32 count)
    {
        if (stopped())
            return false;
        const QString name = QLatin1String(region.name);
        DownloadJob job;
        job.sensorNumber = region.sensorNumber;
        job.logger_id = outcome_.snapshot->qv_device_tl_id.value_or(QString());
        job.start_block = 1;
        job.folder = request_.download.folder.isEmpty() ? info::documentsFolder() : request_.download.folder;
        job.file_time_utc = request_.download.nowUtc ? request_.download.nowUtc() : QDateTime::currentDateTimeUtc();
        job.known_count = count;
        QString path;
        QString reason;
        std::shared_ptr<FileLock> lock;
        DownloadProgress progress;
        progress.fileOpened = [&](const QString &p) { path = p; };
        progress.fileLocked = [&](const std::shared_ptr<FileLock> &l) { lock = l; };
        progress.failed = [&](const QString &line) { reason = line; };
        progress.countKnown = observer_.countKnown;
        progress.blockAccepted = observer_.blockAccepted;
        if (observer_.sensorStarted)
            observer_.sensorStarted(region, 1);
        const DownloadOutcome ended = runDownload(
            job, link_, [](const QString &) {}, stop_, progress);
        if (observer_.sensorEnded)
            observer_.sensorEnded();
        // Until the new file is whole, no file shows that the data is safe.
        outcome_.downloaded = false;
        if (ended != DownloadOutcome::Complete) {
            const JobOutcome o = downloadOutcome(ended, path, reason);
            outcome_.interrupted = ended != DownloadOutcome::FileError && ended != DownloadOutcome::CountFailed;
            return fail(qMax(o.exitCode, int(EXIT_LINK)), QStringLiteral("not made ready again: %1: the new file %2 "
                                                                         "did not end well (%3); %4")
                                                              .arg(name, path, o.failure, NOTHING_ERASED));
        }
        outcome_.downloaded = true;
        SensorResult &r = outcome_.sensors[index];
        r.action = SensorResult::Action::New;
        r.file = path;
        r.blocks = inspectDumpFile(path).wholeBlocks;
        r.fetched = r.blocks;
        outcome_.heldFiles[name] = lock;
        if (outcome_.sensors.size() == 1)
            outcome_.file = path;
        sink_.result(path);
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
        // The data in a second place before the one step that cannot be
        // undone: every file the erase rests on confirmed in the store.
        if (step == Step::Erase && request.storeConfirmed) {
            const QStringList files = storeFilesOf(outcome.sensors, outcome.infoFile);
            QStringList left;
            if (!request.storeConfirmed(files, &left)) {
                outcome.waitingForStore = true;
                proof.fail(EXIT_STORE, QLatin1String(NOT_ERASED_WAITING_FOR_STORE));
                return outcome;
            }
        }
        const StepEnd end = row.run(link, quiet, request, stop);
        // What the logger holds after a command whose effect was not read
        // back is unknown: plugged in again it is looked at afresh.
        outcome.stateUnknown = outcome.stateUnknown || end.stateUnknown;
        if (!end.detail.isEmpty())
            outcome.detail += (outcome.detail.isEmpty() ? QString() : QStringLiteral("; ")) + end.detail;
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
