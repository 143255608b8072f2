/*
 * Plays the logger's side of the serial protocol over MockLink. A write is matched to the count
 * exchange (a handshake, then a body) or to a block read, checked against the sensor's geometry,
 * and answered by queuing byte pieces that later reads take from the front. Faults are looked up
 * by block and attempt, with block 0 meaning the count exchange, and they alter, shorten or
 * withhold the answer. Requests that differ from what is expected are noted in protocolErrors.
 */
#include "scripted_logger.h"

#include "protocol/crc16.h"

namespace {

// Eight bytes with the tag in two places and the status last: tag 3 with status 0 gives A3 00 00
// 03 00 00 00 00.
QByteArray ackBytes(quint8 tag, quint8 status)
{
    QByteArray ack(8, '\0');
    ack[0] = char(0xA0 | tag);
    ack[3] = char(tag);
    ack[7] = char(status);
    return ack;
}

// The low byte goes first, so a CRC of 0x1234 is sent as 34 12.
QByteArray crcLowFirst(const QByteArray &data)
{
    const quint16 crc = crc16(data.constData(), std::size_t(data.size()));
    QByteArray out;
    out.append(char(crc & 0xFF));
    out.append(char(crc >> 8));
    return out;
}

// Reads four bytes, lowest first: 00 0A 00 00 is 2560. The casts through quint8 keep bytes of 0x80
// and up from being sign-extended. The caller must ensure that at + 3 is inside the array.
quint32 u32(const QByteArray &b, int at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16
           | quint32(quint8(b[at + 3])) << 24;
}

} // namespace

// In each row the block length is 512 bytes times the sectors per block, as in 32 * 512 = 16384.
// An unknown sensor still gets a nonzero sector count, because the block number arithmetic divides
// by it.
LoggerGeometry loggerGeometry(int sensorNumber)
{
    switch (sensorNumber) {
    case 1: return {2560, 0x0101, 16384, 32, 0x05};
    case 2: return {7031296, 0x0201, 16384, 32, 0x06};
    case 3: return {14060032, 0x0401, 1536, 3, 0x07};
    case 4: return {14766592, 0x0801, 1024, 2, 0x08};
    case 5: return {15237632, 0x1001, 1024, 2, 0x09};
    default: return {0, 0, 1024, 2, 0};
    }
}

ScriptedLogger::ScriptedLogger(int sensorNumber, quint32 blockCount)
    : m_sensor(sensorNumber), m_geo(loggerGeometry(sensorNumber)), m_blockCount(blockCount)
{
}

// A repeatable pattern that differs between neighbouring blocks and sensors. j * 7 alone repeats
// every 256 bytes, so j >> 8 shifts each stretch: for sensor 1, block 1, byte 0 is 44 and byte 256
// is 45.
QByteArray ScriptedLogger::blockData(int sensorNumber, int number, int bytes)
{
    QByteArray data(bytes, '\0');
    for (int j = 0; j < bytes; ++j)
        data[j] = char((number * 31 + j * 7 + sensorNumber * 13 + (j >> 8)) & 0xFF);
    return data;
}

// Returns bytes from one piece at most, even if more are queued, so a reader that wants several
// pieces has to call again. What a short read leaves of a piece stays at the front.
QByteArray ScriptedLogger::read(qint64 n)
{
    readSizes.append(n);
    if (n <= 0 || broken || pieces.isEmpty())
        return {};
    QByteArray &front = pieces.first();
    const QByteArray out = front.left(int(n));
    front.remove(0, out.size());
    if (front.isEmpty())
        pieces.removeFirst();
    return out;
}

qint64 ScriptedLogger::bytesWaiting()
{
    qint64 total = 0;
    for (const QByteArray &p : pieces)
        total += p.size();
    return total;
}

bool ScriptedLogger::write(const QByteArray &bytes)
{
    // Faults that refuse a write must be set before MockLink::write runs, since that call does the
    // refusing and breaks the link.
    const bool countHandshake = bytes.size() == 7 && quint8(bytes[0]) == 0x65 && !m_awaitingCountBody;
    const bool blockRequest = bytes.size() == 7 && quint8(bytes[0]) == 0x6A;
    if (countHandshake && faultFor(0, 1) == Fault::WriteFails)
        failWrites = true;
    if (blockRequest) {
        const int number = blockNumberOf(bytes);
        // The attempt is counted only when the request is answered, hence the + 1 here. Number 0
        // means the sector is no block start and must not match the faults of the count exchange.
        if (number > 0 && faultFor(number, m_attempts.value(number) + 1) == Fault::WriteFails)
            failWrites = true;
    }
    if (!MockLink::write(bytes))
        return false;
    // Tested first: whatever follows a handshake is taken as its body, whatever its bytes.
    if (m_awaitingCountBody) {
        m_awaitingCountBody = false;
        answerCountBody(bytes);
    } else if (bytes.size() == 7 && quint8(bytes[0]) == 0x65) {
        answerCountHandshake(bytes);
    } else if (bytes.size() == 7 && quint8(bytes[0]) == 0x6A) {
        answerBlockRead(bytes);
    } else {
        protocolErrors << QStringLiteral("unexpected write %1").arg(QString::fromLatin1(bytes.toHex(' ')));
    }
    return true;
}

Fault ScriptedLogger::faultFor(int block, int attempt) const
{
    for (const FaultAt &f : faults)
        if (f.block == block && f.attempt == attempt)
            return f.fault;
    return Fault::None;
}

void ScriptedLogger::answerCountHandshake(const QByteArray &frame)
{
    if (frame != hex("65 00 00 00 00 02 00"))
        protocolErrors << QStringLiteral("count handshake %1").arg(QString::fromLatin1(frame.toHex(' ')));
    m_awaitingCountBody = true;
    const Fault fault = faultFor(0, 1);
    // Remembered for the body, which is still checked but then gets no answer either.
    m_countSilent = fault == Fault::Silent;
    if (fault == Fault::BreakLink) {
        broken = true;
        return;
    }
    if (!m_countSilent)
        pieces << ackBytes(0x1, 0);
}

void ScriptedLogger::answerCountBody(const QByteArray &body)
{
    QByteArray expected;
    expected.append(char(0x0F));
    expected.append(char(m_geo.countRecordId));
    if (body != expected + crcLowFirst(expected))
        protocolErrors << QStringLiteral("count body %1").arg(QString::fromLatin1(body.toHex(' ')));
    if (m_countSilent)
        return;
    const Fault fault = faultFor(0, 1);
    if (fault == Fault::SetStop)
        stop = true;
    pieces << ackBytes(0x2, 0);
    QByteArray record = hex("0F 00 01 04");
    record[1] = char(m_geo.countRecordId);
    // The count goes out lowest byte first, so 300 becomes 2C 01 00 00. With the four bytes before
    // it and the CRC, the reply is 10 bytes long.
    for (int i = 0; i < 4; ++i)
        record.append(char((m_blockCount >> (8 * i)) & 0xFF));
    QByteArray reply = record + crcLowFirst(record);
    if (fault == Fault::ShortCountReply)
        reply = reply.left(7);
    // Overwrites the head and the CRC but leaves the count in bytes 4 to 7 intact.
    if (fault == Fault::GarbledCountHead) {
        reply.replace(0, 4, hex("EE DD CC BB"));
        reply.replace(8, 2, hex("AA 99"));
    }
    pieces << reply;
}

// Counts blocks from 1: for sensor 4, sector 14766596 is 4 past the start at 2 sectors a block, so
// block 3. Gives 0 for a sector before the region or inside a block.
int ScriptedLogger::blockNumberOf(const QByteArray &frame) const
{
    const quint32 sector = u32(frame, 1);
    if (sector < m_geo.startSector || (sector - m_geo.startSector) % quint32(m_geo.sectorsPerBlock) != 0)
        return 0;
    return int((sector - m_geo.startSector) / quint32(m_geo.sectorsPerBlock)) + 1;
}

void ScriptedLogger::answerBlockRead(const QByteArray &frame)
{
    const quint32 sector = u32(frame, 1);
    const quint16 type = quint16(quint8(frame[5]) | quint8(frame[6]) << 8);
    if (type != m_geo.dataType)
        protocolErrors << QStringLiteral("data type %1").arg(type, 4, 16, QLatin1Char('0'));
    if (sector < m_geo.startSector || (sector - m_geo.startSector) % quint32(m_geo.sectorsPerBlock) != 0) {
        protocolErrors << QStringLiteral("sector %1 is no block start").arg(sector);
        return;
    }
    const int number = int((sector - m_geo.startSector) / quint32(m_geo.sectorsPerBlock)) + 1;
    // Noted as an error, yet still answered like any other block.
    if (quint32(number) > m_blockCount)
        protocolErrors << QStringLiteral("block %1 read beyond the count %2").arg(number).arg(m_blockCount);
    blockReads << number;
    // Silent and link-breaking attempts count too, so a fault set for attempt 1 leaves attempt 2
    // normal.
    const int attempt = ++m_attempts[number];
    const Fault fault = faultFor(number, attempt);

    if (fault == Fault::Silent)
        return;
    if (fault == Fault::BreakLink) {
        broken = true;
        return;
    }
    if (fault == Fault::SetStop)
        stop = true;

    QByteArray data = content ? content(number) : blockData(m_sensor, number, m_geo.blockBytes);
    QByteArray opening = ackBytes(0x3, fault == Fault::AckStatusNonZero ? 0x01 : 0x00);
    // Copied from the opening, so a nonzero status shows in both and only AckDiffers makes them
    // unequal.
    QByteArray closing = opening;
    QByteArray crc = crcLowFirst(data);
    switch (fault) {
    case Fault::AckDiffers: closing[0] = char(closing[0] ^ 0x40); break;
    case Fault::BadCrc: crc[0] = char(crc[0] ^ 0x01); break;
    case Fault::SwappedCrc: std::swap(crc.data()[0], crc.data()[1]); break;
    case Fault::ShortPayload:
        data = data.left(m_geo.blockBytes / 2);
        // Recomputed over the shortened data, so the CRC matches and only the length shows the
        // fault.
        crc = crcLowFirst(data);
        break;
    case Fault::ShortCrc: crc = crc.left(1); break;
    default: break;
    }
    // Queued as separate pieces, so no single read runs across the border between two parts.
    pieces << opening << hex("B0 B1 B2 B3 B4 B5 B6 B7 B8 B9") << data << crc << closing;
}
