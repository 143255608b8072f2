/*
 * Tells, line by line, what the logger holds for each sensor picked by a mask and how far the
 * folder's newest file covers it. The logger's side comes from a snapshot and the file's side from
 * names, headers and sizes, so no link is used and block contents are not compared. eraseFacts
 * lists the folder once and hands the list to fileFact for each sensor that has blocks.
 */
#include "erase_facts.h"

#include "dump_file.h"
#include "dump_folder.h"
#include "dump_inspect.h"
#include "protocol/memory_map.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

constexpr int PRESSURE_SENSOR = 3;

// An empty result means the count is not known, which eraseFacts words differently from a count of
// 0.
std::optional<std::uint32_t> countOf(const DeviceSnapshot &s, int sensorNumber)
{
    switch (sensorNumber) {
    case 1: return s.acc_block_count;
    case 2: return s.mag_block_count;
    case 3: return s.pressure_block_count;
    case 4: return s.light_block_count;
    case 5: return s.temp_block_count;
    default: return std::nullopt;
    }
}

// Whether the newest file of the sensor holds all `blocks`.
QString fileFact(const QList<DumpFileEntry> &files, const SensorRegion &region, std::uint32_t blocks,
                 quint32 loggerId, const QString &folder)
{
    const QString name = QLatin1String(region.name);
    // The list is sorted newest first, so the first entry of the sensor is its newest. Both paths
    // below return, so an older file is not consulted even if it holds more blocks.
    for (const DumpFileEntry &entry : files) {
        if (entry.sensorNumber != region.sensorNumber)
            continue;
        const QString file = QFileInfo(entry.path).fileName();
        const DumpFileInfo info = inspectDumpFile(entry.path);
        if (!info.logDump || info.loggerId != loggerId || info.region != &region
            || (info.verdict != DumpVerdict::Ok && info.verdict != DumpVerdict::PartialBlock))
            return QStringLiteral("the newest %1 file, %2, is not a whole log dump of it (%3)")
                .arg(name, file, dumpVerdictText(info));
        // Only whole blocks count. If the logger has 100 and the file holds 99 and a torn one, the
        // text says it holds only 99 of them.
        return info.wholeBlocks >= qint64(blocks)
                   ? QStringLiteral("the newest %1 file, %2, holds all of them").arg(name, file)
                   : QStringLiteral("the newest %1 file, %2, holds only %3 of them")
                         .arg(name, file, QString::number(info.wholeBlocks));
    }
    return QStringLiteral("no %1 file of this logger in %2").arg(name, QDir::toNativeSeparators(folder));
}

} // namespace

// Adds one line for each sensor whose region exists and whose mask bit is set, in order of sensor
// number. The tests go from unknown count to zero count to files, so the folder's files matter
// only when there is data on the logger.
QStringList eraseFacts(const DeviceSnapshot &s, std::uint8_t mask, const QString &folder, PressureDownload pressure)
{
    const QString idText = s.qv_device_tl_id.value_or(QString());
    quint32 loggerId = 0;
    // Without a usable ID no folder is listed, since file names are matched by ID. The lines then
    // say that no file is known, which is not the same as saying there is none.
    const bool idKnown = parseLoggerId(idText, &loggerId);
    const QList<DumpFileEntry> files = idKnown ? listDumpFiles(folder, idText) : QList<DumpFileEntry>();
    QStringList lines;
    for (int sensor = 1; sensor <= SENSOR_COUNT; ++sensor) {
        const SensorRegion *region = sensorRegion(sensor);
        if (!region || !(region->mask & mask))
            continue;
        const QString name = QLatin1String(region->name);
        const std::optional<std::uint32_t> blocks = countOf(s, sensor);
        if (!blocks) {
            lines << QStringLiteral("%1: the logger's block count is not known").arg(name);
            continue;
        }
        if (*blocks == 0) {
            lines << QStringLiteral("%1: no blocks on the logger").arg(name);
            continue;
        }
        const QString held = idKnown ? fileFact(files, *region, *blocks, loggerId, folder)
                                     : QStringLiteral("the logger's ID is not known, so no file of it is known");
        // Pressure gets its own wording only when the caller says that its window cannot download
        // it; otherwise it shares the common line.
        if (sensor == PRESSURE_SENSOR && pressure == PressureDownload::OnlyByCommandLine)
            lines << QStringLiteral("%1 blocks of pressure data, which this window cannot download; "
                                    "`tolmir download pressure` can; %2")
                         .arg(QString::number(*blocks), held);
        else
            lines << QStringLiteral("%1: %2 blocks on the logger; %3").arg(name, QString::number(*blocks), held);
    }
    return lines;
}
