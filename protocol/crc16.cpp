#include "crc16.h"

#include <array>

namespace {

// Slicing by eight: TABLE[k][x] is the checksum of byte x followed by k zero
// bytes, so eight bytes fold into the register with eight independent
// look-ups instead of eight dependent steps of eight bit shifts each. A 16 KiB
// block costs a few microseconds instead of over a hundred, which matters
// when the link delivers a block in about that time.
constexpr int SLICES = 8;
using Table = std::array<std::array<std::uint16_t, 256>, SLICES>;

constexpr std::uint16_t crcOfByte(int byte)
{
    std::uint16_t crc = std::uint16_t(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    return crc;
}

constexpr Table makeTable()
{
    Table t{};
    for (int i = 0; i < 256; ++i)
        t[0][std::size_t(i)] = crcOfByte(i);
    for (std::size_t k = 1; k < SLICES; ++k)
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint16_t prev = t[k - 1][i];
            t[k][i] = std::uint16_t((prev << 8) ^ t[0][prev >> 8]);
        }
    return t;
}

constexpr Table TABLE = makeTable();

} // namespace

std::uint16_t crc16(const char *data, std::size_t length) { return crc16Update(0, data, length); }

std::uint16_t crc16Update(std::uint16_t crc, const char *data, std::size_t length)
{
    if (!data)
        return crc;
    const auto *p = reinterpret_cast<const std::uint8_t *>(data);
    for (; length >= SLICES; length -= SLICES, p += SLICES)
        crc = std::uint16_t(TABLE[7][p[0] ^ (crc >> 8)] ^ TABLE[6][p[1] ^ (crc & 0xFF)] ^ TABLE[5][p[2]]
                            ^ TABLE[4][p[3]] ^ TABLE[3][p[4]] ^ TABLE[2][p[5]] ^ TABLE[1][p[6]] ^ TABLE[0][p[7]]);
    for (; length > 0; --length, ++p)
        crc = std::uint16_t((crc << 8) ^ TABLE[0][(crc >> 8) ^ *p]);
    return crc;
}

std::uint16_t crc16(const QByteArray &data, int offset, int length)
{
    if (data.isNull() || offset < 0 || length <= 0 || offset >= data.size()
        || length > data.size() - offset)
        return 0;
    return crc16(data.constData() + offset, std::size_t(length));
}
