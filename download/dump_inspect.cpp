/*
 * Judges a dump file by its size and header alone and builds two decisions on that.
 * inspectDumpFile sorts a file into one verdict, and both cutPartialBlock and resumePlan call it
 * afresh instead of taking an earlier result, so they act on the file as it is at that moment.
 * Both go on only with Ok or PartialBlock, the two verdicts that guarantee a full header and a
 * known region. resumePlan only reports the bytes to cut; the cutting is left to cutPartialBlock.
 */
#include "dump_inspect.h"

#include "dump_file.h"

#include <QFile>
#include <QFileInfo>

// The verdict starts as Unreadable, so the early returns only fill in reason. The tests run from
// the outside in, and each later one relies on those before it: the division by the block length
// needs a region, which needs a parsed header.
DumpFileInfo inspectDumpFile(const QString &path)
{
    DumpFileInfo info;
    info.path = path;
    // Opening a serial device or a pipe may wait for the other side; only a
    // plain file is opened at all.
    const QFileInfo fileInfo(path);
    // A path that does not exist passes this test on purpose of the next step: open() fails on it
    // and supplies the system's reason.
    if (fileInfo.exists() && !fileInfo.isFile()) {
        info.reason = fileInfo.isDir() ? QStringLiteral("is a folder") : QStringLiteral("not a regular file");
        return info;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        info.reason = file.errorString();
        return info;
    }
    info.size = file.size();
    info.header = file.read(DUMP_HEADER_BYTES);
    // A read error, or a size that is not the file's (a directory, a device):
    // nothing said about the blocks could be trusted.
    if (file.error() != QFileDevice::NoError || info.header.size() != qMin<qint64>(info.size, DUMP_HEADER_BYTES)) {
        info.reason = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("size and contents disagree");
        return info;
    }
    if (info.size == 0) {
        info.verdict = DumpVerdict::Empty;
        return info;
    }
    info.logDump = parseDumpHeader(info.header, &info.loggerId, &info.sensorByte);
    if (!info.logDump) {
        // A file cut inside the magic itself is not told apart from any other file.
        info.verdict = DumpVerdict::NotLogDump;
        return info;
    }
    info.region = sensorRegionByMask(info.sensorByte);
    // Tested before the region, so a header cut short is reported as such even when its sensor
    // byte names no sensor.
    if (info.size < DUMP_HEADER_BYTES) {
        info.verdict = DumpVerdict::ShortHeader;
        return info;
    }
    if (!info.region) {
        info.verdict = DumpVerdict::UnknownSensor;
        return info;
    }
    // With a block length of 1000, for example, 2300 bytes after the header make 2 whole blocks
    // and 300 trailing bytes. A file with a header and nothing else is Ok with 0 blocks.
    const qint64 data = info.size - DUMP_HEADER_BYTES;
    info.wholeBlocks = data / info.region->block_length_bytes;
    info.trailingBytes = data % info.region->block_length_bytes;
    info.verdict = info.trailingBytes ? DumpVerdict::PartialBlock : DumpVerdict::Ok;
    return info;
}

QString dumpVerdictText(const DumpFileInfo &info)
{
    switch (info.verdict) {
    case DumpVerdict::Ok:
        return QStringLiteral("ok");
    case DumpVerdict::Unreadable:
        return QStringLiteral("unreadable: ") + info.reason;
    case DumpVerdict::Empty:
        return QStringLiteral("empty file");
    case DumpVerdict::NotLogDump:
        return QStringLiteral("not a log dump");
    case DumpVerdict::ShortHeader:
        return QStringLiteral("header cut short (%1 of %2 bytes)").arg(info.size).arg(DUMP_HEADER_BYTES);
    case DumpVerdict::UnknownSensor:
        return QStringLiteral("unknown sensor byte 0x%1").arg(info.sensorByte, 2, 16, QLatin1Char('0'));
    case DumpVerdict::PartialBlock:
        return QStringLiteral("partial block at the end (%1 bytes)").arg(info.trailingBytes);
    }
    // The switch has no default, so a compiler that checks enum switches can point out a verdict
    // without a text. This line is reached only by a value outside the enum.
    return QString();
}

PartialBlockCut cutPartialBlock(const QString &path)
{
    PartialBlockCut cut;
    const DumpFileInfo info = inspectDumpFile(path);
    if (info.verdict != DumpVerdict::Ok && info.verdict != DumpVerdict::PartialBlock) {
        cut.errorText = path + QStringLiteral(": ") + dumpVerdictText(info);
        return cut;
    }
    if (info.trailingBytes > 0) {
        QFile file(path);
        // The file is resized by name without being opened. Taking off the trailing bytes leaves
        // the header and the whole blocks untouched.
        if (!file.resize(info.size - info.trailingBytes)) {
            cut.errorText = path + QStringLiteral(": ") + file.errorString();
            return cut;
        }
    }
    cut.ok = true;
    // Set only on success, so a failed resize leaves bytesCut at 0.
    cut.bytesCut = info.trailingBytes;
    return cut;
}

// The arguments are checked before the file is opened. Then the file's logger, sensor, full header
// and length are compared with what is wanted, and the first mismatch gives the refusal. Trailing
// bytes are no reason to refuse, as they can be cut.
ResumePlan resumePlan(const QString &path, const QString &loggerIdText, int sensorNumber, int first)
{
    ResumePlan plan;
    const SensorRegion *wanted = sensorRegion(sensorNumber);
    quint32 loggerId = 0;
    if (!wanted) {
        plan.refusal = QStringLiteral("no data region for sensor %1").arg(sensorNumber);
        return plan;
    }
    if (!parseLoggerId(loggerIdText, &loggerId)) {
        plan.refusal = QStringLiteral("no logger ID known; read the configuration first");
        return plan;
    }
    const DumpFileInfo info = inspectDumpFile(path);
    if (info.verdict != DumpVerdict::Ok && info.verdict != DumpVerdict::PartialBlock) {
        plan.refusal = path + QStringLiteral(": ") + dumpVerdictText(info);
        return plan;
    }
    if (info.loggerId != loggerId) {
        plan.refusal = QStringLiteral("%1 holds data of logger %2, not of the connected logger %3")
                           .arg(path, QString::number(info.loggerId), QString::number(loggerId));
        return plan;
    }
    // Compares addresses, so it relies on sensorRegion and sensorRegionByMask returning the same
    // object for a sensor. info.region is not null here, because the verdict test above let
    // through only files with a known region.
    if (info.region != wanted) {
        plan.refusal = QStringLiteral("%1 holds %2 data, not %3 data")
                           .arg(path, QLatin1String(info.region->name), QLatin1String(wanted->name));
        return plan;
    }
    // The continued file must equal an uninterrupted download's, header included.
    if (info.header != dumpHeader(loggerId, wanted->sensorByte())) {
        plan.refusal = path + QStringLiteral(": the header differs from the one a download writes");
        return plan;
    }
    const qint64 regionBlocks = qint64(wanted->region_sectors) / wanted->sectors_per_block;
    const qint64 start = qint64(qMax(first, 1)) + info.wholeBlocks;
    // The start may lie one past the region, which means the region is full. With 1000 blocks and
    // first 1, a file of 1000 gives start 1001 and is accepted; one of 1001 gives 1002 and is
    // refused. The bound also comes before start is narrowed to int.
    if (start > regionBlocks + 1) {
        plan.refusal = QStringLiteral("%1: %2 blocks from block %3 on go past the %4 blocks of the %5 region")
                           .arg(path, QString::number(info.wholeBlocks), QString::number(qMax(first, 1)),
                                QString::number(regionBlocks), QLatin1String(wanted->name));
        return plan;
    }
    plan.ok = true;
    plan.startBlock = int(start);
    plan.wholeBlocks = info.wholeBlocks;
    plan.bytesToCut = info.trailingBytes;
    return plan;
}
