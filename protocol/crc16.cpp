#include "crc16.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOLMIR_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace {

// Slicing by eight: TABLE[k][x] is the checksum of byte x followed by k zero
// bytes, so eight bytes fold into the register with eight independent
// look-ups instead of eight dependent steps of eight bit shifts each. A 16 KiB
// block costs a few microseconds instead of over a hundred, which matters
// when the link delivers a block in about that time.
constexpr int SLICES = 8;
using Table = std::array<std::array<std::uint16_t, 256>, SLICES>;

constexpr std::uint16_t crcOfByte(int byte)
{
    std::uint16_t crc = std::uint16_t(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    return crc;
}

constexpr Table makeTable()
{
    Table t{};
    for (int i = 0; i < 256; ++i)
        t[0][std::size_t(i)] = crcOfByte(i);
    for (std::size_t k = 1; k < SLICES; ++k)
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint16_t prev = t[k - 1][i];
            t[k][i] = std::uint16_t((prev << 8) ^ t[0][prev >> 8]);
        }
    return t;
}

constexpr Table TABLE = makeTable();

} // namespace

std::uint16_t crc16(const char *data, std::size_t length) { return crc16Update(0, data, length); }

namespace {

std::uint16_t updateByTable(std::uint16_t crc, const std::uint8_t *p, std::size_t length)
{
    for (; length >= SLICES; length -= SLICES, p += SLICES)
        crc = std::uint16_t(TABLE[7][p[0] ^ (crc >> 8)] ^ TABLE[6][p[1] ^ (crc & 0xFF)] ^ TABLE[5][p[2]]
                            ^ TABLE[4][p[3]] ^ TABLE[3][p[4]] ^ TABLE[2][p[5]] ^ TABLE[1][p[6]] ^ TABLE[0][p[7]]);
    for (; length > 0; --length, ++p)
        crc = std::uint16_t((crc << 8) ^ TABLE[0][(crc >> 8) ^ *p]);
    return crc;
}

#ifdef TOLMIR_CRC_CLMUL
// Carry-less multiplication folds sixteen bytes per step, several times
// faster than the tables. The data are read as one polynomial, first byte
// highest. A 128-bit accumulator X = H*x^64 + L that is congruent to the data
// so far (mod the CRC polynomial P) absorbs the next sixteen bytes B as
//   X*x^128 + B  ==  H*(x^192 mod P) + L*(x^128 mod P) + B   (mod P),
// which again fits in 128 bits. The register then goes through the table
// routine, which gives X*x^16 mod P: the checksum of the folded bytes.
constexpr std::uint16_t POLY = 0x1021;
constexpr int FOLD_BYTES = 16;

constexpr std::uint64_t xPowerModP(int power)
{
    std::uint32_t r = 1;
    for (int i = 0; i < power; ++i) {
        r <<= 1;
        if (r & 0x10000u)
            r ^= 0x10000u | POLY;
    }
    return r;
}

// Sixteen bytes as a polynomial: the first byte in the highest bits.
__attribute__((target("pclmul,ssse3"))) inline __m128i loadFold(const std::uint8_t *at, __m128i reverse)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), reverse);
}

__attribute__((target("pclmul,ssse3"))) std::uint16_t updateByClmul(std::uint16_t crc, const std::uint8_t *p,
                                                                     std::size_t length)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k = _mm_set_epi64x(std::int64_t(xPowerModP(192)), std::int64_t(xPowerModP(128)));
    // The running checksum joins the data: XORed into its first two bytes it
    // stands for the bytes that came before.
    __m128i x = _mm_xor_si128(loadFold(p, reverse), _mm_set_epi64x(std::int64_t(std::uint64_t(crc) << 48), 0));
    p += FOLD_BYTES;
    length -= FOLD_BYTES;
    for (; length >= FOLD_BYTES; length -= FOLD_BYTES, p += FOLD_BYTES)
        x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                          loadFold(p, reverse));
    alignas(16) std::uint8_t folded[FOLD_BYTES];
    _mm_store_si128(reinterpret_cast<__m128i *>(folded), _mm_shuffle_epi8(x, reverse));
    return updateByTable(updateByTable(0, folded, FOLD_BYTES), p, length);
}

// Below this the tables are as fast, and the set-up is not worth it.
constexpr std::size_t CLMUL_MIN_BYTES = 64;
bool cpuHasClmul()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}
#endif

} // namespace

std::uint16_t crc16Update(std::uint16_t crc, const char *data, std::size_t length)
{
    if (!data)
        return crc;
    const auto *p = reinterpret_cast<const std::uint8_t *>(data);
#ifdef TOLMIR_CRC_CLMUL
    static const bool hasClmul = cpuHasClmul();
    if (length >= CLMUL_MIN_BYTES && hasClmul)
        return updateByClmul(crc, p, length);
#endif
    return updateByTable(crc, p, length);
}

std::uint16_t crc16(const QByteArray &data, int offset, int length)
{
    if (data.isNull() || offset < 0 || length <= 0 || offset >= data.size()
        || length > data.size() - offset)
        return 0;
    return crc16(data.constData() + offset, std::size_t(length));
}
