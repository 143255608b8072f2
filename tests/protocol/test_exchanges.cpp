// Exchange sequencing and reply framing over a scripted link.
#include "common/mock_link.h"
#include "protocol/exchanges.h"

#include <QtTest>

namespace {
const QByteArray ACK_OK = hex("65 00 00 00 00 00 00 00");
QByteArray ackWithLength(int n)
{
    QByteArray a = ACK_OK;
    a[3] = char(n & 0xFF);
    a[4] = char(n >> 8);
    return a;
}
} // namespace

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
            clockReadAfterAck = ackSent;
            return qint64(1609459200);
        });
        QVERIFY(clockReadAfterAck);
        QVERIFY(acks.succeeded());
        QCOMPARE(link.writes.value(1), hex("01 05 04 80 22 81 27 D4 3B"));
    }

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
        link.rx = replies;
        QCOMPARE(exchanges::erase(link, 0xFF).succeeded(), ok);
        QCOMPARE(link.tx, hex("6C 01 00 FF 00 00 00"));
    }

    void blockCount_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("count"); // -1: no count
        QTest::newRow("16 blocks") << hex("0F 05 01 04 10 00 00 00 12 34") << 16;
        QTest::newRow("other bytes ignored") << hex("FF FF FF FF 10 00 00 00 00 00") << 16;
        QTest::newRow("no checksum") << hex("0F 05 01 04 02 00 00 00") << 2;
        QTest::newRow("7 bytes") << hex("0F 05 01 04 10 00 00") << -1;
        QTest::newRow("silent") << QByteArray() << -1;
    }
    void blockCount()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, count);
        MockLink link;
        link.rx = hex("99"); // discarded before the query
        link.responder = [&](const QByteArray &w, MockLink &l) {
            l.rx += ACK_OK;
            if (w.size() == 4)
                l.rx += reply;
        };
        const auto result = exchanges::queryBlockCount(link, 0x05);
        QCOMPARE(result.has_value(), count >= 0);
        if (count >= 0)
            QCOMPARE(int(*result), count);
        QCOMPARE(link.tx, hex("65 00 00 00 00 02 00 0F 05 9B 40"));
    }
};

QTEST_APPLESS_MAIN(TestExchanges)
#include "test_exchanges.moc"
