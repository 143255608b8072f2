// The simulated logger behind a real pseudo-terminal, driven with plain POSIX
// calls on the slave device, the way a serial port is used.
#include "common/mock_link.h"
#include "tools/sim/pty_server.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using sim::PtyServer;
using sim::SimConfig;
using sim::SimLogger;

namespace {

// Default deadline for one whole Client::read, not for each piece that arrives.
constexpr int REPLY_TIMEOUT_MS = 2000;
// A 16 KiB block has to be complete well inside the tool's 2 s read deadline.
constexpr int BLOCK_READ_LIMIT_MS = 1000;
constexpr int PROCESS_TIMEOUT_MS = 10000;
// One block covers 32 sectors of 512 bytes, so neighbouring blocks are 32 sector numbers apart in
// the requests below.
constexpr int ACC_BLOCK_BYTES = 16384;
// Opening ack, 10 bytes ahead of the data, the data, 2 bytes after it and the closing ack: 16412
// bytes. The data therefore starts at offset 18, which the mid(18, ...) calls rely on.
constexpr int BLOCK_REPLY_BYTES = 8 + 10 + ACC_BLOCK_BYTES + 2 + 8;

// Bytes 5 and 6 hold the length of the body that follows, low byte first and without the body's
// last two bytes: 04 00 announces the six bytes of READ_ALL_BODY.
const QByteArray READ_ALL_HANDSHAKE = hex("65 00 00 00 00 04 00");
const QByteArray READ_ALL_BODY = hex("00 00 80 00 98 1B");

// Builds the 7-byte request for one acceleration block: opcode, sector with the low byte first,
// then 01 01. Sector 2592 (0x0A20) gives 6A 20 0A 00 00 01 01. The pacing test divides by this
// length to count requests.
QByteArray accBlockRead(std::uint32_t sector)
{
    QByteArray hs = hex("6A");
    for (int i = 0; i < 4; ++i)
        hs.append(char((sector >> (8 * i)) & 0xFF));
    return hs + hex("01 01");
}

// The tool's side of the line: open, write, and read with a deadline.
class Client {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
    // O_CLOEXEC keeps the descriptor out of the programs that QProcess starts. A failed open
    // leaves fd at -1, which isOpen reports.
    explicit Client(const QString &path) { fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC); }
    // The object owns the descriptor, so it must not be copied: two copies would close the same
    // number twice. Where several clients are needed, they are held by unique_ptr.
    ~Client()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool isOpen() const { return fd >= 0; }

    // Returns true only when every byte has been taken. The descriptor is blocking, so a full
    // terminal makes this wait, and a partial write goes on from where it stopped.
    bool write(const QByteArray &bytes)
    {
        int done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            // A signal that arrives before anything was written is no failure; the same bytes are
            // tried again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += int(n);
        }
        return true;
    }

    // Up to n bytes; fewer when the deadline passes or the line hangs up.
    QByteArray read(int n, int timeoutMs = REPLY_TIMEOUT_MS)
    {
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        // The flag describes the latest read only, so a test has to check it before it reads
        // again.
        hungUp = false;
        while (out.size() < n) {
            // The remaining time is worked out anew in each round, so a reply that trickles in
            // cannot stretch the deadline.
            const int left = timeoutMs - int(timer.elapsed());
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            // A time-out and an interrupted poll both go back to the top, where the clock decides
            // whether to go on.
            if (::poll(&p, 1, left) <= 0)
                continue;
            char buffer[8192];
            // Never asks for more than is still wanted; the start of the next reply stays in the
            // terminal for the next call.
            const ssize_t got = ::read(fd, buffer, size_t(qMin<int>(int(sizeof buffer), n - out.size())));
            if (got > 0) {
                out.append(buffer, int(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of file, or an error other than an interruption or "try again", means that
                // the other side is gone. Bytes that came before it are still returned.
                hungUp = true;
                break;
            }
        }
        return out;
    }

    int fd = -1;
    bool hungUp = false;
};

// Runs the whole read-all exchange: handshake, 8-byte ack, body, second ack, payload. The result
// is empty if a step before the payload fails. The server logs two frames for each call, the
// handshake and the body, which the frame counts in the tests include.
QByteArray configPayload(Client &c)
{
    if (!c.write(READ_ALL_HANDSHAKE) || c.read(8).size() != 8 || !c.write(READ_ALL_BODY))
        return {};
    const QByteArray ack = c.read(8);
    if (ack.size() != 8)
        return {};
    // Bytes 3 and 4 of the ack are the payload length, low byte first: 10 01 would mean 0x0110 =
    // 272. The shift binds tighter than the |.
    const int n = std::uint8_t(ack[3]) | std::uint8_t(ack[4]) << 8;
    // Two more bytes follow the payload. They are read so that they do not turn up in the next
    // reply, then cut off.
    return c.read(n + 2).left(n);
}

// Returns 0 when the payload is too short or does not begin with the ID record, so an empty result
// of configPayload also ends up as 0.
std::uint32_t loggerIdOf(const QByteArray &payload)
{
    // The first record is the logger ID: group 01, id 04, 01, length 4, value.
    if (payload.size() < 8 || !payload.startsWith(hex("01 04 01 04")))
        return 0;
    // The top byte is widened before the shift, so that an ID with its highest bit set is not
    // shifted into the sign of an int. F4 01 00 00 gives 500.
    return std::uint8_t(payload[4]) | std::uint8_t(payload[5]) << 8 | std::uint8_t(payload[6]) << 16
           | std::uint32_t(std::uint8_t(payload[7])) << 24;
}

// The four bytes of the ID differ, so a swapped byte order shows: on the line it reads 04 03 02
// 01. The first block count is that of the acceleration sensor, and its 64 blocks are what the
// streaming test reads through.
SimConfig testConfig()
{
    SimConfig c;
    c.loggerId = 0x01020304;
    c.blockCounts = {64, 2, 2, 2, 2};
    return c;
}

} // namespace

// Each test starts its own PtyServer, or the simulator program, and talks to it through a Client
// on the device path. Block contents are checked against SimLogger, which computes the same data
// without a terminal. Counters and flags of the server may change shortly after the client has
// seen the bytes, so the tests wait for those with QTRY macros.
class TestPtyServer : public QObject {
    Q_OBJECT
private slots:
    void configAndBlockArriveCompleteAndFast()
    {
        PtyServer server(testConfig());
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        Client client(server.devicePath());
        QVERIFY(client.isOpen());

        const QByteArray payload = configPayload(client);
        QVERIFY(payload.startsWith(hex("01 04 01 04 04 03 02 01")));

        QElapsedTimer timer;
        timer.start();
        QVERIFY(client.write(accBlockRead(2560 + 32)));
        const QByteArray reply = client.read(BLOCK_REPLY_BYTES);
        const qint64 elapsedMs = timer.elapsed();
        QCOMPARE(reply.size(), BLOCK_REPLY_BYTES);
        QVERIFY2(elapsedMs < BLOCK_READ_LIMIT_MS, qPrintable(QStringLiteral("%1 ms").arg(elapsedMs)));
        QCOMPARE(reply.mid(18, ACC_BLOCK_BYTES), SimLogger::blockAt(0x0101, 2560 + 32, ACC_BLOCK_BYTES));
        // The closing ack repeats the opening one byte for byte when the read succeeds.
        QCOMPARE(reply.right(8), reply.left(8));
        // Handshake and body of the configuration read, plus the block request, which has no body.
        QCOMPARE(server.frames().size(), 3);
    }

    void requestsQueuedAheadOfTheirReplies()
    {
        // Eight block requests at once: 130 KiB of answer cannot fit the
        // terminal, so the server must write in pieces while reading on.
        PtyServer server(testConfig());
        QVERIFY(server.start());
        Client client(server.devicePath());
        QByteArray requests;
        constexpr int BLOCKS = 8;
        for (int i = 0; i < BLOCKS; ++i)
            requests += accBlockRead(2560 + 32u * std::uint32_t(i));
        // The 56 bytes of requests go out before any reply is read, so the server has to accept
        // input while its output is blocked.
        QVERIFY(client.write(requests));
        for (int i = 0; i < BLOCKS; ++i) {
            const QByteArray reply = client.read(BLOCK_REPLY_BYTES);
            QCOMPARE(reply.size(), BLOCK_REPLY_BYTES);
            QCOMPARE(reply.mid(18, ACC_BLOCK_BYTES),
                     SimLogger::blockAt(0x0101, 2560 + 32u * std::uint32_t(i), ACC_BLOCK_BYTES));
        }
        // The server counts a write after it has returned, which can be after
        // the client has read its bytes.
        QTRY_COMPARE(server.bytesSent(), quint64(BLOCKS) * BLOCK_REPLY_BYTES);
    }

    void streamsOneBlockAfterAnother()
    {
        PtyServer server(testConfig());
        QVERIFY(server.start());
        Client client(server.devicePath());
        constexpr int BLOCKS = 64;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < BLOCKS; ++i) {
            QVERIFY(client.write(accBlockRead(2560 + 32u * std::uint32_t(i))));
            QCOMPARE(client.read(BLOCK_REPLY_BYTES).size(), BLOCK_REPLY_BYTES);
        }
        const qint64 ms = qMax<qint64>(1, timer.elapsed());
        qInfo("%d blocks (1 MiB) in %lld ms", BLOCKS, ms);
        // 64 * 1000 / 4 = 16000 ms for the whole run, or 250 ms a block on average: stricter than
        // the limit for a single block.
        QVERIFY(ms < BLOCKS * BLOCK_READ_LIMIT_MS / 4);
    }

    void streamedRepliesEqualRequestedOnes()
    {
        // More than the server queues ahead, so it has to refill as the
        // terminal drains; then request/response use must go on as before.
        constexpr int BLOCKS = 24;
        PtyServer server(testConfig());
        QVERIFY(server.start());
        Client client(server.devicePath());
        // The server now sends 24 replies without being asked, beginning with the second block.
        // The reference logger gets the matching requests, hence the i + 1 below.
        server.streamBlockReads(0x0101, 2560 + 32, BLOCKS);
        SimLogger reference(testConfig());
        for (int i = 0; i < BLOCKS; ++i) {
            const QByteArray reply = client.read(BLOCK_REPLY_BYTES);
            QCOMPARE(reply.size(), BLOCK_REPLY_BYTES);
            QCOMPARE(reply, reference.feed(accBlockRead(2560 + 32u * std::uint32_t(i + 1))));
        }
        QCOMPARE(server.streamBlocksLeft(), 0);
        // Waits 100 ms for a single byte, to show that the stream ends after the last block and
        // nothing spills into the next exchange.
        QCOMPARE(client.read(1, 100).size(), 0);
        QVERIFY(client.write(accBlockRead(2560)));
        QCOMPARE(client.read(BLOCK_REPLY_BYTES), reference.feed(accBlockRead(2560)));
    }

    void pacedRepliesTakeTheirTime_data()
    {
        QTest::addColumn<quint64>("rate");
        QTest::addColumn<double>("latencyMs");
        QTest::addColumn<QByteArray>("requests");
        QTest::addColumn<int>("replyBytes");
        const QByteArray block = accBlockRead(2560 + 32);
        // Long enough (60-80 ms) that a busy machine's wake-up delays stay small beside them.
        QTest::newRow("16 KiB block at 250 kB/s") << quint64(250000) << 0.0 << block << BLOCK_REPLY_BYTES;
        // 8 bytes at 100 B/s take 80 ms. The block above takes 16412 / 250000 s, about 66 ms.
        QTest::newRow("one ack at 100 B/s") << quint64(100) << 0.0 << READ_ALL_HANDSHAKE << 8;
        // A rate of 0 means no limit by rate, so only the 60 ms of latency remain. The expected
        // time below leaves out the division in that case.
        QTest::newRow("latency alone") << quint64(0) << 60.0 << READ_ALL_HANDSHAKE << 8;
        QTest::newRow("latency, then the rate") << quint64(500000) << 30.0 << block << BLOCK_REPLY_BYTES;
        // Requests sent at once: their replies follow one another on the line.
        const QByteArray fourBlocks = block + accBlockRead(2560 + 64) + accBlockRead(2560 + 96) + accBlockRead(2560 + 128);
        // 4 * 16412 bytes at 1 MB/s take about 66 ms. Were each reply timed on its own, they could
        // overlap and arrive in about a quarter of that.
        QTest::newRow("queued requests share the line") << quint64(1000000) << 0.0 << fourBlocks << 4 * BLOCK_REPLY_BYTES;
    }
    void pacedRepliesTakeTheirTime()
    {
        QFETCH(quint64, rate);
        QFETCH(double, latencyMs);
        QFETCH(QByteArray, requests);
        QFETCH(int, replyBytes);
        sim::LinkPace pace;
        pace.bytesPerSecond = rate;
        pace.latencyNs = qint64(latencyMs * 1e6);
        PtyServer server(testConfig());
        // The pace is set before the start, so it applies from the first reply on.
        server.setLinkPace(pace);
        QVERIFY(server.start());
        Client client(server.devicePath());

        // Never faster than the pace; slower only by the machine's own delays,
        // so a busy moment gets two more tries.
        const double expectedMs = latencyMs + (rate ? 1e3 * replyBytes / double(rate) : 0.0);
        // Starts far above the limit, so the loop runs at least once.
        double best = 1e9;
        int attempts = 0;
        while (attempts < 3 && best > 1.5) {
            ++attempts;
            QElapsedTimer timer;
            timer.start();
            QVERIFY(client.write(requests));
            QCOMPARE(client.read(replyBytes, 10 * REPLY_TIMEOUT_MS).size(), replyBytes);
            const double ratio = double(timer.nsecsElapsed()) / 1e6 / expectedMs;
            qInfo("%d bytes in %.2f ms, expected %.2f ms: ratio %.2f", replyBytes, ratio * expectedMs, expectedMs, ratio);
            // The lower bound is checked on every attempt, since a slow machine cannot excuse a
            // reply that comes too early. The upper bound after the loop looks only at the best
            // attempt.
            QVERIFY2(ratio >= 0.8, qPrintable(QStringLiteral("ratio %1").arg(ratio)));
            best = qMin(best, ratio);
        }
        QVERIFY2(best <= 1.5, qPrintable(QStringLiteral("ratio %1").arg(best)));

        // What the bench counts as the link's own time for these exchanges.
        QTRY_COMPARE(server.bytesSent(), quint64(attempts) * quint64(replyBytes));
        // Each request here is 7 bytes long, so the four queued blocks make 28 / 7 = 4 requests an
        // attempt.
        const quint64 requestCount = quint64(attempts) * quint64(requests.size() / 7);
        // Requests that are already waiting may be answered in one turnaround, so the count lies
        // between one for each attempt and one for each request.
        QVERIFY(server.turnarounds() >= quint64(attempts) && server.turnarounds() <= requestCount);
        // Only with one turnaround for each request is the link time fixed exactly; then the
        // computed time has to match the expected one to within 0.01 ms.
        if (server.turnarounds() == requestCount)
            QVERIFY(qAbs(pace.seconds(server.bytesAnswered(), server.turnarounds()) * 1e3 - attempts * expectedMs) < 0.01);
    }

    void clientMayCloseAndReopen()
    {
        PtyServer server(testConfig());
        QVERIFY(server.start());
        {
            Client first(server.devicePath());
            QVERIFY(!configPayload(first).isEmpty());
        }
        Client second(server.devicePath());
        QVERIFY(second.isOpen());
        QVERIFY(!configPayload(second).isEmpty());
        // Two frames from each of the two configuration reads; the log is kept across the
        // reopening until it is cleared.
        QCOMPARE(server.frames().size(), 4);
        server.clearFrames();
        QVERIFY(server.frames().isEmpty());
    }

    void faultsSwitchWhileServing()
    {
        PtyServer server(testConfig());
        QVERIFY(server.start());
        Client client(server.devicePath());

        sim::SimFaults faults;
        faults.status = 0x01;
        faults.statusOpcode = 0x6C;
        // The status goes into the second ack of an erase only, so the request is first accepted
        // and then reported as failed.
        faults.statusAck = 2;
        server.setFaults(faults);
        QVERIFY(client.write(hex("6C 01 00 01 00 00 00")));
        const QByteArray acks = client.read(16);
        QCOMPARE(acks.size(), 16);
        // The last of the 16 bytes is the status byte of the second 8-byte ack.
        QCOMPARE(int(acks[15]), 1);
        QCOMPARE(server.faults().status, std::uint8_t(0x01));
        std::uint32_t accBlocks = 0;
        server.withLogger([&](SimLogger &l) { accBlocks = l.config().blockCounts[sim::Acc]; });
        QCOMPARE(accBlocks, 64u); // the rejected erase did nothing

        // Starting again from the defaults drops the erase fault, because setFaults replaces the
        // whole set.
        faults = sim::SimFaults();
        // Blocks are counted from 1 by their position: sector 2560 + 64 lies two blocks after the
        // first, so it is the third, although it is the first one requested here.
        faults.hangUpBlock = 3;
        server.setFaults(faults);
        QVERIFY(client.write(accBlockRead(2560 + 64)));
        const QByteArray partial = client.read(BLOCK_REPLY_BYTES);
        // The line drops halfway through the data: 8 + 10 + 8192 = 8210 bytes arrive.
        QCOMPARE(partial.size(), 8 + 10 + ACC_BLOCK_BYTES / 2);
        QVERIFY(client.hungUp);
        QTRY_VERIFY(server.hungUp());
        QVERIFY(!server.isRunning());
    }

    void linkAndFrameLogFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath(QStringLiteral("ttyTolmir"));
        const QString log = dir.filePath(QStringLiteral("frames.log"));
        {
            PtyServer server(testConfig());
            server.setLinkPath(link);
            server.setLogPath(log);
            QVERIFY2(server.start(), qPrintable(server.errorString()));
            QCOMPARE(QFileInfo(link).symLinkTarget(), server.devicePath());
            Client client(link);
            // The leading 11 belongs to no request. The server has to skip it, log it as junk and
            // still find the 7-byte handshake behind it.
            QVERIFY(client.write(hex("11 6C 01 00 08 00 00 00")));
            QCOMPARE(client.read(16).size(), 16);
        } // the destructor stops the server and removes the link
        // exists() follows the link and is false for one whose target is gone, so isSymLink is
        // needed as well to find a dangling link.
        QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("junk 11\nhs   6C 01 00 08 00 00 00\n"));

        // A regular file in the way of the link is not replaced.
        QFile blocker(link);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PtyServer refused;
        refused.setLinkPath(link);
        // The start must fail and leave a message, rather than delete a file that the server did
        // not make.
        QVERIFY(!refused.start());
        QVERIFY(!refused.errorString().isEmpty());
    }

    // The link goes with the line, not only when the server stops: the next
    // program to open the path must not reach whatever takes the terminal's
    // number next. A slow erase's closing ack comes by itself once it is done.
    void linkGoesWithTheLineAndLateAcksCome()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyTolmir"));
        PtyServer server(testConfig());
        server.setLinkPath(link);
        sim::SimFaults faults;
        // 300 ms is long enough to hold back the closing ack and stays well below the client's
        // 2000 ms deadline.
        faults.slowEraseMs = 300;
        faults.hangUpBlock = 1;
        server.setFaults(faults);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        Client client(link);
        QVERIFY(client.write(hex("6C 01 00 01 00 00 00")));
        const QByteArray acks = client.read(16); // the closing ack waits for the erase
        QCOMPARE(acks.size(), 16);
        QCOMPARE(acks.mid(8, 3), hex("6C A5 02"));
        QVERIFY(client.write(accBlockRead(2560)));
        // The bytes do not matter here; the read runs into the hang-up and so sets the flag
        // checked next.
        client.read(BLOCK_REPLY_BYTES);
        QVERIFY(client.hungUp);
        QTRY_VERIFY(server.hungUp());
        QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
    }

    void programServesUntilTerminated()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyTolmir"));
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(TOLMIR_SIM_EXECUTABLE),
                      {QStringLiteral("--id"), QStringLiteral("77"), QStringLiteral("--blocks"),
                       QStringLiteral("acc=5,temp=2"), QStringLiteral("--link"), link});
        QVERIFY(process.waitForStarted(PROCESS_TIMEOUT_MS));
        // The output may come in pieces, so this waits for a whole line. The program prints the
        // device path once its terminal is ready.
        while (!process.canReadLine())
            QVERIFY(process.waitForReadyRead(PROCESS_TIMEOUT_MS));
        const QString device = QString::fromLocal8Bit(process.readLine()).trimmed();
        QVERIFY(device.startsWith(QLatin1String("/dev/")));
        QCOMPARE(QFileInfo(link).symLinkTarget(), device);

        Client client(link);
        QVERIFY(configPayload(client).startsWith(hex("01 04 01 04 4D 00 00 00")));
        // Handshake and body go out in one write. The length 02 00 announces the two bytes 0F 05,
        // again followed by two more bytes.
        QVERIFY(client.write(hex("65 00 00 00 00 02 00 0F 05 9B 40")));
        // Two acks of 8 bytes, the 8-byte record and 2 bytes after it make 26, so the record
        // starts at offset 16. It reports the 5 blocks given on the command line.
        QCOMPARE(client.read(26).mid(16, 8), hex("0F 05 01 04 05 00 00 00"));

        // On Unix this sends SIGTERM. The normal exit with code 0 and the missing link show that
        // the program handles it and cleans up instead of being killed.
        process.terminate();
        QVERIFY(process.waitForFinished(PROCESS_TIMEOUT_MS));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    void programServesSeveralLoggers()
    {
        // Three loggers, the second with a hang-up fault; every reply 20 ms late.
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyTolmir"));
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(TOLMIR_SIM_EXECUTABLE),
                      {QStringLiteral("--loggers"), QStringLiteral("3"), QStringLiteral("--id"), QStringLiteral("500"),
                       QStringLiteral("--blocks"), QStringLiteral("acc=4"), QStringLiteral("--link"), link,
                       QStringLiteral("--hangup-block"), QStringLiteral("1"), QStringLiteral("--faulty"),
                       QStringLiteral("2"), QStringLiteral("--latency"), QStringLiteral("20")});
        QVERIFY(process.waitForStarted(PROCESS_TIMEOUT_MS));
        QStringList devices;
        // The program prints one device path a line, in the order of its loggers; the loop below
        // relies on that order.
        while (devices.size() < 3) {
            while (!process.canReadLine())
                QVERIFY(process.waitForReadyRead(PROCESS_TIMEOUT_MS));
            devices << QString::fromLocal8Bit(process.readLine()).trimmed();
        }
        QCOMPARE(QSet<QString>(devices.begin(), devices.end()).size(), 3);

        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 3; ++i) {
            // With several loggers the given link path gets a number from 1 on, and the IDs count
            // up from the given one: 500, 501, 502.
            const QString own = QStringLiteral("%1-%2").arg(link).arg(i + 1);
            QCOMPARE(QFileInfo(own).symLinkTarget(), devices[i]);
            clients.push_back(std::make_unique<Client>(own));
            QElapsedTimer timer;
            timer.start();
            QCOMPARE(loggerIdOf(configPayload(*clients.back())), 500u + std::uint32_t(i));
            // Two turnarounds of 20 ms make 40 ms; the bound of 32 ms leaves a fifth for timer
            // tolerance.
            QVERIFY(timer.elapsed() >= 2 * 20 * 8 / 10); // two turnarounds
        }

        // Logger 2 hangs up in its first block; 1 and 3 go on serving.
        QVERIFY(clients[1]->write(accBlockRead(2560)));
        QCOMPARE(clients[1]->read(BLOCK_REPLY_BYTES).size(), 8 + 10 + ACC_BLOCK_BYTES / 2);
        QVERIFY(clients[1]->hungUp);
        // From here on the read functions of the process deliver standard error, where the hang-up
        // is reported.
        process.setReadChannel(QProcess::StandardError);
        QByteArray errors;
        // The message can arrive in several pieces, so they are collected until the wanted text is
        // complete.
        while (!errors.contains("line hung up")) {
            QVERIFY(process.waitForReadyRead(PROCESS_TIMEOUT_MS));
            errors += process.readAll();
        }
        QVERIFY2(errors.contains("logger 501 (2 of 3): line hung up"), errors.constData());
        for (int i : {0, 2}) {
            QVERIFY(clients[std::size_t(i)]->write(accBlockRead(2560)));
            const QByteArray reply = clients[std::size_t(i)]->read(BLOCK_REPLY_BYTES);
            QCOMPARE(reply.size(), BLOCK_REPLY_BYTES);
            QCOMPARE(reply.mid(18, ACC_BLOCK_BYTES), SimLogger::blockAt(0x0101, 2560, ACC_BLOCK_BYTES));
        }
        // The hang-up of one logger must not end the program while others still serve.
        QCOMPARE(process.state(), QProcess::Running);

        process.terminate();
        QVERIFY(process.waitForFinished(PROCESS_TIMEOUT_MS));
        QCOMPARE(process.exitCode(), 0);
        // Covers the link of logger 2 too, although its line ended earlier.
        for (int i = 1; i <= 3; ++i)
            QVERIFY(!QFileInfo(QStringLiteral("%1-%2").arg(link).arg(i)).isSymLink());
    }

    void programRejectsBadOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("bad block list") << QStringList{QStringLiteral("--blocks"), QStringLiteral("gyro=1")};
        QTest::newRow("short acks out of range") << QStringList{QStringLiteral("--short-acks"), QStringLiteral("9")};
        QTest::newRow("missing config") << QStringList{QStringLiteral("--config"), QStringLiteral("/nonexistent.json")};
        QTest::newRow("bad ack status") << QStringList{QStringLiteral("--ack-status"), QStringLiteral("0x6C:3:1")};
        QTest::newRow("no loggers") << QStringList{QStringLiteral("--loggers"), QStringLiteral("0")};
        QTest::newRow("faulty logger beyond the count")
            << QStringList{QStringLiteral("--loggers"), QStringLiteral("2"), QStringLiteral("--faulty"), QStringLiteral("3")};
        QTest::newRow("negative latency") << QStringList{QStringLiteral("--latency"), QStringLiteral("-1")};
        QTest::newRow("rate not a number") << QStringList{QStringLiteral("--link-rate"), QStringLiteral("fast")};
    }
    void programRejectsBadOptions()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        process.start(QStringLiteral(TOLMIR_SIM_EXECUTABLE), arguments);
        // A program that accepted the options would go on serving, so the wait would run out and
        // fail the test.
        QVERIFY(process.waitForFinished(PROCESS_TIMEOUT_MS));
        QVERIFY(process.exitCode() != 0);
        // Standard output carries the device paths that callers read, so a refused start must
        // print nothing there.
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }
};

// Gives the tests a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(TestPtyServer)
#include "test_pty_server.moc"
