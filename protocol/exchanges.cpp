/*
 * Carries out the logger's request and reply sequences, one blocking step after another on a
 * single link. Most exchanges send a handshake that announces the body length, read an ack, send
 * the body and read what follows; erase and block reads send one frame only. Replies have no
 * resynchronising step, so every expected piece must be read off in order, or its bytes would be
 * taken for the start of the next reply. Results are returned as raw pieces, and only the block
 * count query judges its reply before returning.
 */
#include "exchanges.h"

#include "crc16.h"

namespace exchanges {
namespace {
// Bytes 3-4 of the configuration read's command ack carry the payload length.
constexpr int PAYLOAD_LENGTH_INDEX = 3;
// The count follows the four leading bytes that queryBlockCount compares: group, record id, 0x01
// and 0x04.
constexpr int COUNT_VALUE_INDEX = 4;
} // namespace

QByteArray discardPending(SerialLink &link)
{
    const qint64 waiting = link.bytesWaiting();
    return waiting > 0 ? link.read(waiting) : QByteArray();
}

ConfigReply readConfiguration(SerialLink &link, QByteArray *discarded)
{
    ConfigReply reply;
    const QByteArray stale = discardPending(link);
    if (discarded)
        *discarded = stale;
    const QByteArray body = frames::readAllBody();
    // The announced length leaves out the body's own checksum bytes, though they are sent with it.
    if (!link.write(frames::readHandshake(quint16(body.size() - frames::CRC_BYTES))))
        return reply;
    reply.handshakeAck = link.read(frames::ACK_BYTES);
    if (!link.write(body))
        return reply;
    reply.commandAck = link.read(frames::ACK_BYTES);
    // Without both length bytes there is nothing to frame the payload by.
    if (reply.commandAck.size() < PAYLOAD_LENGTH_INDEX + 2)
        return reply;
    // Set before the payload is read, so an answered reply can still hold fewer bytes than
    // announced.
    reply.answered = true;
    const int length = frames::u16le(reply.commandAck, PAYLOAD_LENGTH_INDEX);
    reply.payload = link.read(length);
    // Read all the same, to take these bytes out of the input before the next exchange.
    link.read(frames::CRC_BYTES); // the payload checksum is not used
    return reply;
}

AckPair writeRecords(SerialLink &link, const QByteArray &bodyWithCrc, QByteArray *discarded,
                     const std::function<QByteArray()> &beforeBody)
{
    AckPair acks;
    const QByteArray stale = discardPending(link);
    if (discarded)
        *discarded = stale;
    // The length is announced from `bodyWithCrc` before `beforeBody` has run, so a replacement
    // body must have exactly the same size.
    if (!link.write(frames::writeHandshake(quint16(bodyWithCrc.size() - frames::CRC_BYTES))))
        return acks;
    acks.first = link.read(frames::ACK_BYTES);
    if (!link.write(beforeBody ? beforeBody() : bodyWithCrc))
        return acks;
    acks.second = link.read(frames::ACK_BYTES);
    return acks;
}

AckPair setClock(SerialLink &link, const std::function<std::int64_t()> &nowUnixSeconds,
                 QByteArray *discarded)
{
    // The body's length is fixed; its time is taken once the handshake ack is in.
    const QByteArray shape = frames::setClockBody(0);
    // Capturing by reference is sound here because writeRecords calls the function before it
    // returns and does not keep it.
    return writeRecords(link, shape, discarded, [&] {
        return frames::setClockBody(frames::deviceTimeFromUnix(nowUnixSeconds()));
    });
}

AckPair erase(SerialLink &link, std::uint8_t mask)
{
    AckPair acks;
    if (!link.write(frames::eraseFrame(mask)))
        return acks;
    // Both acks answer the one frame written above; nothing is sent between them.
    acks.first = link.read(frames::ACK_BYTES);
    acks.second = link.read(frames::ACK_BYTES);
    return acks;
}

std::optional<std::uint32_t> queryBlockCount(SerialLink &link, std::uint8_t countRecordId, QString *why)
{
    // Every failure leaves through here, so `*why` is written only when no count is returned; on
    // success it keeps its old value.
    const auto none = [&](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    discardPending(link);
    const QByteArray body = frames::blockCountBody(countRecordId);
    if (!link.write(frames::readHandshake(quint16(body.size() - frames::CRC_BYTES))))
        return none(QStringLiteral("the request could not be sent"));
    const QByteArray handshakeAck = link.read(frames::ACK_BYTES);
    if (!link.write(body))
        return none(QStringLiteral("the request could not be sent"));
    const QByteArray commandAck = link.read(frames::ACK_BYTES);
    // Read whole before judging, so that a refused query leaves nothing of
    // its reply behind for the next exchange to take.
    const QByteArray record = link.read(frames::COUNT_REPLY_BYTES);
    // A refusal is reported ahead of a short reply, since a refused query may well bring no
    // record. An ack of the wrong length is skipped here and caught by the size test below, which
    // also has to come before the record is indexed.
    for (const QByteArray &ack : {handshakeAck, commandAck})
        if (ack.size() == frames::ACK_BYTES && !frames::ackSucceeded(ack))
            return none(QStringLiteral("refused by the logger (status 0x%1)")
                            .arg(quint8(ack[frames::ACK_STATUS_INDEX]), 2, 16, QLatin1Char('0')));
    if (handshakeAck.size() != frames::ACK_BYTES || commandAck.size() != frames::ACK_BYTES
        || record.size() < frames::COUNT_REPLY_BYTES)
        return none(QStringLiteral("reply too short"));
    // The checksum covers bytes 0 to 7, the four leading bytes and the four of the count, and sits
    // in bytes 8 and 9, low byte first: 0x1234 arrives as 0x34, 0x12.
    const int recordBytes = COUNT_VALUE_INDEX + 4;
    // The casts matter where char is signed: an id of 0x80 or more would otherwise compare as a
    // negative number and never match.
    if (quint8(record[0]) != 0x0F || quint8(record[1]) != countRecordId || record[2] != 0x01 || record[3] != 0x04)
        return none(QStringLiteral("the reply holds another record than the count asked for"));
    const std::uint16_t crc = crc16(record.constData(), std::size_t(recordBytes));
    if (quint8(record[recordBytes]) != (crc & 0xFF) || quint8(record[recordBytes + 1]) != (crc >> 8))
        return none(QStringLiteral("the reply failed its checksum"));
    return frames::u32le(record, COUNT_VALUE_INDEX);
}

bool BlockReply::complete(int blockLength) const
{
    return data.size() == blockLength && crc.size() == frames::CRC_BYTES;
}

// Says nothing about length: empty data has checksum 0 and matches two zero bytes, so complete()
// has to be asked as well.
bool BlockReply::crcMatches() const
{
    if (crc.size() != frames::CRC_BYTES)
        return false;
    // The stored checksum wins over `data`, so code that alters `data` afterwards must reset
    // `dataCrc`.
    const std::uint16_t computed = dataCrc ? *dataCrc : crc16(data.constData(), std::size_t(data.size()));
    return std::uint8_t(crc[0]) == (computed & 0xFF) && std::uint8_t(crc[1]) == (computed >> 8);
}

BlockReply readBlock(SerialLink &link, std::uint32_t sector, std::uint16_t dataType, int blockLength,
                     const std::function<void()> &afterRequest)
{
    BlockReply reply;
    if (!link.write(frames::blockReadFrame(sector, dataType)))
        return reply;
    if (afterRequest)
        afterRequest();
    reply.openingAck = link.read(frames::ACK_BYTES);
    reply.header = link.read(frames::BLOCK_HEADER_BYTES);
    // The checksum follows the payload as it comes in, so checking a 16 KiB
    // block costs nothing once its last byte is there.
    std::uint16_t crc = 0;
    // Starting from 0 and feeding the pieces in order gives the same value as one crc16 call over
    // the whole payload, however the bytes are split.
    reply.data = link.readObserved(blockLength, [&crc](const char *bytes, qint64 count) {
        crc = crc16Update(crc, bytes, std::size_t(count));
    });
    // Set even after a short read; it stays unset only when the request could not be written.
    reply.dataCrc = crc;
    reply.crc = link.read(frames::CRC_BYTES);
    reply.closingAck = link.read(frames::ACK_BYTES);
    return reply;
}

} // namespace exchanges
