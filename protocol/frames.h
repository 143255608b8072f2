#pragma once
// Frame builders for every request the tool sends. Each returns the exact bytes
// that go on the wire; bodies already carry their CRC, low byte first.

#include <QByteArray>
#include <cstdint>

namespace frames {

constexpr std::uint8_t HS_READ = 0x65;
constexpr std::uint8_t HS_WRITE = 0x66;
constexpr std::uint8_t HS_READ_MEMORY = 0x6A;
constexpr std::uint8_t HS_ERASE = 0x6C;

constexpr std::uint8_t GROUP_SYSTEM = 0x01;
constexpr std::uint8_t GROUP_FACTORY = 0x0F;
constexpr std::uint8_t GROUP_USER = 0x8F;

constexpr int HANDSHAKE_BYTES = 7;
constexpr int ACK_BYTES = 8;
constexpr int CRC_BYTES = 2;
constexpr int BLOCK_HEADER_BYTES = 10;
constexpr int COUNT_REPLY_BYTES = 10;
constexpr int ACK_STATUS_INDEX = 7;

// 7-byte handshake: opcode, 32-bit address, 16-bit length or data type.
QByteArray handshake(std::uint8_t opcode, std::uint32_t address, std::uint16_t lengthOrType);

// body followed by its CRC-16, low byte first.
QByteArray withCrc(const QByteArray &body);

// Handshake announcing an HS_READ / HS_WRITE body of `bodyBytes` (without CRC).
QByteArray readHandshake(std::uint16_t bodyBytes);
QByteArray writeHandshake(std::uint16_t bodyBytes);

// Read-all request: 00 00 80 00 + CRC.
QByteArray readAllBody();
// Single-record request for a block count: 0F id + CRC.
QByteArray blockCountBody(std::uint8_t countRecordId);
// Device state record 01 13 01 v + CRC.
QByteArray deviceStateBody(bool active);

struct UserParameters {
    std::uint8_t deviceMode = 0;
    std::uint8_t accSampleRate = 1;
    std::uint8_t accRange = 0;
    std::uint8_t magSampleRate = 1;
    std::uint8_t magResolution = 0xAA;
};
// The five user parameter records (20 bytes) + CRC.
QByteArray userParametersBody(const UserParameters &p);
// Device time record 01 05 04 t0..t3 + CRC.
QByteArray setClockBody(std::uint32_t deviceSeconds);

// Whole erase request: 6C 01 00 mask 00 00 00.
QByteArray eraseFrame(std::uint8_t mask);
// Block read request: 6A, sector address, data type.
QByteArray blockReadFrame(std::uint32_t sector, std::uint16_t dataType);

// An ack counts as success only when all 8 bytes arrived and its status is 0.
bool ackSucceeded(const QByteArray &ack);

// Seconds since 2000-01-01 00:00:00 UTC from Unix seconds.
constexpr std::int64_t DEVICE_EPOCH_UNIX_S = 946684800;
std::uint32_t deviceTimeFromUnix(std::int64_t unixSeconds);

std::uint16_t u16le(const QByteArray &bytes, int at);
std::uint32_t u32le(const QByteArray &bytes, int at);

} // namespace frames
