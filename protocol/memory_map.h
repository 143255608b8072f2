#pragma once
// The logger's memory map: where each sensor's recordings lie, how big each
// region is, how its blocks are requested and counted, its bit in the sensor
// mask, and the words a download uses for that sensor. Every product unit
// takes these facts from this one table.

#include <QString>
#include <cstdint>

struct SensorRegion {
    int sensorNumber;             // 1 acc, 2 mag, 3 pressure, 4 light, 5 temperature
    const char *name;             // short lower-case name: "acc", "mag", "pressure", "light", "temp"
    std::uint8_t mask;            // the sensor's bit in the sensor mask (mode byte, erase, dump header)
    std::uint32_t start_sector;   // first sector (512 bytes) of the sensor's region
    std::uint32_t region_sectors; // sectors in the region
    int block_length_bytes;
    int sectors_per_block;        // block length / 512: an accepted block advances the address by this
    std::uint8_t count_record_id; // factory-group record that holds the sensor's block count
    const char *file_infix;       // dump file name piece, e.g. "_Acc_Data_"

    // Log text templates; %1 and %2 stand for the numbers of each line.
    const char *start_text; // %1: start block
    const char *fetching_text;
    const char *count_text;    // %1: block count
    const char *progress_text; // %1: 1-based block number, %2: block count
    const char *end_ok_text;
    const char *end_errors_text;

    // Block request data type: the mask bit in the high byte, 0x01 in the low byte.
    std::uint16_t dataType() const { return std::uint16_t((mask << 8) | 0x01); }
    // The sensor byte of the dump header is its mask bit.
    std::uint8_t sensorByte() const { return mask; }

    // Start block padded with zeros to at least two digits.
    QString startLine(qint64 startBlock) const;
    QString fetchingLine() const;
    QString countLine(quint32 blockCount) const;
    QString progressLine(qint64 blockNumber, quint32 blockCount) const;
    QString endLine(bool withErrors) const;
};

constexpr int SENSOR_COUNT = 5;
// Erase mask that clears every sensor's data.
constexpr std::uint8_t ERASE_ALL_MASK = 0xFF;
// Every byte of flash memory that holds no recording (erased, or never
// written) reads back as this value.
constexpr char ERASED_MEMORY_BYTE = char(0xFF);

// The region of `sensorNumber` 1..5; nullptr for any other number.
const SensorRegion *sensorRegion(int sensorNumber);
// The region with this short name (exact, lower case); nullptr for none.
const SensorRegion *sensorRegionByName(const QString &name);
// The region whose mask bit is `sensorByte`; nullptr for none.
const SensorRegion *sensorRegionByMask(std::uint8_t sensorByte);
