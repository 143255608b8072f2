#include "crc16.h"

std::uint16_t crc16(const char *data, std::size_t length)
{
    if (!data)
        return 0;
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= std::uint16_t(std::uint8_t(data[i])) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

std::uint16_t crc16(const QByteArray &data, int offset, int length)
{
    if (data.isNull() || offset < 0 || length <= 0 || offset >= data.size()
        || length > data.size() - offset)
        return 0;
    return crc16(data.constData() + offset, std::size_t(length));
}
