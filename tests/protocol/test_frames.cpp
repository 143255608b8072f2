// CRC and the exact bytes of every request the tool puts on the wire.
#include "common/mock_link.h"
#include "protocol/crc16.h"
#include "protocol/frames.h"

#include <QtTest>

// Builders and CRC are compared with bytes written out in full, so a change in field order, byte
// order or checksum shows up as a wrong byte. The CRC is checked on its own first, against known
// values and a slow second implementation, because the request bodies end in it.
class TestFrames : public QObject {
    Q_OBJECT
private slots:
    // A range that does not lie wholly inside the data gives 0 and is not cut to fit: offset 5
    // with length 9 would end at 14 in nine bytes. An empty range gives 0 as well, so the result
    // alone does not tell the two apart.
    void crc_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("expected");
        const QByteArray check("123456789");
        // 0x31C3 is the published check value of CRC-16/XMODEM: polynomial 0x1021, start value 0,
        // no reflection and no final XOR.
        QTest::newRow("check value") << check << 0 << 9 << 0x31C3;
        QTest::newRow("inner range") << QByteArray("xx123456789yy") << 2 << 9 << 0x31C3;
        QTest::newRow("empty range") << check << 0 << 0 << 0;
        QTest::newRow("negative offset") << check << -1 << 9 << 0;
        QTest::newRow("offset at end") << check << 9 << 1 << 0;
        QTest::newRow("offset past end") << check << 20 << 3 << 0;
        QTest::newRow("range runs past end") << check << 5 << 9 << 0;
        QTest::newRow("null data") << QByteArray() << 0 << 4 << 0;
        // The same four bytes open the read-all request below, where 0x1B98 appears low byte first
        // as 98 1B.
        QTest::newRow("read-all body") << hex("00 00 80 00") << 0 << 4 << 0x1B98;
    }
    void crc()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, offset);
        QFETCH(int, length);
        QFETCH(int, expected);
        QCOMPARE(int(crc16(data, offset, length)), expected);
    }

    // The table-driven routine against the checksum's bit-by-bit definition:
    // every length around the eight-byte slices, a whole 16 KiB block, and the
    // block continued piece by piece at splits that cut them.
    void crcMatchesTheBitwiseDefinition()
    {
        // Each byte enters at the top and is shifted out bit by bit, with the polynomial applied
        // when a 1 falls out. For the single byte 01 the register starts at 0x0100, reaches 0x8000
        // after seven shifts, and the eighth leaves 0x1021.
        const auto bitwise = [](const QByteArray &data) {
            std::uint16_t crc = 0;
            for (const char c : data) {
                crc ^= std::uint16_t(std::uint8_t(c)) << 8;
                for (int bit = 0; bit < 8; ++bit)
                    crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
            }
            return crc;
        };
        QByteArray data;
        // A fixed seed gives the same data on each run, so a failure can be repeated. The unsigned
        // product wraps by definition, and the bytes come from bit 16 upwards because the low bits
        // of such a generator repeat quickly.
        std::uint32_t seed = 12345;
        for (int i = 0; i < 16384; ++i) {
            seed = seed * 1103515245u + 12345u;
            data.append(char(seed >> 16));
        }
        for (int length = 0; length <= 40; ++length)
            QCOMPARE(crc16(data.constData(), std::size_t(length)), bitwise(data.left(length)));
        QCOMPARE(crc16(data.constData(), std::size_t(data.size())), bitwise(data));
        // Every length up to a few dozen slices, from every alignment.
        for (int offset = 0; offset < 16; ++offset)
            for (int length = 0; length <= 200; ++length)
                QCOMPARE(crc16(data.constData() + offset, std::size_t(length)), bitwise(data.mid(offset, length)));
        // The CRC so far is the whole state between calls, so where the data is cut must not
        // matter. The sizes lie on and beside multiples of eight; with 5000 the pieces start at 0,
        // 5000, 10000 and 15000, and qMin shortens the last to 1384 bytes.
        for (const int piece : {1, 7, 9, 63, 64, 65, 4095, 4096, 5000}) {
            std::uint16_t crc = 0;
            for (int at = 0; at < data.size(); at += piece)
                crc = crc16Update(crc, data.constData() + at, std::size_t(qMin(piece, data.size() - at)));
            QCOMPARE(crc, bitwise(data));
        }
    }

    // A handshake carries the length of the body that follows it, without the two CRC bytes: 4 for
    // read-all, 2 for a count query, 20 for the user parameters and 7 for the clock. Bodies end in
    // their CRC, low byte first; the erase and block read frames have none.
    void wireBytes_data()
    {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("wire");
        using namespace frames;
        QTest::newRow("read handshake") << readHandshake(4) << hex("65 00 00 00 00 04 00");
        QTest::newRow("read-all body") << readAllBody() << hex("00 00 80 00 98 1B");
        QTest::newRow("count acc") << blockCountBody(0x05) << hex("0F 05 9B 40");
        QTest::newRow("count mag") << blockCountBody(0x06) << hex("0F 06 F8 70");
        QTest::newRow("count pressure") << blockCountBody(0x07) << hex("0F 07 D9 60");
        QTest::newRow("count light") << blockCountBody(0x08) << hex("0F 08 36 91");
        QTest::newRow("count temp") << blockCountBody(0x09) << hex("0F 09 17 81");
        QTest::newRow("count handshake") << readHandshake(2) << hex("65 00 00 00 00 02 00");
        QTest::newRow("activate") << deviceStateBody(true) << hex("01 13 01 01 97 4F");
        QTest::newRow("deactivate") << deviceStateBody(false) << hex("01 13 01 00 B6 5F");
        QTest::newRow("write handshake") << writeHandshake(20) << hex("66 00 00 00 00 14 00");
        // The five fields go out in order as groups of four bytes, each field last in its group.
        // The next row swaps the third and fourth values, so mixing up those two fields would be
        // noticed.
        QTest::newRow("user params 1B")
            << userParametersBody({0x1B, 2, 1, 2, 0x55})
            << hex("8F 01 01 1B 8F 02 01 02 8F 03 01 01 8F 04 01 02 8F 0B 01 55 69 75");
        QTest::newRow("user params 13")
            << userParametersBody({0x13, 2, 2, 1, 0x55})
            << hex("8F 01 01 13 8F 02 01 02 8F 03 01 02 8F 04 01 01 8F 0B 01 55 EF 31");
        // The device counts seconds from the start of 2000 UTC: 1609459200 - 946684800 =
        // 662774400, which is 0x27812280 and goes out as 80 22 81 27.
        QTest::newRow("clock 2021") << setClockBody(deviceTimeFromUnix(1609459200))
                                    << hex("01 05 04 80 22 81 27 D4 3B");
        QTest::newRow("clock 2020") << setClockBody(deviceTimeFromUnix(1577836800))
                                    << hex("01 05 04 80 9D 9E 25 15 DA");
        QTest::newRow("clock handshake") << writeHandshake(7) << hex("66 00 00 00 00 07 00");
        QTest::newRow("erase acc") << eraseFrame(0x01) << hex("6C 01 00 01 00 00 00");
        QTest::newRow("erase all") << eraseFrame(0xFF) << hex("6C 01 00 FF 00 00 00");
        QTest::newRow("block acc 1") << blockReadFrame(2560, 0x0101) << hex("6A 00 0A 00 00 01 01");
        // 15237632 is 0xE88200, sent as 00 82 E8 00, and 0x1001 is sent as 01 10. The row above
        // could not show the order of the last two bytes, as 0x0101 reads the same both ways.
        QTest::newRow("block temp 1") << blockReadFrame(15237632, 0x1001) << hex("6A 00 82 E8 00 01 10");
    }
    // Compared as spaced hex text, so a failure prints readable bytes.
    void wireBytes()
    {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, wire);
        QCOMPARE(built.toHex(' '), wire.toHex(' '));
    }

    // Success takes exactly eight bytes with a last byte of 0. Nine bytes fail even though they
    // end in 0, so surplus input is not mistaken for a good ack.
    void ackStatus_data()
    {
        QTest::addColumn<QByteArray>("ack");
        QTest::addColumn<bool>("ok");
        QTest::newRow("status 0") << hex("65 00 00 00 00 00 00 00") << true;
        QTest::newRow("status 1") << hex("65 00 00 00 00 00 00 01") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("short") << hex("65 00 00 00") << false;
        QTest::newRow("long") << hex("65 00 00 00 00 00 00 00 00") << false;
    }
    void ackStatus()
    {
        QFETCH(QByteArray, ack);
        QFETCH(bool, ok);
        QCOMPARE(frames::ackSucceeded(ack), ok);
    }

    // A value that would run past the end reads as 0: two bytes from offset 2 would need a fourth
    // byte. Callers must check the size themselves where 0 is also a valid value.
    void littleEndianReadersStayInBounds()
    {
        const QByteArray three = hex("01 02 03");
        QCOMPARE(frames::u16le(three, 1), quint16(0x0302));
        QCOMPARE(frames::u16le(three, 2), quint16(0));
        QCOMPARE(frames::u32le(three, 0), quint32(0));
        QCOMPARE(frames::u32le(hex("10 00 00 00"), 0), quint32(16));
    }
};

QTEST_APPLESS_MAIN(TestFrames)
#include "test_frames.moc"
