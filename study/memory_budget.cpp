/*
 * Turns block counts and settings into days of recording. freeMemory gives the free share of each
 * sensor's region, emptyMemory takes its place for an erased logger, and memoryDays scales each
 * switched-on sensor's full-region days by that share and keeps the smallest. daysFigure makes the
 * text for a message. Nothing here keeps state.
 */
#include "memory_budget.h"

#include "protocol/memory_map.h"
#include "views/overview_logic.h"

#include <algorithm>
#include <cmath>

namespace study {
namespace {

std::optional<double> regionFree(const std::optional<std::uint32_t> &blocks, int sensorNumber)
{
    if (!blocks)
        return std::nullopt;
    const SensorRegion *region = sensorRegion(sensorNumber);
    return overview::percentFree(qint64(*blocks) * region->sectors_per_block, double(region->region_sectors));
}

} // namespace

FreeMemory emptyMemory()
{
    return FreeMemory{100.0, 100.0, 100.0, 100.0};
}

FreeMemory freeMemory(const DeviceSnapshot &s)
{
    FreeMemory f;
    f.acc = regionFree(s.acc_block_count, 1);
    f.mag = regionFree(s.mag_block_count, 2);
    f.light = regionFree(s.light_block_count, 4);
    f.temp = regionFree(s.temp_block_count, 5);
    return f;
}

std::optional<double> memoryDays(const Settings &settings, const FreeMemory &free)
{
    struct Part {
        bool on;
        std::optional<double> percentFree;
        double fullRegionDays;
    };
    // Entries are worked out for sensors that are off too; an unset rate then counts as index 0,
    // and the loop passes the entry over.
    const Part parts[] = {
        {settings.acc, free.acc, overview::accFullRegionDays(settings.accRate.value_or(0))},
        {settings.mag, free.mag, overview::magFullRegionDays(settings.magRate.value_or(0))},
        {settings.light, free.light, overview::kLightFullRegionDays},
        {settings.temp, free.temp, overview::kTempFullRegionDays},
    };
    std::optional<double> days;
    for (const Part &part : parts) {
        if (!part.on)
            continue;
        // An unknown region might be the first to fill, so no figure from the others can stand in
        // for it.
        if (!part.percentFree)
            return std::nullopt;
        // An overfull region (more written than it holds) lasts no day.
        const double d = std::max(0.0, overview::daysAvailable(*part.percentFree, part.fullRegionDays));
        // 12 days for one sensor and 9.58 for another give 9.58.
        days = days ? std::min(*days, d) : d;
    }
    return days;
}

QString daysFigure(double days)
{
    // The small allowance keeps 9.5 from becoming 9.4 through binary fractions.
    const double tenths = std::floor(days * 10.0 + 1e-9);
    return QString::number(tenths / 10.0, 'f', 1);
}

} // namespace study
