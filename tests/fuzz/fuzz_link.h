#pragma once
// A serial port whose replies come from the fuzz input. Each read first takes
// one control byte that decides how the read ends, then the reply bytes:
//
//   0x00-0x3F  whole: as many bytes as asked (or as are left)
//   0x40-0x7F  short: (byte & 0x3F) / 64 of what was asked, as a read cut by the deadline
//   0x80-0xBF  nothing arrives before the deadline
//   0xC0-0xFE  whole, like 0x00-0x3F
//   0xFF       the line hangs up: nothing arrives, the port is broken from now on
//
// A reply longer than asked simply stays in the stream for the next read, as
// stray bytes do on the wire. bytesWaiting() takes one control byte too: how
// many stale bytes wait (0-31). An exhausted input reads as a silent logger.
// A write on a hung-up line fails, as the port's contract has it; the harness
// counts what is still asked of the port after that.

#include "protocol/serial_link.h"

#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

class FuzzLink : public SerialLink {
public:
    FuzzLink(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    // Largest read ever asked for: no exchange may ask for more than its frame allows.
    qint64 largestRead = 0;
    // Every read that came back whole, in order: what a reply could have carried.
    QList<QByteArray> wholeReads;
    QList<QByteArray> writes;
    // Reads and writes asked for after a write failed: an exchange must stop
    // at the failed write. The harness resets it between exchanges.
    int callsAfterFailedWrite = 0;
    bool writeFailed = false;

    QByteArray read(qint64 n) override
    {
        callsAfterFailedWrite += writeFailed;
        if (n > largestRead)
            largestRead = n;
        if (n <= 0 || broken_ || pos_ >= size_)
            return {};
        const std::uint8_t control = data_[pos_++];
        std::size_t want = std::size_t(n);
        if (control == 0xFF) {
            broken_ = true;
            return {};
        }
        if (control >= 0x80 && control < 0xC0)
            return {};
        if (control >= 0x40 && control < 0x80)
            want = std::size_t(n) * (control & 0x3F) / 64;
        const std::size_t take = want < size_ - pos_ ? want : size_ - pos_;
        QByteArray out(reinterpret_cast<const char *>(data_ + pos_), int(take));
        pos_ += take;
        if (qint64(take) == n)
            wholeReads.append(out);
        return out;
    }

    bool write(const QByteArray &bytes) override
    {
        callsAfterFailedWrite += writeFailed;
        if (broken_) {
            writeFailed = true;
            return false;
        }
        writes.append(bytes);
        return true;
    }

    qint64 bytesWaiting() override
    {
        if (broken_ || pos_ >= size_)
            return 0;
        return data_[pos_++] & 0x1F;
    }

    void close() override {}
    bool isBroken() const override { return broken_; }
    QString errorText() const override { return broken_ ? QStringLiteral("hung up") : QString(); }

    bool exhausted() const { return pos_ >= size_; }
    // Takes one byte of the input as a parameter of the harness itself.
    std::uint8_t takeByte() { return pos_ < size_ ? data_[pos_++] : 0; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool broken_ = false;
};

// A broken promise of the code under test: stop here so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)
