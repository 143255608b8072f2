// The simulated logger's protocol state machine, fed directly (no terminal).
#include "common/mock_link.h"
#include "protocol/crc16.h"
#include "tools/sim/sim_logger.h"

#include <QtTest>

using sim::SimConfig;
using sim::SimFaults;
using sim::SimFrame;
using sim::SimLogger;

// Makes SimFaults usable as a QTest column type, which blockFaults_data and its QFETCH counterpart
// rely on. The macro has to stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(sim::SimFaults)

namespace {

// The device counts seconds from 2000-01-01, not from the Unix epoch: 7671 days * 86400 =
// 662774400.
constexpr std::uint32_t FROZEN_DEVICE_TIME_S = 662774400; // 2021-01-01 00:00:00 UTC
constexpr int ACC_BLOCK_BYTES = 16384;
// Addresses on the wire are in sectors of 512 bytes, so one 16384-byte block spans 32 of them and
// consecutive acc blocks start 32 apart.
constexpr std::uint32_t ACC_START_SECTOR = 2560;
constexpr std::uint32_t ACC_SECTORS_PER_BLOCK = 32;

// A seven-byte handshake followed by its body. The last two handshake bytes hold the body length,
// low byte first, without the CRC: 04 00 announces four bytes, and 98 1B is the CRC behind them.
const QByteArray READ_ALL = hex("65 00 00 00 00 04 00") + hex("00 00 80 00 98 1B");

// The common starting point of nearly every test. With the clock frozen, two configuration reads
// of an unchanged logger are identical, so whole replies and record maps can be compared.
SimConfig frozenConfig()
{
    SimConfig c;
    c.deviceTime = FROZEN_DEVICE_TIME_S;
    c.freezeTime = true;
    // Order is acc, mag, pressure, light, temp, the same as record ids 0x05 to 0x09 of group 0x0F.
    // Many expectations below, such as block 17 being the first unrecorded acc block, depend on
    // these numbers.
    c.blockCounts = {16, 8, 4, 32, 32};
    return c;
}

// Builds the handshake that reads one acc block; blockNumber counts from 1. Block 2 is sector 2560
// + 1 * 32 = 2592, sent low byte first, giving 6A 20 0A 00 00 01 01. This command has no body, so
// no CRC follows.
QByteArray accBlockRead(int blockNumber)
{
    const std::uint32_t sector = ACC_START_SECTOR + std::uint32_t(blockNumber - 1) * ACC_SECTORS_PER_BLOCK;
    QByteArray hs = hex("6A");
    for (int i = 0; i < 4; ++i)
        hs.append(char((sector >> (8 * i)) & 0xFF));
    return hs + hex("01 01");
}

// Appends the CRC low byte first, the order in which u16 reads it back.
QByteArray withCrc(const QByteArray &body)
{
    const std::uint16_t crc = crc16(body, 0, body.size());
    return body + QByteArray(1, char(crc & 0xFF)) + QByteArray(1, char(crc >> 8));
}

// Little-endian read. The casts to uint8_t keep bytes of 0x80 and above from being sign-extended
// into the upper half. There is no length check, so the caller must make sure that both bytes
// exist.
std::uint16_t u16(const QByteArray &b, int at) { return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8); }
std::uint32_t u32(const QByteArray &b, int at) { return std::uint32_t(u16(b, at)) | std::uint32_t(u16(b, at + 2)) << 16; }

// A block reply cut into its five parts. The two acks are kept whole because the tests compare
// them with each other.
struct Block {
    QByteArray opening, header, data, crc, closing;
    // The size test comes first because a truncated reply leaves crc empty, and u16 would then
    // index past its end.
    bool crcOk() const { return crc.size() == 2 && crc16(data, 0, data.size()) == u16(crc, 0); }
};
// Cuts at fixed offsets and trusts the expected length, not the reply. A short reply does not fail
// here: mid() returns fewer bytes or none, so missing data shows up as a failed crcOk or as
// unequal acks.
Block splitBlock(const QByteArray &reply, int length)
{
    Block b;
    b.opening = reply.mid(0, 8);
    b.header = reply.mid(8, 10);
    b.data = reply.mid(18, length);
    b.crc = reply.mid(18 + length, 2);
    b.closing = reply.mid(20 + length, 8);
    return b;
}

// Payload of a configuration read as (group, id) -> value.
QMap<QPair<int, int>, QByteArray> readAllRecords(SimLogger &logger, QByteArray *raw = nullptr)
{
    // This is a real read on the given logger: it adds frames to the log and is subject to any
    // faults that are set.
    const QByteArray reply = logger.feed(READ_ALL);
    // The second ack starts at byte 8 and carries the payload length at its offset 3. The reply
    // must therefore hold both acks, so do not call this on a logger that is silent or hung up.
    const int n = u16(reply, 8 + 3);
    const QByteArray payload = reply.mid(16, n);
    if (raw)
        *raw = payload;
    // A record that occurs twice in the payload ends up as one entry holding the later value.
    QMap<QPair<int, int>, QByteArray> records;
    // Each record is group, id, a marker byte, the value length, then the value. 0F 08 01 04 20 00
    // 00 00 gives key (0x0F, 0x08) with four value bytes, and the walk moves on by 4 + 4 = 8. The
    // loop condition keeps the four header bytes inside the payload.
    for (int at = 0; at + 4 <= payload.size();) {
        const int len = std::uint8_t(payload[at + 3]);
        if (payload[at + 2] == char(0x01))
            records[{std::uint8_t(payload[at]), std::uint8_t(payload[at + 1])}] = payload.mid(at + 4, len);
        // Steps over records with another marker as well, so that they are skipped without losing
        // alignment.
        at += 4 + len;
    }
    return records;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to get its rows. Tests build their own loggers, so no device state passes from one to the
// next.
class TestSimLogger : public QObject {
    Q_OBJECT
private slots:
    void replyShapes_data()
    {
        // Each row gives a request and the sizes of the reply's parts in order. An entry of 8 is
        // taken to be an ack and checked as one, so a data part of exactly 8 bytes cannot be
        // listed here.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QList<int>>("pieces");      // -1: the length announced in the command ack
        QTest::addColumn<QList<int>>("failingAcks"); // 1-based acks whose status is not 0

        QTest::newRow("read-all") << READ_ALL << QList<int>{8, 8, -1, 2} << QList<int>{};
        // The third part is one record plus its CRC: 4 header bytes + 4 bytes of count + 2 = 10.
        QTest::newRow("count acc") << hex("65 00 00 00 00 02 00 0F 05 9B 40") << QList<int>{8, 8, 10} << QList<int>{};
        QTest::newRow("count mag") << hex("65 00 00 00 00 02 00 0F 06 F8 70") << QList<int>{8, 8, 10} << QList<int>{};
        QTest::newRow("count pressure") << hex("65 00 00 00 00 02 00 0F 07 D9 60") << QList<int>{8, 8, 10} << QList<int>{};
        QTest::newRow("count light") << hex("65 00 00 00 00 02 00 0F 08 36 91") << QList<int>{8, 8, 10} << QList<int>{};
        QTest::newRow("count temp") << hex("65 00 00 00 00 02 00 0F 09 17 81") << QList<int>{8, 8, 10} << QList<int>{};
        // The body is well formed and its CRC correct, so the refusal in the second ack is about
        // the record id alone. No payload follows.
        QTest::newRow("unknown record") << hex("65 00 00 00 00 02 00") + withCrc(hex("0F 77"))
                                        << QList<int>{8, 8} << QList<int>{2};
        QTest::newRow("activate") << hex("66 00 00 00 00 04 00 01 13 01 01 97 4F") << QList<int>{8, 8} << QList<int>{};
        QTest::newRow("user params")
            << hex("66 00 00 00 00 14 00 8F 01 01 1B 8F 02 01 02 8F 03 01 01 8F 04 01 02 8F 0B 01 55 69 75")
            << QList<int>{8, 8} << QList<int>{};
        // The value 80 22 81 27 is 0x27812280 = 662774400, the same moment as the frozen device
        // time.
        QTest::newRow("set clock") << hex("66 00 00 00 00 07 00 01 05 04 80 22 81 27 D4 3B") << QList<int>{8, 8} << QList<int>{};
        QTest::newRow("erase all") << hex("6C 01 00 FF 00 00 00") << QList<int>{8, 8} << QList<int>{};
        // The last byte selects the sensor by bit: 01 acc, 02 mag, 04 pressure, 08 light, 10 temp.
        // The erase mask uses the same bits. Block length depends on the sensor, as the following
        // rows show.
        QTest::newRow("block acc") << hex("6A 00 0A 00 00 01 01") << QList<int>{8, 10, 16384, 2, 8} << QList<int>{};
        QTest::newRow("block mag") << hex("6A 00 4A 6B 00 01 02") << QList<int>{8, 10, 16384, 2, 8} << QList<int>{};
        QTest::newRow("block pressure") << hex("6A 06 8A D6 00 01 04") << QList<int>{8, 10, 1536, 2, 8} << QList<int>{};
        QTest::newRow("block light") << hex("6A 04 52 E1 00 01 08") << QList<int>{8, 10, 1024, 2, 8} << QList<int>{};
        QTest::newRow("block temp") << hex("6A 00 82 E8 00 01 10") << QList<int>{8, 10, 1024, 2, 8} << QList<int>{};
        // Even a refused block read keeps its framing: both acks, the header and a CRC arrive
        // around zero data bytes, 28 bytes in all.
        QTest::newRow("block unknown type") << hex("6A 00 0A 00 00 03 00") << QList<int>{8, 10, 0, 2, 8} << QList<int>{1, 2};
    }
    void replyShapes()
    {
        QFETCH(QByteArray, request);
        QFETCH(QList<int>, pieces);
        QFETCH(QList<int>, failingAcks);
        SimLogger logger(frozenConfig());
        const QByteArray reply = logger.feed(request);

        // Walks the reply by the expected part sizes; at is the start of the current part.
        int at = 0;
        int ackNumber = 0;
        for (int size : pieces) {
            if (size == -1)
                size = u16(reply, 8 + 3);
            if (size == 8) {
                const QByteArray ackBytes = reply.mid(at, 8);
                // mid() shortens at the end of the reply, so this check has to pass before bytes 0
                // and 7 are indexed.
                QCOMPARE(ackBytes.size(), 8);
                QCOMPARE(ackBytes[0], request[0]); // acks name the opcode they answer
                ++ackNumber;
                // Byte 7 of an ack is its status, where 0 means success. The comparison works both
                // ways: a listed ack must fail and an unlisted one must not.
                QCOMPARE(ackBytes[7] != 0, failingAcks.contains(ackNumber));
            }
            at += size;
        }
        // Catches both missing bytes and anything sent after the last expected part.
        QCOMPARE(reply.size(), at);
    }

    void configurationReadCoversEveryRecord()
    {
        SimLogger logger(frozenConfig());
        const QByteArray reply = logger.feed(READ_ALL);
        const int n = u16(reply, 8 + 3);
        QCOMPARE(reply.size(), 8 + 8 + n + 2);
        const QByteArray payload = reply.mid(16, n);
        // The CRC covers the payload only, not the two acks in front of it.
        QCOMPARE(u16(reply, 16 + n), crc16(payload, 0, payload.size()));

        const auto records = readAllRecords(logger);
        const QList<QPair<int, int>> keys{
            {0x01, 0x01}, {0x01, 0x02}, {0x01, 0x03}, {0x01, 0x04}, {0x01, 0x05}, {0x01, 0x07}, {0x01, 0x08}, {0x01, 0x09}, {0x01, 0x0A}, {0x01, 0x0B}, {0x01, 0x0C}, {0x01, 0x13}, {0x01, 0x14}, {0x01, 0x30}, {0x01, 0x16}, {0x01, 0x18}, {0x01, 0x19}, {0x01, 0x1A}, {0x01, 0x1C}, {0x01, 0x1D}, {0x01, 0x1E}, {0x01, 0x26}, {0x01, 0x27}, {0x01, 0x28}, {0x01, 0x29}, {0x01, 0x2A}, {0x01, 0x2B}, {0x01, 0x2C}, {0x0F, 0x01}, {0x0F, 0x02}, {0x0F, 0x03}, {0x0F, 0x04}, {0x0F, 0x05}, {0x0F, 0x06}, {0x0F, 0x07}, {0x0F, 0x08}, {0x0F, 0x09}, {0x0F, 0x0A}, {0x0F, 0x0B}, {0x8F, 0x01}, {0x8F, 0x02}, {0x8F, 0x03}, {0x8F, 0x04}, {0x8F, 0x0B}};
        for (const auto &k : keys)
            QVERIFY2(records.contains(k), qPrintable(QStringLiteral("missing %1/%2").arg(k.first).arg(k.second)));
        // Together with the loop above this makes the set exact: a record added to the simulator's
        // answer fails here until it is listed in keys.
        QCOMPARE(records.size(), keys.size());

        // Value widths the tool's decoders rely on, and a few values.
        QCOMPARE(records[qMakePair(0x01, 0x07)].size(), 6);
        QCOMPARE(records[qMakePair(0x01, 0x0B)].size(), 8);
        QCOMPARE(records[qMakePair(0x01, 0x0A)], hex("90 65"));
        QCOMPARE(records[qMakePair(0x01, 0x03)], hex("02 01 01 06"));
        // frozenConfig leaves the logger id alone, so this is the SimConfig default.
        // readBackFaults expects the same number.
        QCOMPARE(u32(records[qMakePair(0x01, 0x04)], 0), 4711u);
        QCOMPARE(u32(records[qMakePair(0x01, 0x05)], 0), FROZEN_DEVICE_TIME_S);
        QCOMPARE(u32(records[qMakePair(0x0F, 0x05)], 0), 16u);
        QCOMPARE(u32(records[qMakePair(0x0F, 0x07)], 0), 4u);
        QCOMPARE(records[qMakePair(0x8F, 0x01)], hex("FF"));
    }

    void blockCountReply()
    {
        SimLogger logger(frozenConfig());
        const QByteArray reply = logger.feed(hex("65 00 00 00 00 02 00 0F 08 36 91"));
        const QByteArray record = reply.mid(16);
        // Light count: group 0F, id 08, marker 01, length 4, then 0x20 = 32 blocks, low byte
        // first.
        QCOMPARE(record.left(8), hex("0F 08 01 04 20 00 00 00"));
        QCOMPARE(u16(record, 8), crc16(record, 0, 8));
    }

    void blockContent()
    {
        SimLogger logger(frozenConfig());
        const Block first = splitBlock(logger.feed(accBlockRead(1)), ACC_BLOCK_BYTES);
        // Recorded content is a pure function of type, sector and length, so the expected bytes
        // can be computed without a logger. The type is the last two request bytes read low byte
        // first: 01 01 is 0x0101, and 01 02 for mag is 0x0201.
        QCOMPARE(first.data, SimLogger::blockAt(0x0101, ACC_START_SECTOR, ACC_BLOCK_BYTES));
        QVERIFY(first.crcOk());
        QCOMPARE(first.closing, first.opening);

        const Block second = splitBlock(logger.feed(accBlockRead(2)), ACC_BLOCK_BYTES);
        QCOMPARE(second.data, SimLogger::blockAt(0x0101, ACC_START_SECTOR + 32, ACC_BLOCK_BYTES));
        QVERIFY(second.data != first.data);
        QVERIFY(SimLogger::blockAt(0x0201, ACC_START_SECTOR, 64) != first.data.left(64));
        // A shorter request yields a prefix of the longer one, so content does not depend on the
        // length asked for.
        QCOMPARE(SimLogger::blockAt(0x0101, ACC_START_SECTOR, 100), first.data.left(100));

        // Beyond the recorded count the memory reads back erased.
        const Block unrecorded = splitBlock(logger.feed(accBlockRead(17)), ACC_BLOCK_BYTES);
        QCOMPARE(unrecorded.data, QByteArray(ACC_BLOCK_BYTES, char(0xFF)));
        QVERIFY(unrecorded.crcOk());
    }

    void anySplitGivesTheSameAnswer()
    {
        // Mixes commands with and without bodies, including a write and an erase between the two
        // configuration reads, so the parser's state and the device's state both have to survive
        // the splitting. The frozen clock keeps the time record equal in all three runs.
        const QByteArray session = READ_ALL + hex("65 00 00 00 00 02 00 0F 05 9B 40")
                                   + hex("66 00 00 00 00 04 00 01 13 01 01 97 4F") + accBlockRead(3) + hex("6C 01 00 02 00 00 00")
                                   + READ_ALL + hex("6A 00 82 E8 00 01 10");
        SimLogger whole(frozenConfig());
        const QByteArray expected = whole.feed(session);

        SimLogger bytewise(frozenConfig());
        QByteArray got;
        for (char b : session)
            got += bytewise.feed(QByteArray(1, b));
        QCOMPARE(got, expected);

        SimLogger chunked(frozenConfig());
        got.clear();
        // Five bytes is less than the shortest frame, the seven-byte handshake, so no chunk holds
        // a whole one and cuts fall inside handshakes and bodies alike.
        for (int at = 0; at < session.size(); at += 5)
            got += chunked.feed(session.mid(at, 5));
        QCOMPARE(got, expected);
        QCOMPARE(whole.frames().size(), 11); // 7 handshakes, 4 bodies
    }

    void writesShowInTheNextRead()
    {
        SimLogger logger(frozenConfig());
        // One body carrying five records of four bytes each, hence the announced length 0x14 = 20.
        // All of them must be applied, not just the first.
        logger.feed(hex("66 00 00 00 00 14 00 8F 01 01 1B 8F 02 01 02 8F 03 01 01 8F 04 01 02 8F 0B 01 55 69 75"));
        logger.feed(hex("66 00 00 00 00 04 00 01 13 01 01 97 4F"));
        logger.feed(hex("66 00 00 00 00 07 00 01 05 04 80 9D 9E 25 15 DA")); // 2020-01-01
        const auto r = readAllRecords(logger);
        QCOMPARE(r[qMakePair(0x8F, 0x01)], hex("1B"));
        QCOMPARE(r[qMakePair(0x8F, 0x02)], hex("02"));
        QCOMPARE(r[qMakePair(0x8F, 0x03)], hex("01"));
        QCOMPARE(r[qMakePair(0x8F, 0x04)], hex("02"));
        QCOMPARE(r[qMakePair(0x8F, 0x0B)], hex("55"));
        QCOMPARE(r[qMakePair(0x01, 0x13)], hex("01"));
        // Setting a frozen clock still moves it to the written value; freezing only stops it from
        // advancing afterwards.
        QCOMPARE(r[qMakePair(0x01, 0x05)], hex("80 9D 9E 25"));
        QCOMPARE(r[qMakePair(0x0F, 0x01)], hex("1B")); // factory values stay
    }

    void bodyWithBadCrcIsRejected()
    {
        SimLogger logger(frozenConfig());
        // The valid activate command with the last CRC byte changed from 4F to 4E. Both acks still
        // come, and only the second can report the failure because the body follows the handshake.
        const QByteArray reply = logger.feed(hex("66 00 00 00 00 04 00 01 13 01 01 97 4E"));
        QCOMPARE(reply.size(), 16);
        QVERIFY(reply[15] != 0);
        QCOMPARE(readAllRecords(logger)[qMakePair(0x01, 0x13)], hex("00"));
        // Frame 0 is the handshake and frame 1 the bad body. The configuration read just above
        // only appended frames, so the index still holds.
        QVERIFY(!logger.frames().at(1).crcOk);
    }

    void clockFollowsTheWallClockUnlessFrozen()
    {
        SimConfig c = frozenConfig();
        c.freezeTime = false;
        SimLogger logger(c);
        std::int64_t nowUnix = 1700000000;
        // The clock supplies Unix seconds, and device time advances by the difference since it was
        // installed. The lambda captures nowUnix by reference, so changing the variable moves the
        // clock without waiting.
        logger.setClock([&] { return nowUnix; });
        nowUnix += 90;
        QCOMPARE(logger.deviceTime(), FROZEN_DEVICE_TIME_S + 90);
        // Setting the clock also moves the reference point: the 90 seconds that passed before are
        // not added again, only the 5 that follow.
        logger.feed(hex("66 00 00 00 00 07 00 01 05 04 80 9D 9E 25 15 DA"));
        nowUnix += 5;
        QCOMPARE(logger.deviceTime(), 0x259E9D80u + 5);

        SimLogger frozen(frozenConfig());
        frozen.setClock([&] { return nowUnix; });
        nowUnix += 1000;
        QCOMPARE(frozen.deviceTime(), FROZEN_DEVICE_TIME_S);
    }

    void eraseZeroesCounts_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<QList<int>>("countsAfter"); // acc, mag, pressure, light, temp
        QTest::newRow("acc") << 0x01 << QList<int>{0, 8, 4, 32, 32};
        QTest::newRow("mag") << 0x02 << QList<int>{16, 0, 4, 32, 32};
        QTest::newRow("light") << 0x08 << QList<int>{16, 8, 4, 0, 32};
        QTest::newRow("temp") << 0x10 << QList<int>{16, 8, 4, 32, 0};
        QTest::newRow("all") << 0xFF << QList<int>{0, 0, 0, 0, 0};
        // An empty mask is accepted with good acks and changes nothing.
        QTest::newRow("none") << 0x00 << QList<int>{16, 8, 4, 32, 32};
    }
    void eraseZeroesCounts()
    {
        QFETCH(int, mask);
        QFETCH(QList<int>, countsAfter);
        SimLogger logger(frozenConfig());
        QByteArray erase = hex("6C 01 00 00 00 00 00");
        // The mask sits at byte 3, one bit per sensor; 0xFF covers all five.
        erase[3] = char(mask);
        const QByteArray acks = logger.feed(erase);
        QCOMPARE(acks.size(), 16);
        // Bytes 7 and 15 are the status bytes of the two acks; the OR is 0 only if both are.
        QCOMPARE(int(acks[7]) | int(acks[15]), 0);
        const auto r = readAllRecords(logger);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(int(u32(r[qMakePair(0x0F, 0x05 + i)], 0)), countsAfter[i]);
        // The erased region now reads back as empty flash.
        if (mask & 0x01)
            QCOMPARE(splitBlock(logger.feed(accBlockRead(1)), ACC_BLOCK_BYTES).data,
                     QByteArray(ACC_BLOCK_BYTES, char(0xFF)));
    }

    // The faults the read-back of an erase, a clock and a logger's identity
    // are tried with.
    void readBackFaults()
    {
        const QByteArray eraseAll = hex("6C 01 00 FF 00 00 00");
        const auto counts = [](SimLogger &l) { return u32(readAllRecords(l)[qMakePair(0x0F, 0x05)], 0); };
        {
            SimLogger logger(frozenConfig());
            SimFaults f;
            f.eraseAckCut = true;
            logger.setFaults(f);
            // The first ack arrives whole and the second is cut to ERASE_CUT_ACK_BYTES, so a host
            // sees a broken answer to an erase that did happen.
            QCOMPARE(logger.feed(eraseAll).size(), 8 + sim::ERASE_CUT_ACK_BYTES);
            QCOMPARE(counts(logger), 0u); // carried out all the same
        }
        {
            std::int64_t ms = 0;
            SimLogger logger(frozenConfig());
            // A millisecond clock separate from setClock. It times the delayed output and is moved
            // by hand here.
            logger.setMsClock([&ms] { return ms; });
            SimFaults f;
            f.slowEraseMs = 5000;
            logger.setFaults(f);
            // Only the first ack comes at once. The second is held back until lateOutput is asked
            // for it at 5000 ms or later; at 4999 it still returns nothing.
            QCOMPARE(logger.feed(eraseAll).size(), 8);
            QCOMPARE(logger.msUntilLateOutput(), std::int64_t(5000));
            ms = 4999;
            QVERIFY(logger.feed(READ_ALL).isEmpty()); // busy: dropped, not queued
            QVERIFY(logger.lateOutput().isEmpty());
            ms = 5000;
            QCOMPARE(logger.lateOutput(), SimLogger::ack(0x6C, 0x02, 0, 0xFF, 0));
            QCOMPARE(counts(logger), 0u);
        }
        {
            SimLogger logger(frozenConfig());
            SimFaults f;
            f.clockKeepsTime = true;
            logger.setFaults(f);
            // The command is acknowledged as successful twice, yet the time stays, so a host can
            // only notice by reading the clock back.
            const QByteArray reply = logger.feed(hex("66 00 00 00 00 07 00") + withCrc(hex("01 05 04 00 00 00 10")));
            QCOMPARE(int(reply[7]) | int(reply[15]), 0);
            QCOMPARE(logger.deviceTime(), FROZEN_DEVICE_TIME_S);
        }
        {
            SimLogger logger(frozenConfig());
            SimFaults f;
            f.countLagBlocks = 1;
            logger.setFaults(f);
            // The reported count stays at 16 while one block more holds data: block 17 reads as
            // recorded and block 18 = 16 + 2 as erased.
            QCOMPARE(counts(logger), 16u);
            QVERIFY(splitBlock(logger.feed(accBlockRead(17)), ACC_BLOCK_BYTES).data != QByteArray(ACC_BLOCK_BYTES, char(0xFF)));
            QCOMPARE(splitBlock(logger.feed(accBlockRead(18)), ACC_BLOCK_BYTES).data, QByteArray(ACC_BLOCK_BYTES, char(0xFF)));
        }
        {
            SimLogger logger(frozenConfig());
            // Read before the faults are set, as the reference for the original logger's content.
            const QByteArray before = splitBlock(logger.feed(accBlockRead(1)), ACC_BLOCK_BYTES).data;
            SimFaults f;
            f.swapToLoggerId = 99;
            f.swapAfterReads = 1;
            logger.setFaults(f);
            // The first configuration read still shows the old identity and the second the new
            // one. Block content changes with it, since the recording belongs to another logger.
            QCOMPARE(u32(readAllRecords(logger)[qMakePair(0x01, 0x04)], 0), 4711u);
            QCOMPARE(u32(readAllRecords(logger)[qMakePair(0x01, 0x04)], 0), 99u);
            QVERIFY(splitBlock(logger.feed(accBlockRead(1)), ACC_BLOCK_BYTES).data != before);
        }
    }

    void blockFaults_data()
    {
        QTest::addColumn<SimFaults>("faults");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("replyBytes");
        QTest::addColumn<bool>("acksEqual");
        QTest::addColumn<bool>("crcOk");
        QTest::addColumn<bool>("hungUp");
        // 8 + 10 + 16384 + 2 + 8 = 16412 bytes.
        const int full = 8 + 10 + ACC_BLOCK_BYTES + 2 + 8;

        SimFaults f;
        QTest::newRow("no fault") << f << 2 << full << true << true << false;
        f.badCrcBlock = 2;
        QTest::newRow("bad crc, that block") << f << 2 << full << true << false << false;
        QTest::newRow("bad crc, other block") << f << 1 << full << true << true << false;
        // Resetting f before each new fault keeps the rows independent; otherwise the previous
        // fault would still be active.
        f = SimFaults();
        f.ackMismatchBlock = 2;
        QTest::newRow("ack mismatch") << f << 2 << full << false << true << false;
        f = SimFaults();
        f.shortPayloadBlock = 2;
        f.shortPayloadMissingBytes = 100;
        // The reply is 16312 bytes, but splitBlock looks for the CRC at 16402 and the closing ack
        // at 16404. Both come out empty, which is why the two flags are false.
        QTest::newRow("short payload") << f << 2 << full - 100 << false << false << false;
        f = SimFaults();
        f.hangUpBlock = 2;
        // The reply stops halfway through the data, after 8 + 10 + 8192 = 8210 bytes, with no CRC
        // or closing ack.
        QTest::newRow("hang up") << f << 2 << 8 + 10 + ACC_BLOCK_BYTES / 2 << false << false << true;
    }
    void blockFaults()
    {
        QFETCH(SimFaults, faults);
        QFETCH(int, block);
        QFETCH(int, replyBytes);
        QFETCH(bool, acksEqual);
        QFETCH(bool, crcOk);
        QFETCH(bool, hungUp);
        SimLogger logger(frozenConfig());
        logger.setFaults(faults);
        const QByteArray reply = logger.feed(accBlockRead(block));
        QCOMPARE(reply.size(), replyBytes);
        const Block b = splitBlock(reply, ACC_BLOCK_BYTES);
        QCOMPARE(b.opening == b.closing, acksEqual);
        QCOMPARE(b.crcOk(), crcOk);
        QCOMPARE(logger.hungUp(), hungUp);
        if (hungUp)
            QVERIFY(logger.feed(READ_ALL).isEmpty());
    }

    // Answers from precomputed memory are byte for byte those generated on
    // demand, faults included; blocks beyond the count still read back erased.
    void precomputedBlocksAnswerAlike_data() { blockFaults_data(); }
    void precomputedBlocksAnswerAlike()
    {
        QFETCH(SimFaults, faults);
        QFETCH(int, block);
        SimLogger generated(frozenConfig());
        SimLogger precomputed(frozenConfig());
        // Precomputes more blocks than are recorded, so that block 17 is in memory but must still
        // answer as erased.
        precomputed.precomputeBlocks(sim::Acc, 20); // 16 are recorded
        generated.setFaults(faults);
        precomputed.setFaults(faults);
        // Both loggers get the same reads in the same order, so faults that count attempts or end
        // the connection stay in step. After a hang-up both answers are empty and still have to
        // match.
        for (int b : {1, block, 17})
            QCOMPARE(precomputed.feed(accBlockRead(b)), generated.feed(accBlockRead(b)));
    }

    void ackMismatchLastsForTheGivenAttempts()
    {
        SimLogger logger(frozenConfig());
        SimFaults f;
        f.ackMismatchBlock = 5;
        f.ackMismatchAttempts = 2;
        logger.setFaults(f);
        QList<bool> equal;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const Block b = splitBlock(logger.feed(accBlockRead(5)), ACC_BLOCK_BYTES);
            equal << (b.opening == b.closing);
        }
        QCOMPARE(equal, (QList<bool>{false, false, true}));
    }

    void ackStatusFault_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("ackNumber");
        QTest::addColumn<bool>("applied"); // whether the command still took effect
        QTest::newRow("erase, second ack") << hex("6C 01 00 FF 00 00 00") << 2 << false;
        QTest::newRow("erase, first ack") << hex("6C 01 00 FF 00 00 00") << 1 << false;
        QTest::newRow("set clock, first ack") << hex("66 00 00 00 00 07 00 01 05 04 80 9D 9E 25 15 DA") << 1 << false;
        QTest::newRow("set clock, second ack") << hex("66 00 00 00 00 07 00 01 05 04 80 9D 9E 25 15 DA") << 2 << false;
        QTest::newRow("read, second ack") << READ_ALL << 2 << true;
    }
    void ackStatusFault()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, ackNumber);
        QFETCH(bool, applied);
        SimLogger logger(frozenConfig());
        SimFaults f;
        // Limits the fault to the opcode of the request. In the erase and clock rows the
        // surrounding configuration reads are therefore unaffected.
        f.statusOpcode = std::uint8_t(request[0]);
        f.statusAck = ackNumber;
        f.status = 0x01;
        logger.setFaults(f);
        // In the read row this call already gets the faulty ack. It still parses because the
        // payload follows regardless of the status.
        const auto before = readAllRecords(logger);
        const QByteArray reply = logger.feed(request);
        // Both acks are sent in every row; a failing first ack does not suppress the second, whose
        // status is then 0.
        QCOMPARE(int(reply[7]), ackNumber == 1 ? 1 : 0);
        QCOMPARE(int(reply[15]), ackNumber == 2 ? 1 : 0);
        if (applied)
            QVERIFY(reply.size() > 16);
        else
            QCOMPARE(readAllRecords(logger), before);
    }

    void silentAndShortAcks()
    {
        SimLogger logger(frozenConfig());
        SimFaults f;
        f.silent = true;
        logger.setFaults(f);
        QVERIFY(logger.feed(READ_ALL + accBlockRead(1)).isEmpty());
        // Two frames for the configuration read, handshake and body, and one for the block read:
        // silence stops the answers, not the parsing.
        QCOMPARE(logger.frames().size(), 3); // still listening

        f = SimFaults();
        f.shortAckBytes = 3;
        logger.setFaults(f);
        // Each ack keeps its first three bytes: opcode, A5 and the ack's number, 01 or 02.
        QCOMPARE(logger.feed(hex("6C 01 00 01 00 00 00")), hex("6C A5 01 6C A5 02"));
        // Only the acks are shortened. Header, data and CRC stay complete: 3 + 10 + 16384 + 2 + 3
        // = 16402.
        QCOMPARE(logger.feed(accBlockRead(1)).size(), 3 + 10 + ACC_BLOCK_BYTES + 2 + 3);
        // Zero is a real length here, an ack of no bytes, and does not switch the fault off.
        f.shortAckBytes = 0;
        logger.setFaults(f);
        QVERIFY(logger.feed(hex("66 00 00 00 00 04 00 01 13 01 01 97 4F")).isEmpty());
    }

    void frameLogKeepsWhatWasParsed()
    {
        SimLogger logger(frozenConfig());
        QStringList observed;
        logger.setFrameObserver([&](const SimFrame &f) { observed << f.toLogLine(); });
        // Nine bytes are the whole handshake plus two of the six body bytes. The body is logged
        // once, complete with its CRC, after the second feed, and the two stray bytes form a
        // single junk frame.
        logger.feed(hex("00 13") + READ_ALL.left(9));
        logger.feed(READ_ALL.mid(9));
        QCOMPARE(observed, (QStringList{QStringLiteral("junk 00 13"), QStringLiteral("hs   65 00 00 00 00 04 00"),
                                        QStringLiteral("body 00 00 80 00 98 1B")}));
        QCOMPARE(logger.frames().size(), 3);
        QCOMPARE(logger.frames().at(2).kind, SimFrame::Body);
        logger.clearFrames();
        QVERIFY(logger.frames().isEmpty());
    }

    void garbageNeverCrashes()
    {
        // A stray byte before a frame costs nothing: the next frame is still understood.
        SimLogger logger(frozenConfig());
        QCOMPARE(logger.feed(hex("FF 00 42") + hex("6C 01 00 01 00 00 00")).size(), 16);

        // A fixed seed and a simple generator with unsigned wrap-around make a failing round
        // repeatable.
        quint32 seed = 12345;
        for (int round = 0; round < 200; ++round) {
            SimLogger fuzzed(frozenConfig());
            SimFaults f;
            f.badCrcBlock = round % 3;
            f.shortPayloadBlock = round % 5;
            fuzzed.setFaults(f);
            for (int chunk = 0; chunk < 20; ++chunk) {
                QByteArray junk;
                for (int i = 0; i < 64; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    // When the low three bits are 0, about one byte in eight, it is replaced by
                    // 0x65 + 0..7, a range holding the opcodes 65, 66, 6A and 6C used in these
                    // tests.
                    const quint8 b = quint8(seed >> 16);
                    // Bias towards opcodes so the parser gets deep into frames.
                    junk.append(char((b & 7) == 0 ? 0x65 + (b >> 3) % 8 : b));
                }
                const QByteArray out = fuzzed.feed(junk);
                // A generous ceiling of 20 full block replies plus 64 KiB for 64 input bytes. It
                // catches runaway output, while a crash would end the test run by itself.
                QVERIFY(out.size() <= 20 * (8 + 10 + ACC_BLOCK_BYTES + 2 + 8) + 0x10000);
            }
        }
    }

    void crcAgreesWithTheTool()
    {
        // 0x31C3 is the published check value of CRC-16/XMODEM, so the simulator and the tool
        // cannot merely agree on the same mistake.
        QCOMPARE(sim::crc16Xmodem("123456789", 9), std::uint16_t(0x31C3));
        const QByteArray block = SimLogger::blockAt(0x1001, 15237632, 1024);
        // Whole eight-byte slices, a tail, and lengths shorter than one slice.
        for (int length : {0, 1, 7, 8, 9, 15, 16, 1023, 1024})
            QCOMPARE(sim::crc16Xmodem(block.constData(), std::size_t(length)), crc16(block.constData(), std::size_t(length)));
    }

    void jsonConfiguration()
    {
        SimConfig c;
        QString error;
        // Numbers may be given as JSON numbers or as strings with a 0x prefix. Results are checked
        // through a configuration read, so the encoding into records is covered too.
        QVERIFY2(SimConfig::applyJson(R"({"logger_id": 99, "production_date": "2022-12-31",
                                          "firmware": {"version": "2.0.7", "description": "ABC"},
                                          "device_time": "0x10", "freeze_time": true,
                                          "counters": {"porc": 9}, "factory": {"device_mode": "0x1F"},
                                          "user": {"mag_resolution": 170}, "blocks": {"pressure": 7},
                                          "extra_payload_hex": "01 06 01 01 00"})",
                                      c, &error),
                 qPrintable(error));
        SimLogger logger(c);
        const auto r = readAllRecords(logger);
        QCOMPARE(u32(r[qMakePair(0x01, 0x04)], 0), 99u);
        // Year without the century, month, day: 22, 12, 31.
        QCOMPARE(r[qMakePair(0x01, 0x02)], hex("16 0C 1F"));
        QCOMPARE(r[qMakePair(0x01, 0x08)].right(3), hex("02 00 07"));
        // The description is padded with spaces to the record's fixed eight bytes.
        QCOMPARE(r[qMakePair(0x01, 0x0B)], QByteArray("ABC     "));
        QCOMPARE(u32(r[qMakePair(0x01, 0x05)], 0), 16u);
        QCOMPARE(r[qMakePair(0x01, 0x18)], hex("09"));
        QCOMPARE(r[qMakePair(0x0F, 0x01)], hex("1F"));
        QCOMPARE(r[qMakePair(0x8F, 0x0B)], hex("AA"));
        QCOMPARE(u32(r[qMakePair(0x0F, 0x07)], 0), 7u);
        // This record comes only from extra_payload_hex; it is not among the standard ones listed
        // in configurationReadCoversEveryRecord.
        QCOMPARE(r[qMakePair(0x01, 0x06)], hex("00"));

        const SimConfig untouched = c;
        // Unknown keys are refused and named in the error, so a typing mistake in a configuration
        // is not silently ignored.
        QVERIFY(!SimConfig::applyJson(R"({"loger_id": 1})", c, &error));
        QVERIFY(error.contains(QLatin1String("loger_id")));
        // The valid logger_id stands beside a bad value on purpose: it must not be applied when
        // the file as a whole is rejected.
        QVERIFY(!SimConfig::applyJson(R"({"logger_id": 5, "main_voltage": 300})", c, &error));
        QVERIFY(!SimConfig::applyJson("not json", c, &error));
        QCOMPARE(c.loggerId, untouched.loggerId); // a rejected file changes nothing

        QVERIFY(sim::parseBlockCounts(QStringLiteral("acc=3,temp=0x10"), c, &error));
        QCOMPARE(c.blockCounts[sim::Acc], 3u);
        QCOMPARE(c.blockCounts[sim::Temp], 16u);
        // An unknown sensor name is refused even after a valid entry, and so is a name without a
        // value on the next line.
        QVERIFY(!sim::parseBlockCounts(QStringLiteral("acc=3,gyro=1"), c, &error));
        QVERIFY(!sim::parseBlockCounts(QStringLiteral("acc"), c, &error));
    }

    void blockGenerationIsFast()
    {
        constexpr int STREAM_BYTES = 32 * 1024 * 1024;
        QElapsedTimer timer;
        timer.start();
        quint64 sum = 0;
        // Left uninitialised because fillBlock overwrites the whole buffer. Reusing one buffer
        // keeps allocation out of the measurement.
        QByteArray block(ACC_BLOCK_BYTES, Qt::Uninitialized);
        // 32 MiB / 16 KiB = 2048 rounds, so i also stays within the block when it picks a byte
        // below.
        for (int i = 0; i < STREAM_BYTES / ACC_BLOCK_BYTES; ++i) {
            SimLogger::fillBlock(0x0101, ACC_START_SECTOR + std::uint32_t(i) * 32, block.data(), block.size());
            // The sum is printed at the end, which keeps the optimiser from dropping the work
            // being timed.
            sum += std::uint8_t(block[i]);
            sum += sim::crc16Xmodem(block.constData(), std::size_t(block.size()));
        }
        const qint64 ms = qMax<qint64>(1, timer.elapsed());
        qInfo("generated and checksummed 32 MiB in %lld ms (sum %llu)", ms, sum);
        // Wall-clock limit: 32 MiB in 3 s is roughly 11 MiB/s, so a heavily loaded machine or a
        // slow debug build can affect the result.
        QVERIFY2(ms < 3000, "block generation is too slow for streaming benchmarks");
    }
};

// No application object is created. The tests need no event loop, because they feed the logger
// directly and move its clocks by hand.
QTEST_APPLESS_MAIN(TestSimLogger)
#include "test_sim_logger.moc"
