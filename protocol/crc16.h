#pragma once
#include <QByteArray>
#include <cstddef>
#include <cstdint>

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
std::uint16_t crc16(const char *data, std::size_t length);

// Continues a checksum over more bytes: crc16Update(crc16(a, n), b, m) equals
// the checksum of a followed by b. Lets a block be checksummed piece by piece
// while the rest of it is still arriving.
std::uint16_t crc16Update(std::uint16_t crc, const char *data, std::size_t length);

// CRC of `length` bytes of `data` starting at `offset`. A range that does not
// lie inside `data` (negative offset, offset at or past the end, or a range
// running past the end) gives 0 and reads nothing.
std::uint16_t crc16(const QByteArray &data, int offset, int length);
