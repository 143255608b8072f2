#include "dump_folder.h"

#include "download_loop.h"
#include "dump_file.h"
#include "dump_inspect.h"

#include "protocol/exchanges.h"
#include "protocol/memory_map.h"

#include <QDir>
#include <QFile>

namespace {

const QString RECORDED_ANEW = QStringLiteral("the logger was erased or has recorded anew since");

// The reasons resumePlan gives name the file first; the plan names it apart.
QString withoutLeadingPath(QString reason, const QString &path)
{
    if (reason.startsWith(path + QStringLiteral(": ")))
        return reason.mid(path.size() + 2);
    if (reason.startsWith(path + QLatin1Char(' ')))
        return reason.mid(path.size() + 1);
    return reason;
}

} // namespace

QString newestDumpFile(const QString &folder, const QString &loggerIdText, int witch_sensor)
{
    const QDir dir(folder);
    QString newest;
    QString newestStamp;
    for (const QString &name : dir.entryList({QStringLiteral("TolmirMotion*.bin")}, QDir::Files, QDir::NoSort)) {
        QString stamp;
        if (isDumpFileNameOf(name, loggerIdText, witch_sensor, &stamp) && stamp > newestStamp) {
            newest = name;
            newestStamp = stamp;
        }
    }
    // A path a person reads: in the platform's own separators.
    return newest.isEmpty() ? QString() : QDir::toNativeSeparators(dir.filePath(newest));
}

RecordingCheck checkRecording(SerialLink &link, const QString &path, int witch_sensor, int first, qint64 wholeBlocks,
                              quint32 loggerBlocks)
{
    RecordingCheck check;
    const SensorRegion *region = sensorRegion(witch_sensor);
    if (!region) {
        check.reason = QStringLiteral("no data region for sensor %1").arg(witch_sensor);
        return check;
    }
    if (wholeBlocks <= 0) {
        check.result = RecordingCheck::Same;
        return check;
    }
    const qint64 firstBlock = qMax(first, 1);
    const qint64 lastBlock = firstBlock + wholeBlocks - 1;
    if (lastBlock > qint64(loggerBlocks)) {
        check.result = RecordingCheck::Differs;
        check.reason = QStringLiteral("the file holds blocks %1 to %2, the logger only %3 (%4)")
                           .arg(firstBlock).arg(lastBlock).arg(loggerBlocks).arg(RECORDED_ANEW);
        return check;
    }

    QFile file(path);
    QByteArray fromFile;
    if (file.open(QIODevice::ReadOnly) && file.seek(DUMP_HEADER_BYTES + (wholeBlocks - 1) * region->block_length_bytes))
        fromFile = file.read(region->block_length_bytes);
    if (fromFile.size() != region->block_length_bytes) {
        check.result = RecordingCheck::Unreadable;
        check.reason = QStringLiteral("its last block could not be read: %1").arg(file.errorString());
        return check;
    }
    QString why;
    const std::optional<QByteArray> fromLogger = fetchBlock(link, *region, lastBlock, &why);
    if (!fromLogger) {
        check.reason = QStringLiteral("block %1 could not be read from the logger to compare: %2").arg(lastBlock).arg(why);
        return check;
    }
    if (*fromLogger != fromFile) {
        check.result = RecordingCheck::Differs;
        check.reason = QStringLiteral("the logger's block %1 differs from the file's last block (%2)").arg(lastBlock).arg(RECORDED_ANEW);
        return check;
    }
    check.result = RecordingCheck::Same;
    return check;
}

FolderPlan planSensorInFolder(SerialLink &link, const QString &folder, const QString &loggerIdText, int witch_sensor,
                              int first)
{
    FolderPlan plan;
    const SensorRegion *region = sensorRegion(witch_sensor);
    if (!region) {
        plan.why = QStringLiteral("no data region for sensor %1").arg(witch_sensor);
        return plan;
    }
    first = qMax(first, 1);
    plan.startBlock = first;
    const std::optional<std::uint32_t> count = exchanges::queryBlockCount(link, region->count_record_id);
    if (link.isBroken()) {
        const QString reason = link.errorText();
        plan.why = reason.isEmpty() ? QStringLiteral("Connection to the logger lost")
                                    : QStringLiteral("Connection to the logger lost: %1").arg(reason);
        return plan;
    }
    if (!count) {
        plan.why = QStringLiteral("No block count from the logger (reply too short)");
        return plan;
    }
    plan.loggerBlocks = *count;
    if (*count == 0) {
        plan.action = FolderPlan::NoBlocks;
        return plan;
    }

    plan.action = FolderPlan::New;
    plan.path = newestDumpFile(folder, loggerIdText, witch_sensor);
    if (plan.path.isEmpty())
        return plan;
    const ResumePlan resume = resumePlan(plan.path, loggerIdText, witch_sensor, first);
    if (!resume.ok) {
        plan.why = withoutLeadingPath(resume.refusal, plan.path);
        return plan;
    }
    const RecordingCheck check = checkRecording(link, plan.path, witch_sensor, first, resume.wholeBlocks, *count);
    if (check.result == RecordingCheck::NotChecked || check.result == RecordingCheck::Unreadable) {
        plan.action = FolderPlan::Failed;
        plan.fileAtFault = check.result == RecordingCheck::Unreadable;
        plan.why = check.reason;
        return plan;
    }
    if (check.result == RecordingCheck::Differs) {
        plan.why = check.reason;
        return plan;
    }
    plan.wholeBlocks = resume.wholeBlocks;
    plan.bytesToCut = resume.bytesToCut;
    plan.startBlock = resume.startBlock;
    // A torn block after all of them still needs its cut: that is a
    // continuation which fetches nothing.
    const bool complete = resume.wholeBlocks >= qint64(*count) - first + 1 && resume.bytesToCut == 0;
    plan.action = complete ? FolderPlan::Complete : FolderPlan::Continue;
    return plan;
}
