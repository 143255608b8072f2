#pragma once
// Where each sensor's recordings lie in the logger's memory, how its blocks
// are requested, and the words a download uses for that sensor.

#include <QString>
#include <cstdint>

struct SensorRegion {
    int witch_sensor;                  // 1 acc, 2 mag, 3 pressure, 4 light, 5 temperature
    std::uint32_t start_sector;        // first sector (512 bytes) of the sensor's region
    std::uint16_t data_type;           // sensor mask bit in the high byte, 0x01 in the low byte
    int block_length_bytes;
    int sectors_per_block;             // block length / 512: an accepted block advances the address by this
    std::uint8_t count_record_id;      // factory-group record that holds the sensor's block count
    const char *file_infix;            // dump file name piece, e.g. "_Acc_Data_"

    // Log text templates; %1 and %2 stand for the numbers of each line.
    const char *start_text;            // %1: start block
    const char *fetching_text;
    const char *count_text;            // %1: block count
    const char *progress_text;         // %1: 1-based block number, %2: block count
    const char *end_ok_text;
    const char *end_errors_text;

    // The sensor's bit in the sensor mask; also the sensor byte of the dump header.
    std::uint8_t sensorByte() const { return std::uint8_t(data_type >> 8); }

    // Start block padded with zeros to at least two digits.
    QString startLine(qint64 startBlock) const;
    QString fetchingLine() const;
    QString countLine(quint32 blockCount) const;
    QString progressLine(qint64 blockNumber, quint32 blockCount) const;
    QString endLine(bool withErrors) const;
};

// The region of `witch_sensor` 1..5; nullptr for any other number.
const SensorRegion *sensorRegion(int witch_sensor);
