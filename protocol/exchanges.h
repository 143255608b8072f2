#pragma once
// Every request/response exchange with the logger, over the port seam. Replies
// are framed by length; each piece is one read under the port's deadline.
// A write that fails ends the exchange at once: nothing more is written or
// read, and the result is what had arrived before it. The link is then broken
// (SerialLink::write), so callers tell a lost link from a logger that did not
// answer by isBroken().

#include "frames.h"
#include "serial_link.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace exchanges {

// Reads and returns every byte waiting in the input buffer.
QByteArray discardPending(SerialLink &link);

struct ConfigReply {
    QByteArray handshakeAck;
    QByteArray commandAck;
    QByteArray payload;    // what arrived of the announced payload
    bool answered = false; // false: the command ack was missing or too short to hold the length
};
// Configuration read: handshake, read-all request, payload. Discards first;
// the discarded bytes are handed back through `discarded`.
ConfigReply readConfiguration(SerialLink &link, QByteArray *discarded = nullptr);

struct AckPair {
    QByteArray first;
    QByteArray second;
    bool succeeded() const { return frames::ackSucceeded(first) && frames::ackSucceeded(second); }
};

// HS_WRITE exchange: discard, handshake, ack, body+CRC, ack. `bodyWithCrc` is
// one of the frames:: bodies. `beforeBody` runs after the handshake ack has
// arrived and may replace the body (the clock is read only then).
AckPair writeRecords(SerialLink &link, const QByteArray &bodyWithCrc, QByteArray *discarded = nullptr,
                     const std::function<QByteArray()> &beforeBody = {});

// Set the clock: the device time is taken from `nowUnixSeconds` only after
// the handshake ack has been read.
AckPair setClock(SerialLink &link, const std::function<std::int64_t()> &nowUnixSeconds,
                 QByteArray *discarded = nullptr);

// Erase: handshake only, then two acks. Does not discard first.
AckPair erase(SerialLink &link, std::uint8_t mask);

// Block-count query. The count only from a reply whose acks report success
// and whose record is the one asked for (group 0x0F, the id, 4 bytes) with
// its checksum; otherwise nothing, and `*why` says what was wrong.
std::optional<std::uint32_t> queryBlockCount(SerialLink &link, std::uint8_t countRecordId, QString *why = nullptr);

struct BlockReply {
    QByteArray openingAck;
    QByteArray header;
    QByteArray data;
    QByteArray crc;
    QByteArray closingAck;
    // Checksum of `data` as readBlock took it while the bytes arrived; when
    // unset, crcMatches computes it from `data`.
    std::optional<std::uint16_t> dataCrc;
    bool acksMatch() const { return openingAck == closingAck; }
    // Every piece of the block arrived at its full length.
    bool complete(int blockLength) const;
    // CRC-16 of the payload equals the received CRC bytes, low byte first.
    bool crcMatches() const;
};
// One block read attempt: every piece is read whatever arrives.
// `afterRequest` runs once the request is written and before the first reply
// byte is read, so its work overlaps the logger's turnaround; it does not run
// when the request could not be written.
BlockReply readBlock(SerialLink &link, std::uint32_t sector, std::uint16_t dataType, int blockLength,
                     const std::function<void()> &afterRequest = {});

} // namespace exchanges
