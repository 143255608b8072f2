/*
 * Talks to the logger over a non-blocking descriptor in raw mode, with poll() doing the waiting.
 * blockCount() and readBlocks() send a request with writeAll() and take a reply of known length
 * with readExact(), so requests and replies stay in step only while each reply is read whole.
 * open() must have succeeded before either is called.
 */
#include "bare_link.h"

#include "sim/sim_logger.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr int REPLY_TIMEOUT_MS = 2000;
constexpr std::uint8_t HS_READ = 0x65;
constexpr std::uint8_t HS_READ_MEMORY = 0x6A;
constexpr std::uint8_t GROUP_FACTORY = 0x0F;

// Writes the lowest byte first: 0x1234 over 2 bytes becomes 34 12.
void putLe(char *at, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = char((v >> (8 * i)) & 0xFF);
}
} // namespace

BareLink::~BareLink() { close(); }

bool BareLink::open(const std::string &path)
{
    // Opening again would otherwise leak the descriptor still held.
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    termios tio{};
    // Raw mode stops the terminal layer from echoing, translating line ends or acting on control
    // characters within binary data.
    if (tcgetattr(fd_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    return true;
}

void BareLink::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // With -1 a second close(), such as the destructor's, does nothing.
    fd_ = -1;
}

bool BareLink::writeAll(const void *bytes, std::size_t n)
{
    const char *p = static_cast<const char *>(bytes);
    while (n > 0) {
        const ssize_t done = ::write(fd_, p, n);
        if (done > 0) {
            p += done;
            n -= std::size_t(done);
        } else if (done < 0 && errno == EAGAIN) {
            // The line takes no more for now: wait until it does, then go on from p.
            pollfd w{fd_, POLLOUT, 0};
            if (::poll(&w, 1, REPLY_TIMEOUT_MS) <= 0)
                return false;
        } else if (!(done < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

bool BareLink::readExact(void *out, std::size_t n, int timeoutMs)
{
    // Wait first, then take whatever has come: right after a request nothing
    // has, so reading first would only cost a call that finds the line empty.
    char *p = static_cast<char *>(out);
    while (n > 0) {
        // The timeout starts afresh with each wait, so it limits the silence between two pieces
        // and not the whole read.
        pollfd r{fd_, POLLIN, 0};
        const int ready = ::poll(&r, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t got = ::read(fd_, p, n);
        if (got > 0) {
            p += got;
            n -= std::size_t(got);
        } else if (!(got < 0 && (errno == EAGAIN || errno == EINTR))) {
            return false;
        }
    }
    return true;
}

void BareLink::drain()
{
    char sink[4096];
    // The descriptor does not block, so read() fails once nothing is waiting and the loop ends.
    while (::read(fd_, sink, sizeof sink) > 0) {
    }
}

long long BareLink::blockCount(std::uint8_t countRecordId)
{
    drain();
    const char handshake[7] = {char(HS_READ), 0, 0, 0, 0, 2, 0};
    char body[4] = {char(GROUP_FACTORY), char(countRecordId)};
    // The CRC covers the two bytes before it and follows them low byte first.
    putLe(body + 2, sim::crc16Xmodem(body, 2), 2);
    char ack[8];
    char record[10];
    if (!writeAll(handshake, sizeof handshake) || !readExact(ack, sizeof ack, REPLY_TIMEOUT_MS)
        || !writeAll(body, sizeof body) || !readExact(ack, sizeof ack, REPLY_TIMEOUT_MS)
        || !readExact(record, sizeof record, REPLY_TIMEOUT_MS))
        return -1;
    std::uint32_t count = 0;
    // Bytes 4 to 7 hold the count, low byte first: C8 00 00 00 is 200. Going through an unsigned
    // byte keeps C8 from being sign-extended.
    for (int i = 0; i < 4; ++i)
        count |= std::uint32_t(std::uint8_t(record[4 + i])) << (8 * i);
    return count;
}

bool BareLink::readBlocks(std::uint32_t firstSector, std::uint16_t dataType, int sectorsPerBlock,
                          int blockBytes, int blocks)
{
    reply_.resize(std::size_t(blockBytes + BLOCK_REPLY_OVERHEAD_BYTES));
    char request[7] = {char(HS_READ_MEMORY)};
    putLe(request + 5, dataType, 2);
    std::uint32_t sector = firstSector;
    // With 4 sectors per block and a first sector of 100, the requests ask for 100, 104, 108 and
    // so on.
    for (int i = 0; i < blocks; ++i, sector += std::uint32_t(sectorsPerBlock)) {
        putLe(request + 1, sector, 4);
        if (!writeAll(request, sizeof request) || !readExact(reply_.data(), reply_.size(), REPLY_TIMEOUT_MS))
            return false;
    }
    return true;
}
