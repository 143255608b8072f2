/*
 * Finds out whether one of a sensor's earlier files can take the rest of its data or whether a new
 * file is needed. listDumpFiles runs first and gives the files newest first, and
 * planSensorInFolder relies on that order as it walks them. A candidate must pass resumePlan,
 * which looks at the file alone, then the lock, then checkRecording, which fetches blocks over the
 * link, so the slow step comes last. One LoggerBlocks object serves the whole walk and keeps
 * fetched blocks between files. The first candidate that passes ends the walk, and the plan
 * carries its lock to the caller.
 */
#include "dump_folder.h"

#include "download_loop.h"
#include "dump_file.h"
#include "dump_inspect.h"

#include "protocol/exchanges.h"
#include "protocol/memory_map.h"
#include "protocol/utc_text.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <set>

namespace {

const QString RECORDED_ANEW = QStringLiteral("the logger was erased or has recorded anew since");

// A clock that runs a little apart on another PC sharing the folder is not
// yet "in the future".
constexpr int FUTURE_SLACK_SECONDS = 120;

// The reasons resumePlan gives name the file first; the plan names it apart.
QString withoutLeadingPath(QString reason, const QString &path)
{
    // resumePlan words its refusals as "path: reason" or "path holds ...", so two forms are cut:
    // two characters go after the path here, one in the next test. A reason that does not begin
    // with the path comes back as it is.
    if (reason.startsWith(path + QStringLiteral(": ")))
        return reason.mid(path.size() + 2);
    if (reason.startsWith(path + QLatin1Char(' ')))
        return reason.mid(path.size() + 1);
    return reason;
}

// An empty block would count as uniform, since all_of is true for an empty range and then never
// reaches front(). checkRecording passes only blocks of full length.
bool uniform(const QByteArray &block)
{
    return std::all_of(block.cbegin(), block.cend(), [&](char c) { return c == block.front(); });
}

// The file's blocks to compare after its first and last, spread over it:
// halves, then quarters, then eighths.
QList<qint64> spreadBlocks(qint64 wholeBlocks)
{
    QList<qint64> indices;
    // Seeding the set with the first and last index keeps them out of the result, as the caller
    // compares those itself. The set also drops positions that rounding makes equal: 3 blocks
    // leave only index 1, and 1 or 2 blocks leave nothing.
    std::set<qint64> seen{0, wholeBlocks - 1};
    // The size is tested between rounds only, so the list can grow past MOST_BLOCKS_COMPARED: 100
    // blocks give 50, then 25 and 75, then 12, 37, 62 and 87, seven in all. The caller keeps the
    // exact limit.
    for (qint64 parts = 2; parts <= 64 && indices.size() < MOST_BLOCKS_COMPARED; parts *= 2)
        for (qint64 k = 1; k < parts; k += 2) {
            const qint64 index = wholeBlocks * k / parts;
            if (seen.insert(index).second)
                indices << index;
        }
    return indices;
}

QString stampText(const QString &stamp)
{
    // yyyyMMddHHmmss as "yyyy-MM-dd HH:mm:ss UTC".
    return QStringLiteral("%1-%2-%3 %4:%5:%6 UTC")
        .arg(stamp.mid(0, 4), stamp.mid(4, 2), stamp.mid(6, 2), stamp.mid(8, 2), stamp.mid(10, 2), stamp.mid(12, 2));
}

} // namespace

QList<DumpFileEntry> listDumpFiles(const QString &folder, const QString &loggerIdText)
{
    QList<DumpFileEntry> files;
    const QDir dir(folder);
    // The wildcard is a coarse filter that accepts anything between the underscore and the ending.
    // isDumpFileNameOf decides below and fills in the stamp.
    const QStringList names = dir.entryList({QStringLiteral("TolmirMotion") + loggerIdText + QStringLiteral("_*.bin")},
                                            QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::NoSort);
    for (const QString &name : names)
        for (int sensor = 1; sensor <= 5; ++sensor) {
            DumpFileEntry entry;
            if (isDumpFileNameOf(name, loggerIdText, sensor, &entry.stamp)) {
                entry.path = QDir::toNativeSeparators(dir.filePath(name));
                entry.sensorNumber = sensor;
                files << entry;
                break;
            }
        }
    // Equal stamps fall back to the path, so the order does not depend on how the file system
    // lists the names. Callers take the first entry of a sensor as its newest.
    std::sort(files.begin(), files.end(), [](const DumpFileEntry &a, const DumpFileEntry &b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.path < b.path;
    });
    return files;
}

std::optional<QByteArray> LoggerBlocks::block(qint64 number, QString *why, bool keep)
{
    const auto kept = m_blocks.find(number);
    if (kept != m_blocks.end())
        return kept->second;
    std::optional<QByteArray> fetched = fetchBlock(m_link, m_region, number, why, m_stop);
    // A failed fetch is not stored, so a later call for the same block asks the logger again.
    if (fetched && keep)
        m_blocks.emplace(number, *fetched);
    return fetched;
}

// Works in up to three stages: the first and last block, then a sample if either was uniform, then
// the whole file if nothing compared so far had varied content. The compare lambda sets result and
// reason before it returns false, so each stage can simply return check. Same is set at the end,
// or at once for a file without whole blocks.
RecordingCheck checkRecording(LoggerBlocks &logger, const QString &path, int first, qint64 wholeBlocks,
                              quint32 loggerBlocks)
{
    RecordingCheck check;
    if (wholeBlocks <= 0) {
        check.result = RecordingCheck::Same;
        return check;
    }
    const int blockBytes = logger.region().block_length_bytes;
    const qint64 firstBlock = qMax(first, 1);
    const qint64 lastBlock = firstBlock + wholeBlocks - 1;
    // The count alone can settle the matter without a fetch: 10 blocks begun at block 5 end at 5 +
    // 10 - 1 = 14, so a logger that holds 13 no longer has them all.
    if (lastBlock > qint64(loggerBlocks)) {
        check.result = RecordingCheck::Differs;
        check.reason = QStringLiteral("the file holds blocks %1 to %2, the logger only %3 (%4)")
                           .arg(QString::number(firstBlock), QString::number(lastBlock), QString::number(loggerBlocks),
                                RECORDED_ANEW);
        return check;
    }

    QFile file(path);
    // A failed open is not reported here. The first comparison then has no bytes, finds the wrong
    // length and gives Unreadable with the file's own error text.
    const bool opened = file.open(QIODevice::ReadOnly);
    // Compares the file's block `index` (0-based) with the logger's; true when
    // equal, and then `lastUniform` says whether it holds one byte value only.
    bool lastUniform = false;
    bool keep = true;
    const auto compare = [&](qint64 index) -> bool {
        if (logger.stopped()) {
            check.result = RecordingCheck::Stopped;
            check.reason = QStringLiteral("stopped by the user while the file was compared with the logger");
            return false;
        }
        QByteArray fromFile;
        // The index counts from the file's first block, the logger's number from firstBlock: with
        // first 5, index 2 lies two blocks after the header and is compared with the logger's
        // block 7. The file is read before the logger, so an unreadable block costs no fetch.
        if (opened && file.seek(DUMP_HEADER_BYTES + index * blockBytes))
            fromFile = file.read(blockBytes);
        if (fromFile.size() != blockBytes) {
            check.result = RecordingCheck::Unreadable;
            check.reason = QStringLiteral("its block %1 could not be read: %2")
                               .arg(QString::number(index + 1), file.errorString());
            return false;
        }
        const qint64 number = firstBlock + index;
        QString why;
        const std::optional<QByteArray> fromLogger = logger.block(number, &why, keep);
        if (!fromLogger) {
            // A stop can also come during the fetch, which then fails. Without this second look it
            // would be reported as a block the logger could not give.
            if (logger.stopped()) {
                check.result = RecordingCheck::Stopped;
                check.reason = QStringLiteral("stopped by the user while the file was compared with the logger");
                return false;
            }
            check.result = RecordingCheck::NotChecked;
            check.reason = QStringLiteral("block %1 could not be read from the logger to compare: %2")
                               .arg(QString::number(number), why);
            return false;
        }
        if (*fromLogger != fromFile) {
            check.result = RecordingCheck::Differs;
            const QString which = index == 0                 ? QStringLiteral("first block")
                                  : index == wholeBlocks - 1 ? QStringLiteral("last block")
                                                             : QStringLiteral("block %1").arg(index + 1);
            // A file begun at another block than this download's is told
            // from a new recording by nothing in it: both readings are named.
            const QString cause = index == 0 && first > 1
                                      ? QStringLiteral("the file was begun at another block than %1, or %2").arg(QString::number(first), RECORDED_ANEW)
                                      : RECORDED_ANEW;
            check.reason = QStringLiteral("the logger's block %1 differs from the file's %2 (%3)")
                               .arg(QString::number(number), which, cause);
            return false;
        }
        lastUniform = uniform(fromFile);
        ++check.blocksCompared;
        return true;
    };

    if (!compare(0))
        return check;
    // The two flags part ways when only one end of the file is uniform: needMore then asks for
    // samples, but informative is already true, so the full comparison is skipped even if the
    // samples are uniform too.
    bool needMore = lastUniform;
    // Whether a block with something of its own in it was among those compared.
    bool informative = !lastUniform;
    std::set<qint64> compared{0};
    if (wholeBlocks > 1) {
        if (!compare(wholeBlocks - 1))
            return check;
        needMore = needMore || lastUniform;
        informative = informative || !lastUniform;
        compared.insert(wholeBlocks - 1);
    }
    if (needMore) {
        // Only a block with something of its own in it tells two recordings apart.
        for (const qint64 index : spreadBlocks(wholeBlocks)) {
            // The set already holds the first and last block, so with a limit of 6 at most 4
            // samples are taken.
            if (int(compared.size()) >= MOST_BLOCKS_COMPARED)
                break;
            if (!compare(index))
                return check;
            compared.insert(index);
            if (!lastUniform) {
                informative = true;
                break;
            }
        }
    }
    if (!informative) {
        // Uniform blocks alike say nothing: only all of them alike do. They
        // are not kept, so a long blank file costs no memory.
        keep = false;
        // Blocks compared earlier are skipped. One mismatch, failed read or stop ends the pass
        // with the result compare has set.
        for (qint64 index = 0; index < wholeBlocks; ++index)
            if (!compared.count(index) && !compare(index))
                return check;
        check.everyBlock = true;
    }
    check.result = RecordingCheck::Same;
    return check;
}

// The action starts as Failed, so the early returns for a missing region, a lost link or an
// unknown count only have to set why. Once there are blocks to fetch it becomes New, and a file in
// the loop has to earn Continue or Complete. In the loop, "continue" goes on to an older file,
// while "break" ends the search and leaves New.
FolderPlan planSensorInFolder(SerialLink &link, const QList<DumpFileEntry> &files, const QString &loggerIdText,
                              int sensorNumber, int first, const QDateTime &nowUtc, const std::atomic<bool> *stop)
{
    FolderPlan plan;
    const SensorRegion *region = sensorRegion(sensorNumber);
    if (!region) {
        plan.why = QStringLiteral("no data region for sensor %1").arg(sensorNumber);
        return plan;
    }
    first = qMax(first, 1);
    plan.startBlock = first;
    QString countProblem;
    const std::optional<std::uint32_t> count = exchanges::queryBlockCount(link, region->count_record_id, &countProblem);
    // Tested before the count, so that a lost connection is named as such and not as a missing
    // count.
    if (link.isBroken()) {
        const QString reason = link.errorText();
        plan.why = reason.isEmpty() ? QStringLiteral("Connection to the logger lost")
                                    : QStringLiteral("Connection to the logger lost: %1").arg(reason);
        return plan;
    }
    if (!count) {
        plan.why = QStringLiteral("No block count from the logger (%1)").arg(countProblem);
        return plan;
    }
    plan.loggerBlocks = *count;
    if (*count == 0) {
        plan.action = FolderPlan::NoBlocks;
        return plan;
    }

    plan.action = FolderPlan::New;
    // Stamps are compared as text, so the limit is put in the same form. A file stamped 90 seconds
    // after nowUtc gets no note, one stamped 200 seconds after it does.
    const QString future = utc::stamp(nowUtc.addSecs(FUTURE_SLACK_SECONDS));
    LoggerBlocks logger(link, *region, stop);
    // The first file looked at and why it is not taken: what the new file's line names.
    const auto passOver = [&](const QString &path, const QString &why) {
        // Only the first refusal is kept. As the files come newest first, the plan names the
        // newest one passed over.
        if (plan.why.isEmpty()) {
            plan.path = path;
            plan.why = why;
        }
    };
    for (const DumpFileEntry &entry : files) {
        if (entry.sensorNumber != sensorNumber)
            continue;
        if (!future.isEmpty() && entry.stamp > future)
            plan.notes << QStringLiteral("%1 is stamped %2, in the future: the PC's clock was ahead when it was made; "
                                         "it is looked at as any other file, not as the newest")
                              .arg(entry.path, stampText(entry.stamp));
        const ResumePlan resume = resumePlan(entry.path, loggerIdText, sensorNumber, first);
        if (!resume.ok) {
            passOver(entry.path, withoutLeadingPath(resume.refusal, entry.path));
            continue;
        }
        // Each candidate gets its own lock object. It goes away with the pointer when the file is
        // passed over, and only the chosen file's lock is moved into the plan.
        auto lock = std::make_shared<FileLock>();
        const FileLock::Result locked = lock->lock(entry.path);
        if (locked == FileLock::Result::HeldElsewhere) {
            // Another download is continuing it: this one must not write there.
            passOver(entry.path, QStringLiteral("another download is writing it"));
            break;
        }
        if (locked == FileLock::Result::Failed) {
            passOver(entry.path, QStringLiteral("it cannot be opened: ") + lock->errorText());
            break;
        }
        const RecordingCheck check = checkRecording(logger, entry.path, first, resume.wholeBlocks, *count);
        if (check.result == RecordingCheck::NotChecked || check.result == RecordingCheck::Unreadable
            || check.result == RecordingCheck::Stopped) {
            // The comparison gave no answer, so there is no ground for continuing this file or for
            // starting a new one, and older files are not tried either.
            plan.action = FolderPlan::Failed;
            plan.fileAtFault = check.result == RecordingCheck::Unreadable;
            plan.stopped = check.result == RecordingCheck::Stopped;
            plan.path = entry.path;
            plan.why = check.reason;
            return plan;
        }
        if (check.result == RecordingCheck::Differs) {
            passOver(entry.path, check.reason);
            continue;
        }
        // A torn block after all of them still needs its cut: that is a
        // continuation which fetches nothing.
        const bool complete = resume.wholeBlocks >= qint64(*count) - first + 1 && resume.bytesToCut == 0;
        // Write access matters only for a file that will be changed; a complete one may be
        // read-only.
        if (!complete && !lock->writable()) {
            passOver(entry.path, QStringLiteral("it cannot be opened for writing"));
            break;
        }
        plan.action = complete ? FolderPlan::Complete : FolderPlan::Continue;
        plan.path = entry.path;
        // why may still hold the refusal of a newer file, which does not explain this plan.
        plan.why.clear();
        plan.wholeBlocks = resume.wholeBlocks;
        plan.bytesToCut = resume.bytesToCut;
        plan.sizeAfterCut = DUMP_HEADER_BYTES + resume.wholeBlocks * region->block_length_bytes;
        plan.startBlock = resume.startBlock;
        if (check.everyBlock)
            plan.notes << QStringLiteral("%1: every block compared holds one byte value throughout, which tells no "
                                         "recording apart; all %2 of its blocks were compared with the logger's and equal them")
                              .arg(entry.path, QString::number(resume.wholeBlocks));
        plan.lock = std::move(lock);
        return plan;
    }
    return plan;
}
