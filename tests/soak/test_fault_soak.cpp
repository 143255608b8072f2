// Fault soak: many downloads and configuration reads through the real serial
// layer (QtSerialLink on a pseudo-terminal) against the simulated logger, with
// its fault switches thrown at random: a silent logger, short acks, bad block
// checksums, closing acks that differ, payloads cut short, status bytes set,
// garbage after the configuration records, and hang-ups mid-block.
//
// For every run: no crash, no wait beyond what the read deadlines allow, the
// dump file holds exactly the blocks that passed both checks, in order and
// byte for byte as the logger's memory holds them, and a missed block is
// always reported, never followed by "without errors".
//
// The run is random but seeded: the seed is printed at the start and every
// failure names it. TOLMIR_SOAK_SEED=<seed> replays a run; TOLMIR_SOAK_SESSIONS
// changes how many logger sessions it makes (default below).
#include "common/expected_dump.h"
#include "download/download_loop.h"
#include "download/dump_file.h"
#include "protocol/memory_map.h"
#include "protocol/exchanges.h"
#include "protocol/qt_serial_link.h"
#include "protocol/record_decoder.h"
#include "sim/pty_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

namespace {

// Short read deadline: every faulty attempt waits for it, often several times.
constexpr int SOAK_READ_TIMEOUT_MS = 250;
constexpr int DEFAULT_SESSIONS = 100;
constexpr int MAX_OPERATIONS_PER_SESSION = 3;
// Reads that may each run into the deadline: the count query's three, then
// five per attempt for the one block that fails its three attempts.
constexpr int MAX_TIMED_OUT_READS = 3 + 3 * 5;
// Time a whole block may take on a busy machine (sanitizers, parallel tests).
constexpr int BLOCK_TRANSFER_ALLOWANCE_MS = 500;
constexpr int SLACK_MS = 5000;
// Far beyond any legitimate run: a run still going then is stuck.
constexpr int WATCHDOG_MS = 120000;

const int SIM_INDEX[] = {0, sim::Acc, sim::Mag, sim::Pressure, sim::Light, sim::Temp};

// Aborts the process with the seed and run when one operation never returns;
// a blocked read would otherwise only show as a test time-out.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!quit_) {
                  if (!armed_) {
                      cv_.wait(lock);
                      continue;
                  }
                  if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_
                      && std::chrono::steady_clock::now() >= deadline_) {
                      std::fprintf(stderr, "fault soak: stuck for %d ms in %s\n", WATCHDOG_MS, what_.c_str());
                      std::fflush(stderr);
                      std::abort();
                  }
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void arm(const QString &what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what.toStdString();
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(WATCHDOG_MS);
        armed_ = true;
        cv_.notify_all();
    }
    void disarm()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool armed_ = false;
    bool quit_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::string what_;
    std::thread thread_;
};

QString outcomeName(DownloadOutcome o)
{
    static const char *const NAMES[] = {"no blocks", "complete", "CRC error", "UART error",
                                        "stopped", "link lost", "no count", "file error"};
    return QString::fromLatin1(NAMES[int(o)]);
}

QString describe(const sim::SimFaults &f)
{
    QStringList parts;
    if (f.silent)
        parts << "silent";
    if (f.shortAckBytes >= 0)
        parts << QString("acks of %1 bytes").arg(f.shortAckBytes);
    if (f.badCrcBlock)
        parts << QString("bad crc at %1").arg(f.badCrcBlock);
    if (f.ackMismatchBlock)
        parts << QString("acks differ at %1 x%2").arg(f.ackMismatchBlock).arg(f.ackMismatchAttempts);
    if (f.hangUpBlock)
        parts << QString("hang-up at %1").arg(f.hangUpBlock);
    if (f.shortPayloadBlock)
        parts << QString("block %1 short by %2").arg(f.shortPayloadBlock).arg(f.shortPayloadMissingBytes);
    if (f.status)
        parts << QString("status %1 in ack %2 of opcode %3").arg(f.status).arg(f.statusAck).arg(f.statusOpcode, 2, 16);
    return parts.isEmpty() ? QStringLiteral("no fault") : parts.join(", ");
}

// What a download must end in for block-level faults alone (no silent logger,
// no short acks): the first block in range that cannot pass stops it.
struct Expectation {
    DownloadOutcome outcome = DownloadOutcome::Complete;
    int stored = 0;    // blocks in the file
    QString errorLine; // the line naming the stopping block, if any
};

Expectation expectDownload(const sim::SimFaults &f, int recorded, int startBlock)
{
    Expectation e;
    const int first = qMax(startBlock, 1);
    // A count the logger refused is no count, whatever bytes came with it.
    if (f.status != 0 && f.statusOpcode == sim::OP_READ) {
        e.outcome = DownloadOutcome::CountFailed;
        e.errorLine = QStringLiteral("No block count from the logger (refused by the logger");
        return e;
    }
    if (recorded == 0) {
        e.outcome = DownloadOutcome::NoBlocks;
        return e;
    }
    for (int b = first; b <= recorded; ++b) {
        const bool hangUp = f.hangUpBlock == b;
        const bool uart = (f.ackMismatchBlock == b && f.ackMismatchAttempts >= 3) || f.shortPayloadBlock == b
                          || (f.status != 0 && f.statusOpcode == sim::OP_READ_MEMORY);
        const bool crc = f.badCrcBlock == b;
        if (!hangUp && !uart && !crc)
            continue;
        e.stored = b - first;
        if (hangUp) {
            e.outcome = DownloadOutcome::LinkLost;
            e.errorLine = QStringLiteral("Connection to the logger lost");
        } else if (uart) {
            e.outcome = DownloadOutcome::BlockFailedThreeTimes;
            e.errorLine = QString("UART ERROR of block %1/%2!!\n").arg(b).arg(recorded);
        } else {
            e.outcome = DownloadOutcome::CrcError;
            e.errorLine = QString("CRC ERROR of block %1/%2!!\n").arg(b).arg(recorded);
        }
        return e;
    }
    e.stored = qMax(0, recorded - first + 1);
    return e;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestFaultSoak : public QObject {
    Q_OBJECT
private slots:
    void soak();

private:
    bool download(sim::PtyServer &server, SerialLink &link, const QString &context);
    bool configurationRead(sim::PtyServer &server, SerialLink &link, const QString &context);

    std::mt19937_64 rng_;
    QTemporaryDir dir_;
    Watchdog watchdog_;
    QMap<QString, int> tally_;

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
};

bool TestFaultSoak::download(sim::PtyServer &server, SerialLink &link, const QString &context)
{
    const int sensor = uniform(1, 5);
    const SensorRegion *region = sensorRegion(sensor);
    const bool bigBlocks = region->block_length_bytes > 4096;
    const int recorded = uniform(0, bigBlocks ? 4 : 12);
    const int startBlock = chance(0.6) ? 1 : uniform(0, recorded + 1);

    sim::SimFaults f;
    const double roll = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (roll < 0.07) {
        f.silent = true;
    } else if (roll < 0.15) {
        f.shortAckBytes = uniform(0, 7);
    } else {
        const int anyBlock = qMax(recorded, 1) + 1; // sometimes just past the last block
        if (chance(0.25))
            f.badCrcBlock = uniform(1, anyBlock);
        if (chance(0.25)) {
            f.ackMismatchBlock = uniform(1, anyBlock);
            f.ackMismatchAttempts = uniform(1, 4);
        }
        if (chance(0.2)) {
            f.shortPayloadBlock = uniform(1, anyBlock);
            f.shortPayloadMissingBytes = uniform(1, 64);
        }
        if (chance(0.1))
            f.hangUpBlock = uniform(1, anyBlock);
        if (chance(0.1)) {
            f.statusOpcode = chance(0.5) ? sim::OP_READ_MEMORY : sim::OP_READ;
            f.statusAck = uniform(1, 2);
            f.status = std::uint8_t(uniform(1, 255));
        }
    }
    quint32 loggerId = 0;
    server.withLogger([&](sim::SimLogger &l) {
        l.config().blockCounts.fill(0);
        l.config().blockCounts[size_t(SIM_INDEX[sensor])] = quint32(recorded);
        loggerId = l.config().loggerId;
    });
    server.setFaults(f);

    const QString what = QString("%1: download of sensor %2, %3 blocks from block %4, %5")
                             .arg(context)
                             .arg(sensor)
                             .arg(recorded)
                             .arg(startBlock)
                             .arg(describe(f));
    const QString path = dir_.filePath(QStringLiteral("dump.bin"));
    QFile::remove(path);
    DownloadJob job{sensor, startBlock, QString::number(loggerId), path};
    QStringList log;
    QElapsedTimer timer;
    timer.start();
    watchdog_.arm(what);
    const DownloadOutcome outcome = runDownload(job, link, [&](const QString &s) { log << s; });
    watchdog_.disarm();
    const qint64 elapsedMs = timer.elapsed();
    const QString all = log.join(QString());
    const QString trace = what + QStringLiteral("\n--- log:\n") + all;

    // Bounded by the deadlines, whatever happened.
    const qint64 boundMs = qint64(MAX_TIMED_OUT_READS) * SOAK_READ_TIMEOUT_MS
                           + qint64(recorded) * BLOCK_TRANSFER_ALLOWANCE_MS + SLACK_MS;
    if (elapsedMs > boundMs) {
        QTest::qFail(qPrintable(QString("took %1 ms, more than %2 ms\n%3").arg(elapsedMs).arg(boundMs).arg(trace)),
                     __FILE__, __LINE__);
        return false;
    }

    // The file: the header, then whole blocks exactly as the logger holds them.
    const QByteArray content = readFile(path);
    const int first = qMax(startBlock, 1);
    const qint64 body = content.size() - DUMP_HEADER_BYTES;
    if (body < 0 || body % region->block_length_bytes != 0) {
        QTest::qFail(qPrintable(QString("file of %1 bytes\n%2").arg(content.size()).arg(trace)), __FILE__, __LINE__);
        return false;
    }
    const int stored = int(body / region->block_length_bytes);
    if (content != expectedDump(sensor, loggerId, first, stored)) {
        QTest::qFail(qPrintable(QString("the %1 stored blocks differ from the logger's memory\n%2").arg(stored).arg(trace)),
                     __FILE__, __LINE__);
        return false;
    }

    // A missed block is reported and never passes as a clean end.
    const int wanted = recorded == 0 ? 0 : qMax(0, recorded - first + 1);
    const bool cleanEnd = all.contains(QLatin1String("without errors"));
    if (cleanEnd != (outcome == DownloadOutcome::Complete) || (stored < wanted && cleanEnd)) {
        QTest::qFail(qPrintable(QString("%1 with %2 of %3 blocks\n%4").arg(outcomeName(outcome)).arg(stored).arg(wanted).arg(trace)),
                     __FILE__, __LINE__);
        return false;
    }
    if (stored < wanted) {
        static const QStringList reasons{"CRC ERROR of block", "UART ERROR of block", "Connection to the logger lost",
                                         "No block count from the logger"};
        bool reported = false;
        for (const QString &r : reasons)
            reported = reported || all.contains(r);
        if (!reported) {
            QTest::qFail(qPrintable(QString("%1 of %2 blocks and no error reported\n%3").arg(stored).arg(wanted).arg(trace)),
                         __FILE__, __LINE__);
            return false;
        }
    }

    // Where the faults are plain enough to predict, the exact result.
    Expectation e;
    if (f.silent) {
        e.outcome = DownloadOutcome::CountFailed;
    } else if (f.shortAckBytes >= 0) {
        // Every reply is then cut or shifted: no block can pass, and the
        // count itself may be read from the wrong bytes.
        if (stored != 0) {
            QTest::qFail(qPrintable(QString("%1 blocks stored from shifted replies\n%2").arg(stored).arg(trace)),
                         __FILE__, __LINE__);
            return false;
        }
        ++tally_[QString("download with short acks: %1").arg(outcomeName(outcome))];
        return true;
    } else {
        e = expectDownload(f, recorded, startBlock);
    }
    if (outcome != e.outcome || stored != e.stored || (!e.errorLine.isEmpty() && !all.contains(e.errorLine))) {
        QTest::qFail(qPrintable(QString("expected %1 with %2 blocks (%3), got %4 with %5\n%6")
                                    .arg(outcomeName(e.outcome))
                                    .arg(e.stored)
                                    .arg(e.errorLine.trimmed())
                                    .arg(outcomeName(outcome))
                                    .arg(stored)
                                    .arg(trace)),
                     __FILE__, __LINE__);
        return false;
    }
    if (outcome != DownloadOutcome::CountFailed && outcome != DownloadOutcome::NoBlocks
        && log.last() != QStringLiteral("Binary Path:\n") + path + QStringLiteral("\n")) {
        QTest::qFail(qPrintable(QString("the path is not the last text\n%1").arg(trace)), __FILE__, __LINE__);
        return false;
    }
    ++tally_[QString("download: %1").arg(outcomeName(outcome))];
    return true;
}

bool TestFaultSoak::configurationRead(sim::PtyServer &server, SerialLink &link, const QString &context)
{
    sim::SimFaults f;
    const double roll = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (roll < 0.15)
        f.silent = true;
    else if (roll < 0.3)
        f.shortAckBytes = uniform(0, 7);
    else if (roll < 0.4) {
        f.statusOpcode = sim::OP_READ;
        f.statusAck = uniform(1, 2);
        f.status = std::uint8_t(uniform(1, 255));
    }
    QByteArray junk;
    if (chance(0.3)) {
        const int n = uniform(1, 40);
        for (int i = 0; i < n; ++i)
            junk.append(char(uniform(0, 255)));
    }
    QByteArray expectedPayload;
    quint32 loggerId = 0;
    server.withLogger([&](sim::SimLogger &l) {
        l.config().extraPayload = junk;
        expectedPayload = l.configurationPayload();
        loggerId = l.config().loggerId;
    });
    server.setFaults(f);

    const QString what = QString("%1: configuration read, %2 garbage bytes, %3").arg(context).arg(junk.size()).arg(describe(f));
    QElapsedTimer timer;
    timer.start();
    watchdog_.arm(what);
    const exchanges::ConfigReply reply = exchanges::readConfiguration(link);
    DeviceSnapshot snapshot;
    if (reply.answered)
        records::chop_input(reply.payload, snapshot);
    watchdog_.disarm();
    const qint64 elapsedMs = timer.elapsed();

    // Four reads, each bounded by the deadline.
    const qint64 boundMs = 4LL * SOAK_READ_TIMEOUT_MS + SLACK_MS;
    if (elapsedMs > boundMs) {
        QTest::qFail(qPrintable(QString("took %1 ms, more than %2 ms\n%3").arg(elapsedMs).arg(boundMs).arg(what)),
                     __FILE__, __LINE__);
        return false;
    }
    if (f.silent) {
        if (reply.answered) {
            QTest::qFail(qPrintable(QString("a silent logger counted as an answer\n%1").arg(what)), __FILE__, __LINE__);
            return false;
        }
    } else if (f.shortAckBytes < 0) {
        if (!reply.answered || reply.payload != expectedPayload
            || snapshot.qv_device_tl_id != QString::number(loggerId)) {
            QTest::qFail(qPrintable(QString("payload of %1 bytes, expected %2\n%3")
                                        .arg(reply.payload.size())
                                        .arg(expectedPayload.size())
                                        .arg(what)),
                         __FILE__, __LINE__);
            return false;
        }
    }
    ++tally_[QString("configuration read: %1").arg(f.silent ? "silent" : f.shortAckBytes >= 0 ? "short acks"
                                                                                              : "answered")];
    return true;
}

void TestFaultSoak::soak()
{
    QVERIFY(dir_.isValid());
    bool seedOk = false;
    quint64 seed = qEnvironmentVariable("TOLMIR_SOAK_SEED").toULongLong(&seedOk);
    if (!seedOk)
        seed = QRandomGenerator::system()->generate64();
    bool sessionsOk = false;
    int sessions = qEnvironmentVariableIntValue("TOLMIR_SOAK_SESSIONS", &sessionsOk);
    if (!sessionsOk || sessions <= 0)
        sessions = DEFAULT_SESSIONS;
    rng_.seed(seed);
    std::printf("fault soak: seed %llu, %d sessions (replay: TOLMIR_SOAK_SEED=%llu)\n",
                static_cast<unsigned long long>(seed), sessions, static_cast<unsigned long long>(seed));
    std::fflush(stdout);

    QElapsedTimer total;
    total.start();
    int operations = 0;
    for (int s = 0; s < sessions; ++s) {
        sim::SimConfig config;
        config.loggerId = quint32(uniform(0, 100000));
        config.freezeTime = true;
        config.deviceTime = 700000000;
        sim::PtyServer server(config);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QString error;
        auto link = QtSerialLink::open(server.devicePath(), &error, SOAK_READ_TIMEOUT_MS);
        QVERIFY2(link, qPrintable(error));

        const int count = uniform(1, MAX_OPERATIONS_PER_SESSION);
        for (int op = 0; op < count && !link->isBroken(); ++op, ++operations) {
            const QString context = QString("seed %1, session %2, operation %3").arg(seed).arg(s).arg(op);
            const bool ok = chance(0.7) ? download(server, *link, context) : configurationRead(server, *link, context);
            if (!ok)
                return; // the failure is recorded with its seed and run
        }
    }
    std::printf("fault soak: %d operations in %d sessions, %lld ms\n", operations, sessions,
                static_cast<long long>(total.elapsed()));
    for (auto it = tally_.cbegin(); it != tally_.cend(); ++it)
        std::printf("  %4d x %s\n", it.value(), qPrintable(it.key()));
    std::fflush(stdout);
}

QTEST_GUILESS_MAIN(TestFaultSoak)
#include "test_fault_soak.moc"
