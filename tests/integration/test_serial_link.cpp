// The real serial layer over a pseudo-terminal: reads end on the n-th byte,
// or at the 2 s deadline with what arrived; a port error or a write the port
// does not take in time is seen as broken at once.
#include "common/raw_pty.h"
#include "protocol/qt_serial_link.h"

#include <QElapsedTimer>
#include <QtTest>
#include <poll.h>
#include <sys/resource.h>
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

    void hangUpBreaksTheLinkAndSaysSo()
    {
        RawPty pty;
        QVERIFY(pty.ok());
        QString error;
        auto link = QtSerialLink::open(pty.path(), &error);
        QVERIFY2(link, qPrintable(error));
        pty.hangUp();
        QElapsedTimer timer;
        timer.start();
        QVERIFY(link->read(8).isEmpty());
        QVERIFY(link->isBroken());
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        // Words a technician can act on, not only the system's.
        QVERIFY2(link->errorText().startsWith(QStringLiteral("the line hung up or the device was unplugged")),
                 qPrintable(link->errorText()));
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

    // Nobody reads the other end: the terminal's buffer fills and the rest of
    // the write never leaves. The write reports it and the link is broken, so
    // the exchange stops there instead of waiting for a reply.
    void writeNotTakenInTimeBreaksTheLink()
    {
        RawPty pty;
        QVERIFY(pty.ok());
        QString error;
        auto link = QtSerialLink::open(pty.path(), &error, SerialLink::READ_TIMEOUT_MS, 300);
        QVERIFY2(link, qPrintable(error));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!link->write(QByteArray(1 << 20, 'x')));
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(link->isBroken());
        QCOMPARE(link->errorText(), QStringLiteral("write timed out"));
        timer.restart();
        QCOMPARE(link->read(8), QByteArray());
        QVERIFY(!link->write(QByteArray("a")));
        QVERIFY(timer.elapsed() < 100);
    }

    // With no file descriptors allowed, poll() refuses with EINVAL, which the
    // port reports as an unsupported operation: a kind no read expects. The
    // read must end at once on a broken link with the port's reason, not
    // retry until its deadline.
    void unexpectedPortErrorBreaksTheLink()
    {
        RawPty pty;
        QVERIFY(pty.ok());
        QString error;
        auto link = QtSerialLink::open(pty.path(), &error);
        QVERIFY2(link, qPrintable(error));
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit none = saved;
        none.rlim_cur = 0;
        QElapsedTimer timer;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &none), 0);
        timer.start();
        const QByteArray got = link->read(8);
        const qint64 elapsed = timer.elapsed();
        setrlimit(RLIMIT_NOFILE, &saved);
        QCOMPARE(got, QByteArray());
        QVERIFY2(elapsed < SerialLink::READ_TIMEOUT_MS / 2, qPrintable(QString::number(elapsed)));
        QVERIFY(link->isBroken());
        QVERIFY(!link->errorText().isEmpty());
        QVERIFY(link->errorText() != QStringLiteral("write timed out"));
    }
};

QTEST_GUILESS_MAIN(TestSerialLink)
#include "test_serial_link.moc"
