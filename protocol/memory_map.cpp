/*
 * Holds one constant table row per sensor, finds rows by number, name or mask bit, and fills in
 * the log lines from a row's templates. The three look-ups return pointers into that table, which
 * stay valid until the program ends and are not the caller's to free, or nullptr when no row
 * matches. The regions lie back to back: each start_sector is the previous row's start plus its
 * region_sectors, as 2560 + 7028736 = 7031296, so changing one size moves every later start.
 */
#include "memory_map.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace {

// The texts keep the logger tool's established wording letter for letter,
// including "Ligth" in the light error line and the progress lines' missing
// full stop after "Acc", "Mag" and "Temp": users and scripts match on them.
const std::array<SensorRegion, SENSOR_COUNT> REGIONS = {{
    {1, "acc", 0x01, 2560, 7028736, 16384, 32, 0x05, "_Acc_Data_",
     "Read Acc. data starting from block %1! \n",
     "Fetching number of Acc. data block saved \n",
     "%1 Acc. Data Block saved \n",
     "Loading Acc block %1/%2 \n",
     "End Read Acc. Data without errors\n",
     "End Read Acc. Data with ERRORS. NOT ALL LOG DATA HAS BEEN SAVED\n"},
    {2, "mag", 0x02, 7031296, 7028736, 16384, 32, 0x06, "_MAG_Data_",
     "Read Mag. data starting from block %1! \n",
     "Fetching number of Mag. data block saved \n",
     "%1 Mag. Data Block saved \n",
     "Loading Mag block %1/%2 \n",
     "End Read Mag. Data without errors\n",
     "End Read Mag. Data with ERRORS. NOT ALL LOG DATA HAS BEEN SAVED\n"},
    {3, "pressure", 0x04, 14060032, 706560, 1536, 3, 0x07, "_Pressure_Data_",
     "Read Pressure data starting from block %1! \n",
     "Fetching number of Pressure data block saved \n",
     "%1 Pressure Data Block saved \n",
     "Loading Pressure block %1/%2 \n",
     "End Read Pressure Data without errors\n",
     "End Read Pressure Data with ERRORS. NOT ALL LOG DATA HAS BEEN SAVED\n"},
    {4, "light", 0x08, 14766592, 471040, 1024, 2, 0x08, "_Light_Data_",
     "Read Light data starting from block %1! \n",
     "Fetching number of Light data block saved \n",
     "%1 Light Data Block saved \n",
     "Loading Light block %1/%2 \n",
     "End Read Light Data without errors\n",
     "End Read Ligth Data with ERRORS. NOT ALL LOG DATA HAS BEEN SAVED\n"},
    {5, "temp", 0x10, 15237632, 471040, 1024, 2, 0x09, "_Temp_Data_",
     "Read Temp. data starting from block %1! \n",
     "Fetching number of Temp. data block saved \n",
     "%1 Temp. Data Block saved \n",
     "Loading Temp block %1/%2 \n",
     "End Read Temp. Data without errors\n",
     "End Read Temp. Data with ERRORS. NOT ALL LOG DATA HAS BEEN SAVED\n"},
}};

} // namespace

const SensorRegion *sensorRegion(int sensorNumber)
{
    // Rows must stay in sensor number order, since number n is read from index n - 1. The check
    // comes before the subtraction, so 0 cannot turn into a huge unsigned index.
    if (sensorNumber < 1 || sensorNumber > int(REGIONS.size()))
        return nullptr;
    return &REGIONS[std::size_t(sensorNumber - 1)];
}

const SensorRegion *sensorRegionByName(const QString &name)
{
    for (const SensorRegion &r : REGIONS)
        if (name == QLatin1String(r.name))
            return &r;
    return nullptr;
}

const SensorRegion *sensorRegionByMask(std::uint8_t sensorByte)
{
    // Compares the whole byte, so a mask with several bits, such as 0x03 or ERASE_ALL_MASK, finds
    // no row.
    for (const SensorRegion &r : REGIONS)
        if (r.mask == sensorByte)
            return &r;
    return nullptr;
}

QString SensorRegion::startLine(qint64 startBlock) const
{
    // Block 7 prints as 07, block 123 in full.
    return QString::fromLatin1(start_text).arg(startBlock, 2, 10, QLatin1Char('0'));
}

QString SensorRegion::fetchingLine() const
{
    return QString::fromLatin1(fetching_text);
}

QString SensorRegion::countLine(quint32 blockCount) const
{
    return QString::fromLatin1(count_text).arg(blockCount);
}

QString SensorRegion::progressLine(qint64 blockNumber, quint32 blockCount) const
{
    // Made for every block attempt, thousands per second on a fast link: the
    // line is put together in one pass with one allocation, where arg() parses
    // the pattern and allocates for each number.
    const char *first = std::strstr(progress_text, "%1");
    // The search for %2 begins at %1, so the quick path needs both markers in that order; a
    // template without them falls back to arg().
    const char *second = first ? std::strstr(first, "%2") : nullptr;
    if (!second)
        return QString::fromLatin1(progress_text).arg(blockNumber).arg(blockCount);
    // Ample for the present templates: the longest, for pressure, needs at most 56 characters with
    // a 20-character block number and a 10-digit count. A longer template has to be weighed
    // against this size.
    char line[128];
    char *const end = line + sizeof line;
    char *out = line;
    const auto copy = [&](const char *from, const char *to) {
        // Cuts the piece to the room left, so out never passes end and an overlong line is
        // shortened instead of overrunning the buffer.
        const std::size_t n = std::min(std::size_t(to - from), std::size_t(end - out));
        std::memcpy(out, from, n);
        out += n;
    };
    copy(progress_text, first);
    // to_chars writes no terminating zero and returns the position after the last digit, where the
    // next piece goes on.
    out = std::to_chars(out, end, blockNumber).ptr;
    // The + 2 steps over the marker itself. For acc block 12 of 340 the pieces are "Loading Acc
    // block ", 12, "/", 340 and the ending.
    copy(first + 2, second);
    out = std::to_chars(out, end, blockCount).ptr;
    copy(second + 2, second + std::strlen(second));
    // The buffer has no terminating zero, so the length has to be passed.
    return QString::fromLatin1(line, int(out - line));
}

QString SensorRegion::endLine(bool withErrors) const
{
    return QString::fromLatin1(withErrors ? end_errors_text : end_ok_text);
}
