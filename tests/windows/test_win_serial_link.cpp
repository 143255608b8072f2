// The Win32 serial layer against simulated loggers on COM ports, run under
// Wine by scripts/windows/test_serial_wine.sh, which maps the ports and names
// them in the environment:
//   TOLMIR_WIN_TEST_LOGGER  a logger (ID 258, 12 light blocks)
//   TOLMIR_WIN_TEST_SILENT  a logger that answers nothing
//   TOLMIR_WIN_TEST_HANGUP  a logger that hangs up in light block 3 of 5
//   TOLMIR_WIN_TEST_DEAF    a line whose far end takes no bytes
// Each port is opened through the front ends' own factory.
#include "common/expected_dump.h"
#include "download/download_loop.h"
#include "protocol/exchanges.h"
#include "protocol/port_list.h"
#include "protocol/record_decoder.h"
#include "protocol/serial_port.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr quint32 LOGGER_ID = 258;
constexpr int LIGHT = 4;

QString portFromEnvironment(const char *variable)
{
    return qEnvironmentVariable(variable);
}

#define REQUIRE_PORT(var, variable)                    \
    const QString var = portFromEnvironment(variable); \
    if (var.isEmpty())                                 \
        QFAIL(variable " is not set: run this through scripts/windows/test_serial_wine.sh");

std::unique_ptr<SerialLink> openOrFail(const QString &port, int readTimeoutMs = SerialLink::READ_TIMEOUT_MS,
                                       int writeTimeoutMs = SerialLink::WRITE_TIMEOUT_MS)
{
    PortOpenError error;
    auto link = openSerialPort(port, &error, readTimeoutMs, writeTimeoutMs);
    if (!link)
        qWarning("%s: %s", qPrintable(port), qPrintable(portOpenMessage(port, error)));
    return link;
}
} // namespace

class TestWinSerialLink : public QObject {
    Q_OBJECT
private slots:
    void configurationReadIsOneQuickExchange()
    {
        REQUIRE_PORT(port, "TOLMIR_WIN_TEST_LOGGER");
        auto link = openOrFail(port);
        QVERIFY(link);
        QElapsedTimer timer;
        timer.start();
        const exchanges::ConfigReply reply = exchanges::readConfiguration(*link);
        QVERIFY(reply.answered);
        QVERIFY(frames::ackSucceeded(reply.handshakeAck));
        QVERIFY(frames::ackSucceeded(reply.commandAck));
        QCOMPARE(reply.payload.size(), frames::u16le(reply.commandAck, 3));
        DeviceSnapshot snapshot;
        records::chop_input(reply.payload, snapshot);
        QCOMPARE(snapshot.qv_device_tl_id.value_or(QString()), QString::number(LOGGER_ID));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!link->isBroken());
    }

    // Every block of a sensor, each read as runs arrive: the file is the one
    // the logger's memory makes.
    void downloadIsByteForByteTheLoggersMemory()
    {
        REQUIRE_PORT(port, "TOLMIR_WIN_TEST_LOGGER");
        auto link = openOrFail(port);
        QVERIFY(link);
        QTemporaryDir dir;
        const DownloadJob job{LIGHT, 1, QString::number(LOGGER_ID), dir.filePath("light.bin")};
        QStringList log;
        QCOMPARE(runDownload(job, *link, [&](const QString &s) { log << s; }), DownloadOutcome::Complete);
        QFile file(job.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == expectedDump(LIGHT, LOGGER_ID, 1, 12));
    }

    // Bytes that arrived unasked are seen waiting and taken by the discard
    // each exchange starts with.
    void waitingBytesAreSeenAndDiscarded()
    {
        REQUIRE_PORT(port, "TOLMIR_WIN_TEST_LOGGER");
        auto link = openOrFail(port);
        QVERIFY(link);
        QCOMPARE(link->bytesWaiting(), qint64(0));
        QVERIFY(link->write(frames::readHandshake(quint16(frames::readAllBody().size() - frames::CRC_BYTES))));
        QTRY_COMPARE(link->bytesWaiting(), qint64(frames::ACK_BYTES));
        QCOMPARE(exchanges::discardPending(*link).size(), frames::ACK_BYTES);
        QCOMPARE(link->bytesWaiting(), qint64(0));
        QVERIFY(!link->isBroken());
    }

    void silentLoggerEndsTheReadAtTheDeadline()
    {
        REQUIRE_PORT(port, "TOLMIR_WIN_TEST_SILENT");
        auto link = openOrFail(port);
        QVERIFY(link);
        QVERIFY(link->write(frames::readHandshake(quint16(frames::readAllBody().size() - frames::CRC_BYTES))));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(link->read(frames::ACK_BYTES), QByteArray());
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= SerialLink::READ_TIMEOUT_MS - 100 && elapsed < SerialLink::READ_TIMEOUT_MS + 1000,
                 qPrintable(QString::number(elapsed)));
        QVERIFY(!link->isBroken());
        timer.restart();
        QCOMPARE(link->read(0), QByteArray());
        QVERIFY(timer.elapsed() < 100);
    }

    // A COM port opens once: the second open is refused as held by another program.
    void portHeldByAnotherProgramIsRefused()
    {
        REQUIRE_PORT(port, "TOLMIR_WIN_TEST_SILENT");
        auto holder = openOrFail(port);
        QVERIFY(holder);
        PortOpenError error;
        QVERIFY(!openSerialPort(port, &error));
        QCOMPARE(int(error.kind), int(PortFailure::Busy));
        QCOMPARE(portOpenMessage(port, error),
                 QString("%1 is in use by another program. Close that program, then try again.").arg(port));
        holder.reset();
        QVERIFY(openOrFail(port));
    }

    void missingPortIsNamedAsSuch()
    {
        PortOpenError error;
        QVERIFY(!openSerialPort("COM199", &error));
        QCOMPARE(int(error.kind), int(PortFailure::NotFound));
        QCOMPARE(portOpenMessage("COM199", error),
                 QString("COM199 does not exist (any more): the logger may have been unplugged."));
    }

    void hangUpIsNamedAsSuch()
    {
        REQUIRE_PORT(port, "TOLMIR_WIN_TEST_HANGUP");
        auto link = openOrFail(port);
        QVERIFY(link);
        QTemporaryDir dir;
        const DownloadJob job{LIGHT, 1, QString::number(LOGGER_ID), dir.filePath("light.bin")};
        QStringList log;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(runDownload(job, *link, [&](const QString &s) { log << s; }), DownloadOutcome::LinkLost);
        QVERIFY(link->isBroken());
        QCOMPARE(link->errorText(), QString::fromLatin1(SerialLink::LINE_LOST_TEXT));
        QVERIFY2(log.contains("Connection to the logger lost: the line hung up or the device was unplugged\n"),
                 qPrintable(log.join("")));
        // Seen as it happens, not after a read's deadline.
        QVERIFY2(timer.elapsed() < SerialLink::READ_TIMEOUT_MS, qPrintable(QString::number(timer.elapsed())));
        QFile file(job.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == expectedDump(LIGHT, LOGGER_ID, 1, 2));
        // Broken for good: nothing waits any more.
        timer.restart();
        QCOMPARE(link->read(8), QByteArray());
        QVERIFY(!link->write("x"));
        QVERIFY(timer.elapsed() < 100);
    }

    void writeNotTakenInTimeBreaksTheLink()
    {
        REQUIRE_PORT(port, "TOLMIR_WIN_TEST_DEAF");
        auto link = openOrFail(port, SerialLink::READ_TIMEOUT_MS, 300);
        QVERIFY(link);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!link->write(QByteArray(1 << 20, 'x')));
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(link->isBroken());
        QCOMPARE(link->errorText(), QString::fromLatin1(SerialLink::WRITE_TIMED_OUT_TEXT));
    }

    // The mapped ports are listed as Windows lists them, by number, then the
    // extra ports, separated by ';'.
    void portListIsSortedByNumber()
    {
        REQUIRE_PORT(logger, "TOLMIR_WIN_TEST_LOGGER");
        REQUIRE_PORT(silent, "TOLMIR_WIN_TEST_SILENT");
        REQUIRE_PORT(hangup, "TOLMIR_WIN_TEST_HANGUP");
        qputenv("TOLMIR_EXTRA_PORTS", R"(COM250;\\.\COM251)");
        const QList<PortDescription> ports = availablePorts();
        qunsetenv("TOLMIR_EXTRA_PORTS");
        QStringList names;
        for (const PortDescription &p : ports)
            names << p.name;
        // By their numbers: the ports given have numbers of one and of two
        // digits, which an order by text would get wrong.
        QStringList mapped{logger, silent, hangup};
        std::sort(mapped.begin(), mapped.end(),
                  [](const QString &a, const QString &b) { return a.mid(3).toInt() < b.mid(3).toInt(); });
        int last = -1;
        for (const QString &name : mapped) {
            const int at = names.indexOf(name);
            QVERIFY2(at > last, qPrintable(names.join(' ')));
            QCOMPARE(ports[at].path, name);
            QVERIFY(!ports[at].extra);
            last = at;
        }
        QCOMPARE(names.mid(names.size() - 2), (QStringList{"COM250", R"(\\.\COM251)"}));
        QVERIFY(ports.last().extra);
    }
};

QTEST_GUILESS_MAIN(TestWinSerialLink)
#include "test_win_serial_link.moc"
