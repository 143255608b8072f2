// The reply handling of every exchange, over a port that answers with the
// fuzz input: short, long, garbled and missing acks, payload lengths that lie,
// replies cut anywhere, a line that hangs up (after which every write fails
// and must end its exchange). Several exchanges run one after the other on the
// same port, so leftovers of one reach the next.
#include "protocol/crc16.h"
#include "protocol/exchanges.h"
#include "protocol/frames.h"

#include "fuzz_link.h"

namespace {
constexpr int MAX_EXCHANGES_PER_INPUT = 12;
constexpr qint64 MAX_PAYLOAD_BYTES = 0xFFFF;      // the length field is 16 bits
constexpr qint64 STALE_BYTES_LIMIT = 31;          // what FuzzLink reports at most
constexpr std::int64_t CLOCK_UNIX_S = 1609459200; // 2021-01-01 00:00:00 UTC
const int BLOCK_LENGTHS[] = {16384, 1536, 1024};

void checkAck(const QByteArray &ack) { FUZZ_CHECK(ack.size() <= frames::ACK_BYTES); }

void checkAcks(const exchanges::AckPair &acks)
{
    checkAck(acks.first);
    checkAck(acks.second);
    // Success needs two whole acks with status 0; anything less is a failure.
    const bool whole = acks.first.size() == frames::ACK_BYTES && acks.second.size() == frames::ACK_BYTES;
    FUZZ_CHECK(acks.succeeded() == (whole && acks.first[frames::ACK_STATUS_INDEX] == 0 && acks.second[frames::ACK_STATUS_INDEX] == 0));
}

void configuration(FuzzLink &link)
{
    QByteArray stale;
    const exchanges::ConfigReply r = exchanges::readConfiguration(link, &stale);
    FUZZ_CHECK(stale.size() <= STALE_BYTES_LIMIT);
    checkAck(r.handshakeAck);
    checkAck(r.commandAck);
    FUZZ_CHECK(r.answered == (r.commandAck.size() >= 5));
    if (!r.answered)
        FUZZ_CHECK(r.payload.isEmpty());
    else
        FUZZ_CHECK(r.payload.size() <= frames::u16le(r.commandAck, 3));
    const QList<QByteArray> expected{frames::readHandshake(4), frames::readAllBody()};
    FUZZ_CHECK(link.writes.mid(0, 2) == expected.mid(0, link.writes.size()));
}

void writeRecords(FuzzLink &link, bool active)
{
    const QByteArray body = frames::deviceStateBody(active);
    checkAcks(exchanges::writeRecords(link, body));
    FUZZ_CHECK(link.writes.size() <= 2);
    if (!link.writes.isEmpty())
        FUZZ_CHECK(link.writes[0] == frames::writeHandshake(quint16(body.size() - frames::CRC_BYTES)));
    if (link.writes.size() == 2)
        FUZZ_CHECK(link.writes[1] == body);
}

void setClock(FuzzLink &link)
{
    checkAcks(exchanges::setClock(link, [] { return CLOCK_UNIX_S; }));
    if (link.writes.size() == 2)
        FUZZ_CHECK(link.writes[1] == frames::setClockBody(frames::deviceTimeFromUnix(CLOCK_UNIX_S)));
}

void erase(FuzzLink &link, std::uint8_t mask)
{
    checkAcks(exchanges::erase(link, mask));
    FUZZ_CHECK(link.writes.size() <= 1);
    if (!link.writes.isEmpty())
        FUZZ_CHECK(link.writes[0] == frames::eraseFrame(mask));
}

void blockCount(FuzzLink &link, std::uint8_t id)
{
    exchanges::queryBlockCount(link, id);
    if (link.writes.size() == 2)
        FUZZ_CHECK(link.writes[1] == frames::blockCountBody(id));
}

void block(FuzzLink &link, std::uint8_t selector)
{
    // Small blocks let the fuzzer build whole replies; the real sizes keep
    // the large reads honest.
    const int length = (selector & 0x80) ? BLOCK_LENGTHS[(selector >> 5) % 3] : (selector & 0x3F) + 1;
    const exchanges::BlockReply r = exchanges::readBlock(link, 0x0A00u + selector, 0x0801, length);
    checkAck(r.openingAck);
    checkAck(r.closingAck);
    FUZZ_CHECK(r.header.size() <= frames::BLOCK_HEADER_BYTES);
    FUZZ_CHECK(r.data.size() <= length);
    FUZZ_CHECK(r.crc.size() <= frames::CRC_BYTES);
    FUZZ_CHECK(r.complete(length) == (r.data.size() == length && r.crc.size() == frames::CRC_BYTES));
    if (r.crcMatches()) {
        const std::uint16_t crc = crc16(r.data.constData(), std::size_t(r.data.size()));
        FUZZ_CHECK(r.crc.size() == 2 && quint8(r.crc[0]) == (crc & 0xFF) && quint8(r.crc[1]) == (crc >> 8));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzLink link(data, size);
    for (int i = 0; i < MAX_EXCHANGES_PER_INPUT && !link.exhausted(); ++i) {
        const std::uint8_t selector = link.takeByte();
        const std::uint8_t arg = link.takeByte();
        link.writes.clear();
        link.writeFailed = false;
        link.callsAfterFailedWrite = 0;
        switch (selector % 6) {
        case 0: configuration(link); break;
        case 1: writeRecords(link, arg & 1); break;
        case 2: setClock(link); break;
        case 3: erase(link, arg); break;
        case 4: blockCount(link, arg); break;
        default: block(link, arg); break;
        }
        FUZZ_CHECK(link.largestRead <= MAX_PAYLOAD_BYTES);
        FUZZ_CHECK(link.callsAfterFailedWrite == 0);
    }
    return 0;
}
