// Exchange sequencing and reply framing over a scripted link.
#include "common/mock_link.h"
#include "protocol/crc16.h"
#include "protocol/exchanges.h"

#include <QtTest>

namespace {
// A good acknowledgement: eight bytes, with an announced length in bytes 3 and 4 and the status in
// the last one, where 0 means success.
const QByteArray ACK_OK = hex("65 00 00 00 00 00 00 00");
// Writes the length low byte first, so 5 becomes 05 00 in bytes 3 and 4.
QByteArray ackWithLength(int n)
{
    QByteArray a = ACK_OK;
    a[3] = char(n & 0xFF);
    a[4] = char(n >> 8);
    return a;
}
} // namespace

// Checks the order of writes and reads in each exchange without a port or a timer. Bytes in rx are
// what the exchange will read, and the responder adds more after a successful write, so a reply
// can depend on the request. Afterwards tx, writes and readSizes show what the exchange did. Tests
// that fill rx beforehand also fix whether an exchange discards waiting bytes before it starts.
class TestExchanges : public QObject {
    Q_OBJECT
private slots:
    void configReadFramesByAnnouncedLength()
    {
        MockLink link;
        link.rx = hex("AA BB"); // stale bytes from an earlier exchange
        link.responder = [](const QByteArray &w, MockLink &l) {
            if (w == frames::readHandshake(4))
                l.rx += ACK_OK;
            else if (w == frames::readAllBody())
                l.rx += ackWithLength(5) + hex("01 13 01 01 01 CC DD") + hex("EE");
        };
        QByteArray stale;
        const auto reply = exchanges::readConfiguration(link, &stale);
        // Bytes left from before are removed ahead of the handshake and handed to the caller.
        // Otherwise AA BB would be taken for the start of the acknowledgement.
        QCOMPARE(stale, hex("AA BB"));
        QVERIFY(reply.answered);
        QCOMPARE(reply.payload, hex("01 13 01 01 01"));
        QCOMPARE(link.tx, hex("65 00 00 00 00 04 00 00 00 80 00 98 1B"));
        QCOMPARE(link.rx, hex("EE")); // nothing read beyond payload + checksum
    }

    void configReadCommandAckTooShort_data()
    {
        QTest::addColumn<int>("ackBytes");
        QTest::addColumn<bool>("answered");
        // The length ends at byte 4, so five bytes are the least that can be understood. Four
        // still lack its high byte.
        for (int n : {0, 1, 4, 5, 8})
            QTest::newRow(qPrintable(QString("ack %1 bytes").arg(n))) << n << (n >= 5);
    }
    void configReadCommandAckTooShort()
    {
        QFETCH(int, ackBytes);
        QFETCH(bool, answered);
        MockLink link;
        link.responder = [&](const QByteArray &w, MockLink &l) {
            if (w == frames::readHandshake(4))
                l.rx += ACK_OK;
            else
                l.rx += ackWithLength(0).left(ackBytes);
        };
        QCOMPARE(exchanges::readConfiguration(link).answered, answered);
    }

    // The time is passed as a function, so that it can be read late. Read before the handshake, it
    // would be older by the wait for the logger.
    void clockIsReadOnlyAfterHandshakeAck()
    {
        MockLink link;
        bool ackSent = false;
        bool clockReadAfterAck = false;
        link.responder = [&](const QByteArray &, MockLink &l) {
            l.rx += ACK_OK;
            ackSent = true;
        };
        const auto acks = exchanges::setClock(link, [&] {
            // Records whether the acknowledgement was already out at the moment the exchange asked
            // for the time.
            clockReadAfterAck = ackSent;
            return qint64(1609459200);
        });
        QVERIFY(clockReadAfterAck);
        QVERIFY(acks.succeeded());
        // 1609459200 less the epoch offset 946684800 is 662774400, or 0x27812280, sent low byte
        // first as 80 22 81 27. D4 3B is the checksum.
        QCOMPARE(link.writes.value(1), hex("01 05 04 80 22 81 27 D4 3B"));
    }

    // Success needs both acknowledgements, whole and with status 0. The rows break one condition
    // at a time.
    void eraseStatus_data()
    {
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<bool>("ok");
        QTest::newRow("both ok") << ACK_OK + ACK_OK << true;
        QTest::newRow("second status 1") << ACK_OK + hex("65 00 00 00 00 00 00 01") << false;
        QTest::newRow("first status 1") << hex("65 00 00 00 00 00 00 01") + ACK_OK << false;
        QTest::newRow("second short") << ACK_OK + hex("65 00") << false;
        QTest::newRow("silent") << QByteArray() << false;
    }
    void eraseStatus()
    {
        QFETCH(QByteArray, replies);
        QFETCH(bool, ok);
        MockLink link;
        // The replies wait in rx before the erase is sent, so erase() must not discard waiting
        // bytes first, or even the good row would fail.
        link.rx = replies;
        QCOMPARE(exchanges::erase(link, 0xFF).succeeded(), ok);
        QCOMPARE(link.tx, hex("6C 01 00 FF 00 00 00"));
    }

    void blockCount_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("ack");
        QTest::addColumn<int>("count"); // -1: no count
        // Appends the checksum low byte first. Rows built with it fail for their own reason and
        // not for a bad checksum.
        const auto withCrc = [](const char *record) {
            const QByteArray r = hex(record);
            const std::uint16_t crc = crc16(r.constData(), std::size_t(r.size()));
            return r + QByteArray(1, char(crc & 0xFF)) + QByteArray(1, char(crc >> 8));
        };
        // The count is the four bytes after the head 0F 05 01 04, low byte first: 10 00 00 00 is
        // 16.
        QTest::newRow("16 blocks") << withCrc("0F 05 01 04 10 00 00 00") << ACK_OK << 16;
        // The count only from the record asked for, whole and unchanged.
        QTest::newRow("another record") << withCrc("0F 06 01 04 10 00 00 00") << ACK_OK << -1;
        QTest::newRow("garbled head") << hex("FF FF FF FF 10 00 00 00 00 00") << ACK_OK << -1;
        QTest::newRow("bad checksum") << hex("0F 05 01 04 10 00 00 00 12 34") << ACK_OK << -1;
        QTest::newRow("no checksum") << hex("0F 05 01 04 02 00 00 00") << ACK_OK << -1;
        QTest::newRow("7 bytes") << hex("0F 05 01 04 10 00 00") << ACK_OK << -1;
        // The record itself is good here, yet status 3 in the acknowledgement must outweigh it.
        QTest::newRow("refused") << withCrc("0F 05 01 04 10 00 00 00") << hex("65 00 00 00 00 00 00 03") << -1;
        QTest::newRow("silent") << QByteArray() << ACK_OK << -1;
    }
    void blockCount()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, ack);
        QFETCH(int, count);
        MockLink link;
        link.rx = hex("99"); // discarded before the query
        link.responder = [&](const QByteArray &w, MockLink &l) {
            l.rx += ack;
            // The body is four bytes, 0F 05 and its checksum, while the handshake has seven. The
            // record therefore follows the second acknowledgement.
            if (w.size() == 4)
                l.rx += reply;
        };
        const auto result = exchanges::queryBlockCount(link, 0x05);
        QCOMPARE(result.has_value(), count >= 0);
        if (count >= 0)
            QCOMPARE(int(*result), count);
        QCOMPARE(link.tx, hex("65 00 00 00 00 02 00 0F 05 9B 40"));
    }

    // A write that fails ends the exchange there: no read waits for a reply to
    // a request that never went out, nothing more is written, and the result
    // is a failure on a broken link.
    void writeFailureEndsTheExchange_data()
    {
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<int>("failingWrite");    // 1-based
        QTest::addColumn<QList<qint64>>("reads"); // sizes of the reads before it
        const QList<qint64> none;
        // One acknowledgement of eight bytes is read between the first write and the second.
        const QList<qint64> oneAck{8};
        QTest::newRow("config read, handshake") << "config" << 1 << none;
        QTest::newRow("config read, command") << "config" << 2 << oneAck;
        QTest::newRow("write records, handshake") << "records" << 1 << none;
        QTest::newRow("write records, body") << "records" << 2 << oneAck;
        QTest::newRow("set clock, body") << "clock" << 2 << oneAck;
        QTest::newRow("erase") << "erase" << 1 << none;
        QTest::newRow("block count, handshake") << "count" << 1 << none;
        QTest::newRow("block count, body") << "count" << 2 << oneAck;
        QTest::newRow("block read") << "block" << 1 << none;
    }
    void writeFailureEndsTheExchange()
    {
        QFETCH(QString, exchange);
        QFETCH(int, failingWrite);
        QFETCH(QList<qint64>, reads);
        MockLink link;
        link.responder = [&](const QByteArray &, MockLink &l) {
            l.rx += ACK_OK;
            // Runs after a write that went through and decides about the next one. With
            // failingWrite 2, one write is recorded, 1 + 1 equals 2, and the second write fails.
            l.failWrites = l.writes.size() + 1 == failingWrite;
        };
        // No responder has run before the first write, so its failure must be set here.
        link.failWrites = failingWrite == 1;

        // Starts as true, so an exchange has to report its failure for the test to pass.
        bool succeeded = true;
        bool afterRequestRan = false;
        if (exchange == "config") {
            succeeded = exchanges::readConfiguration(link).answered;
        } else if (exchange == "records") {
            succeeded = exchanges::writeRecords(link, frames::deviceStateBody(true)).succeeded();
        } else if (exchange == "clock") {
            succeeded = exchanges::setClock(link, [] { return qint64(1609459200); }).succeeded();
        } else if (exchange == "erase") {
            succeeded = exchanges::erase(link, 0x01).succeeded();
        } else if (exchange == "count") {
            succeeded = exchanges::queryBlockCount(link, 0x05).has_value();
        } else {
            // The callback belongs after a request that went out. With the write failing it must
            // not run.
            const auto reply = exchanges::readBlock(link, 2560, 0x0101, 16384, [&] { afterRequestRan = true; });
            succeeded = reply.acksMatch() && reply.complete(16384);
        }
        QVERIFY(!succeeded);
        QVERIFY(link.isBroken());
        QCOMPARE(link.errorText(), QStringLiteral("write timed out"));
        // A failed write is not recorded, so this also shows that no further write succeeded after
        // it.
        QCOMPARE(link.writes.size(), failingWrite - 1);
        QCOMPARE(link.readSizes, reads);
        QVERIFY(!afterRequestRan);
    }
};

// The scripted link needs no event loop, so the tests run without an application object.
QTEST_APPLESS_MAIN(TestExchanges)
#include "test_exchanges.moc"
