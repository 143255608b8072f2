#pragma once
// The logger link at its barest: the slave side of the terminal driven with
// plain open/read/write/poll, no Qt, no checksum, no file, no log texts. What
// it reaches is the most any tool can get out of the same exchanges.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BareLink {
public:
    ~BareLink();
    bool open(const std::string &path);
    void close();

    bool writeAll(const void *bytes, std::size_t n);
    // Exactly n bytes into `out`; false when the line stays quiet for timeoutMs.
    bool readExact(void *out, std::size_t n, int timeoutMs);
    // Discards whatever is waiting.
    void drain();

    // Block-count query; -1 when the reply does not come.
    long long blockCount(std::uint8_t countRecordId);
    // `blocks` block reads from `firstSector` on, each reply read whole into
    // one buffer. False when a reply does not come.
    bool readBlocks(std::uint32_t firstSector, std::uint16_t dataType, int sectorsPerBlock, int blockBytes,
                    int blocks);

private:
    int fd_ = -1;
    std::vector<char> reply_;
};

// Replies of a block read: opening ack, header, payload, CRC, closing ack.
constexpr int BLOCK_REPLY_OVERHEAD_BYTES = 8 + 10 + 2 + 8;
