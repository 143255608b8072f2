#pragma once
// Serves a SimLogger on a pseudo-terminal, so the tool (or any program) can open
// the slave side like a real serial port. The logger runs on a thread of its own.

#include "sim_logger.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace sim {

// How a real logger's link limits its replies: a USB serial adapter carries a
// bounded number of bytes per second, and the logger starts answering only
// some time after a request has reached it. Zero in both: no limit at all,
// the replies go out as fast as the terminal takes them.
struct LinkPace {
    std::uint64_t bytesPerSecond = 0; // 0: unbounded
    std::int64_t latencyNs = 0;       // from a request's arrival to its reply's first byte

    bool paced() const { return bytesPerSecond > 0 || latencyNs > 0; }
    // Seconds this link needs to carry `bytes` of replies to `turnarounds`
    // requests, one after the other.
    double seconds(std::uint64_t bytes, std::uint64_t turnarounds) const;
};

class PtyServer {
public:
    explicit PtyServer(const SimConfig &config = SimConfig());
    ~PtyServer();

    PtyServer(const PtyServer &) = delete;
    PtyServer &operator=(const PtyServer &) = delete;

    // These take effect at start().
    void setLinkPath(const QString &path); // symlink pointing at the slave device
    void setLogPath(const QString &path);  // every received frame as a hex line
    void setLinkPace(const LinkPace &pace);
    LinkPace linkPace() const { return m_pace; }

    // Opens the pseudo-terminal and starts serving. False (see errorString()) when
    // the terminal, the link or the log file cannot be set up.
    bool start();
    // Stops the thread and closes the terminal; safe to call more than once.
    void stop();

    bool isRunning() const { return m_running.load(); }
    // True once a hang-up fault has closed the line; the server has stopped.
    bool hungUp() const { return m_hungUp.load(); }
    QString devicePath() const { return m_devicePath; }
    QString errorString() const { return m_error; }
    std::uint64_t bytesSent() const { return m_bytesSent.load(); }
    // Bytes of every reply so far, counted when the reply is made, before it
    // is sent: once a client has read a whole reply, it is counted.
    std::uint64_t bytesAnswered() const { return m_bytesAnswered.load(); }
    // Replies to requests so far, counted alike (a streamed block is no reply
    // to a request).
    std::uint64_t turnarounds() const { return m_turnarounds.load(); }

    // Thread-safe access to the logger while it is served.
    SimFaults faults() const;
    void setFaults(const SimFaults &faults);
    QVector<SimFrame> frames() const;
    void clearFrames();
    void withLogger(const std::function<void(SimLogger &)> &fn);

    // Answers `blocks` consecutive block reads from `firstSector` on without
    // waiting for their requests, as fast as the terminal takes the bytes: the
    // same reply bytes as in request/response use, minus the turnaround. The
    // logger sees the requests as if they had come from the tool. A data type
    // without a region is ignored.
    void streamBlockReads(std::uint16_t dataType, std::uint32_t firstSector, int blocks);
    // Stream replies not yet generated.
    int streamBlocksLeft() const;

private:
    // Answer bytes on their way out, each reply with the earliest moment its
    // first byte may leave. Positions count every byte ever queued.
    struct Outbox {
        struct Reply {
            std::uint64_t begin;
            std::uint64_t end;    // position past its last byte
            std::int64_t startNs; // monotonic clock
        };
        QByteArray bytes; // from position `base` on
        std::uint64_t base = 0;
        std::uint64_t sent = 0;
        std::uint64_t queued = 0;
        std::deque<Reply> replies; // not yet wholly sent
        std::int64_t lineFreeNs = 0;

        bool empty() const { return sent == queued; }
        std::uint64_t unsent() const { return queued - sent; }
    };

    void run();
    void closeTerminal();
    void wake();
    void queueReply(Outbox &out, const QByteArray &reply, std::int64_t releaseNs);
    // Position up to which the pace lets bytes leave at `nowNs`, when the
    // next piece is due (0: nothing waits for the clock) and whether that
    // piece completes its reply.
    std::uint64_t duePosition(const Outbox &out, std::int64_t nowNs, std::int64_t *nextNs, bool *nextCompletes) const;
    // Writes what is due; false when the terminal is full.
    bool send(Outbox &out, std::int64_t nowNs, std::int64_t *nextNs, bool *nextCompletes);
    // Adds stream replies until enough is queued or none is left. True when
    // the logger has hung up (a fault fired on a streamed block).
    bool refillStream(Outbox &out);

    mutable std::mutex m_mutex; // guards m_logger and m_logFile
    SimLogger m_logger;
    QString m_linkPath;
    QString m_logPath;
    LinkPace m_pace;
    bool m_linkCreated = false;
    std::FILE *m_logFile = nullptr;

    int m_master = -1;
    int m_slave = -1;
    int m_wakePipe[2] = {-1, -1};
    QString m_devicePath;
    QString m_error;

    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_hungUp{false};
    std::atomic<std::uint64_t> m_bytesSent{0};
    std::atomic<std::uint64_t> m_bytesAnswered{0};
    std::atomic<std::uint64_t> m_turnarounds{0};

    // Block-read stream; guarded by m_mutex.
    std::uint16_t m_streamType = 0;
    std::uint32_t m_streamSector = 0;
    int m_streamSectorsPerBlock = 0;
    int m_streamBlocksLeft = 0;
};

} // namespace sim
