#include "pty_server.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

// Upper bound on how long the thread sleeps between looks at the stop flag.
constexpr int POLL_INTERVAL_MS = 200;
// A hang-up waits this long for the client to drain what was sent before it.
constexpr int HANGUP_DRAIN_MS = 3000;
constexpr int HANGUP_DRAIN_STEP_MS = 5;
constexpr int HANGUP_EMPTY_LOOKS = 4;
constexpr int READ_CHUNK_BYTES = 4096;
constexpr int PENDING_COMPACT_BYTES = 1 << 20;
// A stream keeps this much queued ahead of the terminal: enough to refill it
// at once when it drains, little enough not to hold a whole download.
constexpr int STREAM_AHEAD_BYTES = 256 * 1024;

QString errnoText(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

PtyServer::PtyServer(const SimConfig &config) : m_logger(config) {}

PtyServer::~PtyServer() { stop(); }

void PtyServer::setLinkPath(const QString &path) { m_linkPath = path; }
void PtyServer::setLogPath(const QString &path) { m_logPath = path; }

bool PtyServer::start()
{
    if (m_running.load() || m_thread.joinable()) {
        m_error = QStringLiteral("already started");
        return false;
    }
    m_error.clear();
    m_stopRequested = false;
    m_hungUp = false;

    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        m_error = errnoText("posix_openpt");
        return false;
    }
    char name[128] = {};
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, name, sizeof name) != 0) {
        m_error = errnoText("pseudo-terminal setup");
        closeTerminal();
        return false;
    }
    m_devicePath = QString::fromLocal8Bit(name);

    // Holding the slave open ourselves keeps the master readable when the
    // client closes and reopens the device; otherwise the master sees EIO.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        m_error = errnoText("open slave");
        closeTerminal();
        return false;
    }
    termios tio{};
    if (tcgetattr(m_slave, &tio) != 0) {
        m_error = errnoText("tcgetattr");
        closeTerminal();
        return false;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(m_slave, TCSANOW, &tio) != 0) {
        m_error = errnoText("tcsetattr");
        closeTerminal();
        return false;
    }
    const int flags = fcntl(m_master, F_GETFL);
    if (flags < 0 || fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        m_error = errnoText("fcntl");
        closeTerminal();
        return false;
    }
    if (pipe2(m_wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        m_error = errnoText("pipe");
        closeTerminal();
        return false;
    }

    if (!m_linkPath.isEmpty()) {
        const QByteArray link = m_linkPath.toLocal8Bit();
        struct stat st {};
        if (lstat(link.constData(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                m_error = QStringLiteral("%1 exists and is not a symlink").arg(m_linkPath);
                closeTerminal();
                return false;
            }
            ::unlink(link.constData());
        }
        if (::symlink(name, link.constData()) != 0) {
            m_error = errnoText("symlink");
            closeTerminal();
            return false;
        }
        m_linkCreated = true;
    }

    if (!m_logPath.isEmpty()) {
        m_logFile = std::fopen(m_logPath.toLocal8Bit().constData(), "w");
        if (!m_logFile) {
            m_error = errnoText("log file");
            closeTerminal();
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logger.setFrameObserver([this](const SimFrame &f) {
            std::fprintf(m_logFile, "%s\n", f.toLogLine().toLatin1().constData());
            std::fflush(m_logFile);
        });
    }

    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void PtyServer::wake()
{
    if (m_wakePipe[1] >= 0) {
        const char b = 1;
        (void)!::write(m_wakePipe[1], &b, 1);
    }
}

void PtyServer::stop()
{
    m_stopRequested = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    closeTerminal();
}

void PtyServer::closeTerminal()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logger.setFrameObserver({});
        if (m_logFile) {
            std::fclose(m_logFile);
            m_logFile = nullptr;
        }
    }
    for (int *fd : {&m_master, &m_slave, &m_wakePipe[0], &m_wakePipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (m_linkCreated) {
        ::unlink(m_linkPath.toLocal8Bit().constData());
        m_linkCreated = false;
    }
}

void PtyServer::run()
{
    QByteArray pending; // answer bytes not yet taken by the terminal
    int sentOfPending = 0;
    bool hangUpAfterSend = false;
    char buffer[READ_CHUNK_BYTES];

    while (!m_stopRequested.load()) {
        if (!hangUpAfterSend && refillStream(pending, sentOfPending))
            hangUpAfterSend = true;
        const bool wantWrite = sentOfPending < pending.size();
        pollfd fds[2] = {{m_master, short(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {m_wakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, POLL_INTERVAL_MS);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(m_wakePipe[0], drain, sizeof drain) > 0) {
            }
        }

        // Keep reading even while an answer is queued: the tool may write
        // before it has read everything, and a full terminal must not stall us.
        if (!hangUpAfterSend && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            for (;;) {
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    pending += m_logger.feed(QByteArray(buffer, int(n)));
                    if (m_logger.hungUp()) {
                        hangUpAfterSend = true;
                        break;
                    }
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno == EIO) {
                    // No client side at all (should not happen while we hold the
                    // slave); avoid spinning on a hung-up master.
                    pollfd only{m_wakePipe[0], POLLIN, 0};
                    ::poll(&only, 1, POLL_INTERVAL_MS);
                }
                break;
            }
        }

        while (sentOfPending < pending.size()) {
            const ssize_t n = ::write(m_master, pending.constData() + sentOfPending,
                                      size_t(pending.size() - sentOfPending));
            if (n > 0) {
                sentOfPending += int(n);
                m_bytesSent += std::uint64_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break; // EAGAIN: the terminal is full; poll tells us when it drains
        }
        if (sentOfPending == pending.size()) {
            pending.clear();
            sentOfPending = 0;
        } else if (sentOfPending >= PENDING_COMPACT_BYTES) {
            pending.remove(0, sentOfPending);
            sentOfPending = 0;
        }

        if (hangUpAfterSend && pending.isEmpty()) {
            // Let the client read what came before the break, then drop the line.
            // Bytes can sit in the terminal's flip buffer for a moment before
            // they count as unread, so one empty look is not enough.
            int emptyLooks = 0;
            for (int waited = 0; waited < HANGUP_DRAIN_MS && !m_stopRequested.load(); waited += HANGUP_DRAIN_STEP_MS) {
                int unread = 0;
                if (::ioctl(m_slave, FIONREAD, &unread) != 0)
                    break;
                emptyLooks = unread == 0 ? emptyLooks + 1 : 0;
                if (emptyLooks >= HANGUP_EMPTY_LOOKS)
                    break;
                pollfd only{m_wakePipe[0], POLLIN, 0};
                ::poll(&only, 1, HANGUP_DRAIN_STEP_MS);
            }
            ::close(m_master);
            m_master = -1;
            ::close(m_slave);
            m_slave = -1;
            m_hungUp = true;
            break;
        }
    }
    m_running = false;
}

void PtyServer::streamBlockReads(std::uint16_t dataType, std::uint32_t firstSector, int blocks)
{
    const SensorRegion *region = regionForDataType(dataType);
    if (!region || blocks <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_streamType = dataType;
        m_streamSector = firstSector;
        m_streamSectorsPerBlock = region->sectorsPerBlock;
        m_streamBlocksLeft = blocks;
    }
    wake();
}

int PtyServer::streamBlocksLeft() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streamBlocksLeft;
}

bool PtyServer::refillStream(QByteArray &pending, int sentOfPending)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_streamBlocksLeft > 0 && pending.size() - sentOfPending < STREAM_AHEAD_BYTES
           && !m_logger.hungUp()) {
        char request[HANDSHAKE_BYTES] = {char(OP_READ_MEMORY)};
        for (int i = 0; i < 4; ++i)
            request[1 + i] = char((m_streamSector >> (8 * i)) & 0xFF);
        request[5] = char(m_streamType & 0xFF);
        request[6] = char(m_streamType >> 8);
        pending += m_logger.feed(QByteArray::fromRawData(request, HANDSHAKE_BYTES));
        m_streamSector += std::uint32_t(m_streamSectorsPerBlock);
        --m_streamBlocksLeft;
    }
    return m_logger.hungUp();
}

SimFaults PtyServer::faults() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logger.faults();
}

void PtyServer::setFaults(const SimFaults &faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logger.setFaults(faults);
}

QVector<SimFrame> PtyServer::frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy of its own, made under the lock: a shallow copy would share the
    // logger's buffer, and the serving thread's next append would race with
    // the caller's reads of it.
    QVector<SimFrame> copy = m_logger.frames();
    copy.detach();
    return copy;
}

void PtyServer::clearFrames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logger.clearFrames();
}

void PtyServer::withLogger(const std::function<void(SimLogger &)> &fn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    fn(m_logger);
}

} // namespace sim
