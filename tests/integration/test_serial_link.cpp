// The real serial layer over a pseudo-terminal: reads end on the n-th byte,
// or at the 2 s deadline with what arrived; a hang-up is seen as broken.
#include "common/raw_pty.h"
#include "protocol/qt_serial_link.h"

#include <QElapsedTimer>
#include <QtTest>
#include <poll.h>
#include <thread>

namespace {
void writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
    }
}
QByteArray readAvailable(int fd)
{
    QByteArray out;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, int(n));
    }
    return out;
}
} // namespace

class TestSerialLink : public QObject {
    Q_OBJECT
private slots:
    void readReturnsOnTheLastByte()
    {
        RawPty pty;
        QVERIFY(pty.ok());
        QString error;
        auto link = QtSerialLink::open(pty.path(), &error);
        QVERIFY2(link, qPrintable(error));

        QByteArray block(16384, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 7);
        QElapsedTimer timer;
        timer.start();
        std::thread logger([&] { writeAll(pty.master(), block); });
        // The runs seen while the block arrives are, in order, the bytes read.
        QByteArray seen;
        int emptyRuns = 0;
        const QByteArray got = link->readObserved(block.size(), [&](const char *bytes, qint64 count) {
            emptyRuns += count <= 0;
            seen.append(bytes, int(count));
        });
        logger.join();
        QCOMPARE(got.size(), block.size());
        QVERIFY(got == block);
        QVERIFY(seen == block);
        QCOMPARE(emptyRuns, 0);
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!link->isBroken());
    }

    void readEndsAtTheDeadlineWithWhatArrived()
    {
        RawPty pty;
        QVERIFY(pty.ok());
        QString error;
        auto link = QtSerialLink::open(pty.path(), &error);
        QVERIFY2(link, qPrintable(error));
        writeAll(pty.master(), QByteArray("abc"));
        QElapsedTimer timer;
        timer.start();
        QByteArray seen;
        QCOMPARE(link->readObserved(8, [&](const char *bytes, qint64 count) { seen.append(bytes, int(count)); }),
                 QByteArray("abc"));
        QCOMPARE(seen, QByteArray("abc"));
        QVERIFY(timer.elapsed() >= SerialLink::READ_TIMEOUT_MS - 100);
        QVERIFY(timer.elapsed() < SerialLink::READ_TIMEOUT_MS + 1000);

        timer.restart();
        QCOMPARE(link->read(0), QByteArray());
        QVERIFY(timer.elapsed() < 100);
    }

    void discardSeesWaitingBytesAndWritesArrive()
    {
        RawPty pty;
        QVERIFY(pty.ok());
        QString error;
        auto link = QtSerialLink::open(pty.path(), &error);
        QVERIFY2(link, qPrintable(error));
        writeAll(pty.master(), QByteArray("stale"));
        QTRY_COMPARE(link->bytesWaiting(), qint64(5));
        QCOMPARE(link->read(5), QByteArray("stale"));
        QVERIFY(link->write(QByteArray::fromHex("6500000000040000")));
        QByteArray seen;
        QTRY_COMPARE((seen += readAvailable(pty.master())).toHex(), QByteArray("6500000000040000"));
    }
};

QTEST_GUILESS_MAIN(TestSerialLink)
#include "test_serial_link.moc"
