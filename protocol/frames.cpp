/*
 * Builds the request bytes sent to the logger and reads little-endian numbers back out of its
 * replies. The body builders list their record bytes and pass them through withCrc last, so the
 * checksum covers the whole body; handshake, erase and block read frames carry no checksum.
 * Nothing here keeps state, so each result depends on the arguments alone.
 */
#include "frames.h"

#include "crc16.h"

namespace frames {
namespace {
void putU16(QByteArray &out, std::uint16_t v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}
void putU32(QByteArray &out, std::uint32_t v)
{
    // Low byte first: 0x12345678 goes out as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}
QByteArray bytes(std::initializer_list<std::uint8_t> list)
{
    QByteArray out;
    for (auto b : list)
        out.append(char(b));
    return out;
}
} // namespace

QByteArray handshake(std::uint8_t opcode, std::uint32_t address, std::uint16_t lengthOrType)
{
    QByteArray out;
    out.reserve(HANDSHAKE_BYTES);
    out.append(char(opcode));
    putU32(out, address);
    putU16(out, lengthOrType);
    return out;
}

QByteArray withCrc(const QByteArray &body)
{
    QByteArray out = body;
    putU16(out, crc16(body.constData(), std::size_t(body.size())));
    return out;
}

QByteArray readHandshake(std::uint16_t bodyBytes) { return handshake(HS_READ, 0, bodyBytes); }
QByteArray writeHandshake(std::uint16_t bodyBytes) { return handshake(HS_WRITE, 0, bodyBytes); }

QByteArray readAllBody() { return withCrc(bytes({0x00, 0x00, 0x80, 0x00})); }

QByteArray blockCountBody(std::uint8_t countRecordId)
{
    return withCrc(bytes({GROUP_FACTORY, countRecordId}));
}

QByteArray deviceStateBody(bool active)
{
    return withCrc(bytes({GROUP_SYSTEM, 0x13, 0x01, std::uint8_t(active ? 1 : 0)}));
}

QByteArray userParametersBody(const UserParameters &p)
{
    // Each record is group, id, value length 1 and the value, so five records of four bytes make
    // the 20 bytes.
    return withCrc(bytes({GROUP_USER, 0x01, 0x01, p.deviceMode,    //
                          GROUP_USER, 0x02, 0x01, p.accSampleRate, //
                          GROUP_USER, 0x03, 0x01, p.accRange,      //
                          GROUP_USER, 0x04, 0x01, p.magSampleRate, //
                          GROUP_USER, 0x0B, 0x01, p.magResolution}));
}

QByteArray setClockBody(std::uint32_t deviceSeconds)
{
    QByteArray body = bytes({GROUP_SYSTEM, 0x05, 0x04});
    putU32(body, deviceSeconds);
    return withCrc(body);
}

// Shaped like a handshake whose address bytes are 01 00 mask 00 and whose last field is zero.
QByteArray eraseFrame(std::uint8_t mask) { return bytes({HS_ERASE, 0x01, 0x00, mask, 0x00, 0x00, 0x00}); }

QByteArray blockReadFrame(std::uint32_t sector, std::uint16_t dataType)
{
    return handshake(HS_READ_MEMORY, sector, dataType);
}

bool ackSucceeded(const QByteArray &ack)
{
    // The size is tested first, so a short or empty reply never reaches at().
    return ack.size() == ACK_BYTES && ack.at(ACK_STATUS_INDEX) == 0;
}

std::uint32_t deviceTimeFromUnix(std::int64_t unixSeconds)
{
    // 946684801 gives 1; 32 bits hold the seconds from 2000 into 2136.
    return std::uint32_t(unixSeconds - DEVICE_EPOCH_UNIX_S);
}

std::uint16_t u16le(const QByteArray &b, int at)
{
    // An out-of-range read gives 0, the same as a stored zero, so a caller that must tell them
    // apart checks the size itself.
    if (at < 0 || at + 2 > b.size())
        return 0;
    // Each byte goes through uint8_t because a signed char of 0xFF would extend its sign over the
    // high byte.
    return std::uint16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
}

std::uint32_t u32le(const QByteArray &b, int at)
{
    if (at < 0 || at + 4 > b.size())
        return 0;
    // Starts at the highest byte and shifts down: 78 56 34 12 becomes 0x12345678.
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | std::uint8_t(b[at + i]);
    return v;
}

} // namespace frames
