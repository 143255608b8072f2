#pragma once
// Serves a SimLogger on a pseudo-terminal, so the tool (or any program) can open
// the slave side like a real serial port. The logger runs on a thread of its own.

#include "sim_logger.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace sim {

class PtyServer {
public:
    explicit PtyServer(const SimConfig &config = SimConfig());
    ~PtyServer();

    PtyServer(const PtyServer &) = delete;
    PtyServer &operator=(const PtyServer &) = delete;

    // Both take effect at start().
    void setLinkPath(const QString &path); // symlink pointing at the slave device
    void setLogPath(const QString &path);  // every received frame as a hex line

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

    // Thread-safe access to the logger while it is served.
    SimFaults faults() const;
    void setFaults(const SimFaults &faults);
    QVector<SimFrame> frames() const;
    void clearFrames();
    void withLogger(const std::function<void(SimLogger &)> &fn);

private:
    void run();
    void closeTerminal();
    void wake();

    mutable std::mutex m_mutex; // guards m_logger and m_logFile
    SimLogger m_logger;
    QString m_linkPath;
    QString m_logPath;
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
};

} // namespace sim
