#include "pty_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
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

constexpr std::int64_t NS_PER_S = 1000000000;
constexpr std::int64_t NS_PER_MS = 1000000;
// A paced reply leaves in pieces this far apart, as a USB serial adapter
// hands over what it has received every so often: fine enough that a reply
// arrives when the rate says, coarse enough not to wake both sides per byte.
constexpr std::uint64_t PACE_STEP_NS = 250000;
// Timed wake-ups are asked for early by their usual lateness, at most this
// much; the last stretch is waited out awake.
constexpr std::int64_t MAX_WAKE_LEAD_NS = 200000;
constexpr std::int64_t WAKE_LATE_SMOOTHING = 8;

QString errnoText(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// a * b / c without the product overflowing, for the line's rates (c below
// about 1.8e10, so that the remainder times b fits), rounded down or up.
std::uint64_t mulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c, bool roundUp)
{
    const std::uint64_t q = a / c, r = a % c;
    const std::uint64_t rb = r * b;
    return q * b + rb / c + (roundUp && rb % c != 0 ? 1 : 0);
}

// Nanoseconds the line needs for `bytes` at `rate` bytes per second, rounded up.
std::int64_t carryNs(std::uint64_t bytes, std::uint64_t rate)
{
    if (rate == 0)
        return 0;
    return std::int64_t(mulDiv(bytes, std::uint64_t(NS_PER_S), rate, true));
}

std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

} // namespace

PtyServer::PtyServer(const SimConfig &config) : m_logger(config) {}

PtyServer::~PtyServer() { stop(); }

void PtyServer::setLinkPath(const QString &path) { m_linkPath = path; }
void PtyServer::setLogPath(const QString &path) { m_logPath = path; }
void PtyServer::setLinkPace(const LinkPace &pace) { m_pace = pace; }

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

double LinkPace::seconds(std::uint64_t bytes, std::uint64_t turnarounds) const
{
    const double carry = bytesPerSecond > 0 ? double(bytes) / double(bytesPerSecond) : 0.0;
    return carry + double(turnarounds) * double(latencyNs) / double(NS_PER_S);
}

void PtyServer::queueReply(Outbox &out, const QByteArray &reply, std::int64_t releaseNs)
{
    if (reply.isEmpty())
        return;
    if (out.empty()) {
        out.bytes.clear();
        out.base = out.sent;
    }
    out.bytes += reply;
    m_bytesAnswered += std::uint64_t(reply.size());
    const std::uint64_t begin = out.queued;
    out.queued += std::uint64_t(reply.size());
    if (!m_pace.paced())
        return;
    // One reply after the other on the line: a reply that is ready while the
    // previous one is still going out waits for it.
    const std::int64_t start = std::max(releaseNs, out.lineFreeNs);
    out.lineFreeNs = start + carryNs(std::uint64_t(reply.size()), m_pace.bytesPerSecond);
    out.replies.push_back({begin, out.queued, start});
}

std::uint64_t PtyServer::duePosition(const Outbox &out, std::int64_t nowNs, std::int64_t *nextNs,
                                     bool *nextCompletes) const
{
    *nextNs = 0;
    *nextCompletes = false;
    const std::uint64_t rate = m_pace.bytesPerSecond;
    for (const Outbox::Reply &r : out.replies) {
        if (rate == 0) {
            if (nowNs >= r.startNs)
                continue;
            *nextNs = r.startNs;
            *nextCompletes = true;
            return r.begin;
        }
        // Whole bytes the line has carried since the reply started: deadlines
        // are absolute, so late wake-ups do not add up.
        const std::uint64_t size = r.end - r.begin;
        const std::uint64_t elapsedNs = nowNs <= r.startNs ? 0 : std::uint64_t(nowNs - r.startNs);
        const std::uint64_t carried = mulDiv(elapsedNs, rate, std::uint64_t(NS_PER_S), false);
        if (carried >= size)
            continue;
        // The next piece leaves when a step's worth more (or the rest) is carried.
        const std::uint64_t step = std::max<std::uint64_t>(1, rate * PACE_STEP_NS / NS_PER_S);
        const std::uint64_t target = std::min(size, carried + step);
        *nextNs = r.startNs + carryNs(target, rate);
        *nextCompletes = target == size;
        return r.begin + carried;
    }
    return out.queued;
}

bool PtyServer::send(Outbox &out, std::int64_t nowNs, std::int64_t *nextNs, bool *nextCompletes)
{
    const std::uint64_t due = duePosition(out, nowNs, nextNs, nextCompletes);
    bool full = false;
    while (out.sent < due) {
        const char *from = out.bytes.constData() + (out.sent - out.base);
        const ssize_t n = ::write(m_master, from, std::size_t(due - out.sent));
        if (n > 0) {
            out.sent += std::uint64_t(n);
            m_bytesSent += std::uint64_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        full = true; // EAGAIN: the terminal is full; poll tells us when it drains
        break;
    }
    while (!out.replies.empty() && out.replies.front().end <= out.sent)
        out.replies.pop_front();
    if (out.empty()) {
        out.bytes.clear();
        out.base = out.sent;
    } else if (out.sent - out.base >= PENDING_COMPACT_BYTES) {
        out.bytes.remove(0, int(out.sent - out.base));
        out.base = out.sent;
    }
    return !full;
}

void PtyServer::run()
{
    // Paced replies wait for deadlines a few microseconds apart; the default
    // timer slack would let each wake-up come up to 50 us late.
    if (m_pace.paced())
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    Outbox out;
    std::int64_t wakeLateNs = 0; // how late timed wake-ups come, smoothed
    bool hangUpAfterSend = false;
    char buffer[READ_CHUNK_BYTES];

    while (!m_stopRequested.load()) {
        if (!hangUpAfterSend && refillStream(out))
            hangUpAfterSend = true;
        std::int64_t nextNs = 0;
        bool nextCompletes = false;
        const bool writable = send(out, monotonicNs(), &nextNs, &nextCompletes);

        if (hangUpAfterSend && out.empty()) {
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
            // The path goes with the line, so that the next program to open
            // it does not reach whatever takes this terminal's number next.
            if (m_linkCreated) {
                ::unlink(m_linkPath.toLocal8Bit().constData());
                m_linkCreated = false;
            }
            ::close(m_master);
            m_master = -1;
            ::close(m_slave);
            m_slave = -1;
            m_hungUp = true;
            break;
        }

        std::int64_t waitNs = std::int64_t(POLL_INTERVAL_MS) * NS_PER_MS;
        {
            // What the logger sends by itself (a slow erase's closing ack).
            std::lock_guard<std::mutex> lock(m_mutex);
            const std::int64_t lateMs = m_logger.msUntilLateOutput();
            if (lateMs == 0) {
                const QByteArray late = m_logger.lateOutput();
                if (!late.isEmpty())
                    queueReply(out, late, monotonicNs());
                continue;
            }
            if (lateMs > 0)
                waitNs = std::min(waitNs, lateMs * NS_PER_MS);
        }
        std::int64_t wakeAtNs = 0;
        if (writable && nextNs > 0) {
            // A timed wake-up comes late by about the same each time (on a
            // virtual machine by tens of microseconds). For the piece that
            // completes a reply, the one its reader waits for, ask for it that
            // much early and wait out the rest awake, so it leaves on time.
            const std::int64_t nowNs = monotonicNs();
            const std::int64_t leadNs = nextCompletes ? wakeLateNs : 0;
            if (nextNs - nowNs <= leadNs) {
                while (monotonicNs() < nextNs && !m_stopRequested.load()) {
                }
                continue;
            }
            if (nextNs - leadNs - nowNs < waitNs) {
                wakeAtNs = nextNs - leadNs;
                waitNs = wakeAtNs - nowNs;
            }
        }
        const timespec timeout{time_t(waitNs / NS_PER_S), long(waitNs % NS_PER_S)};
        pollfd fds[2] = {{m_master, short(POLLIN | (writable ? 0 : POLLOUT)), 0}, {m_wakePipe[0], POLLIN, 0}};
        const int ready = ::ppoll(fds, 2, &timeout, nullptr);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready == 0 && wakeAtNs > 0) {
            const std::int64_t lateNs = monotonicNs() - wakeAtNs;
            wakeLateNs = std::clamp<std::int64_t>(wakeLateNs + (lateNs - wakeLateNs) / WAKE_LATE_SMOOTHING, 0,
                                                  MAX_WAKE_LEAD_NS);
        }
        if (ready <= 0)
            continue;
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
                    const std::int64_t arrivedNs = monotonicNs();
                    std::lock_guard<std::mutex> lock(m_mutex);
                    const QByteArray reply = m_logger.feed(QByteArray(buffer, int(n)));
                    if (!reply.isEmpty()) {
                        queueReply(out, reply, arrivedNs + m_pace.latencyNs);
                        ++m_turnarounds;
                    }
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

bool PtyServer::refillStream(Outbox &out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_streamBlocksLeft <= 0)
        return m_logger.hungUp();
    const std::int64_t nowNs = monotonicNs();
    while (m_streamBlocksLeft > 0 && out.unsent() < STREAM_AHEAD_BYTES && !m_logger.hungUp()) {
        char request[HANDSHAKE_BYTES] = {char(OP_READ_MEMORY)};
        for (int i = 0; i < 4; ++i)
            request[1 + i] = char((m_streamSector >> (8 * i)) & 0xFF);
        request[5] = char(m_streamType & 0xFF);
        request[6] = char(m_streamType >> 8);
        // No request came over the line, so no turnaround either.
        queueReply(out, m_logger.feed(QByteArray::fromRawData(request, HANDSHAKE_BYTES)), nowNs);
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
