/*
 * Plays the logger's side of the serial protocol in memory: bytes from the tool go into feed(),
 * reply bytes come back as its result. feed() gathers input in m_frame until a handshake or a body
 * is complete, then onHandshake() or onBody() acts on it and appends acks and data to m_out. Block
 * contents are computed from data type, sector and recording number, so erasing just resets block
 * counts. A slow erase answers later: its closing ack lands in m_late, which the next feed() or
 * lateOutput() hands over. Injected faults from m_faults bend the replies while they are built.
 * There is no locking here, so a caller with several threads must serialise its calls.
 */
#include "sim_logger.h"

#include <QDateTime>

#include <chrono>
#include <utility>

#include <algorithm>

namespace sim {
namespace {

constexpr std::uint8_t ACK_MARKER = 0xA5;
constexpr std::uint8_t STAGE_OPENING = 0x01;
constexpr std::uint8_t STAGE_COMPLETE = 0x02;
// Byte 2 of a closing ack that is meant to differ from its opening ack.
constexpr std::uint8_t STAGE_GARBLED = 0xEE;
// The log keeps the most recent frames; a long benchmark must not grow it forever.
constexpr int FRAME_LOG_LIMIT = 100000;

// The explicit length is needed: the constructor would otherwise stop at the first zero byte and
// yield an empty array.
const QByteArray READ_ALL_REQUEST("\x00\x00\x80\x00", 4);

// Slicing by eight: entries[k][x] is the CRC of byte x followed by k zero
// bytes, so eight bytes fold into the register with eight independent look-ups
// instead of a chain of eight dependent ones. A block reply's checksum must not
// be what limits a fast link.
constexpr int CRC_SLICES = 8;
// Tables for the polynomial 0x1021, most significant bit first. The constructor fills slice 0 bit
// by bit and derives each further slice from the one before it.
struct CrcTable {
    std::uint16_t entries[CRC_SLICES][256];
    CrcTable()
    {
        for (int i = 0; i < 256; ++i) {
            std::uint16_t crc = std::uint16_t(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
            entries[0][i] = crc;
        }
        for (int k = 1; k < CRC_SLICES; ++k)
            for (int i = 0; i < 256; ++i) {
                const std::uint16_t prev = entries[k - 1][i];
                // Appends one more zero byte to the previous slice's CRC. For byte 1:
                // entries[0][1] is 0x1021, so entries[1][1] is 0x2100 ^ entries[0][0x10] = 0x2100
                // ^ 0x1231 = 0x3331.
                entries[k][i] = std::uint16_t((prev << 8) ^ entries[0][prev >> 8]);
            }
    }
};
// Filled during static initialisation, so crc16Xmodem() must not be called from another file's
// static initialiser, which may run earlier.
const CrcTable CRC_TABLE;

// Integers travel low byte first: 0x1234 goes out as 34 12.
void putU16(QByteArray &out, std::uint16_t v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

void putU32(QByteArray &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// Does no bounds check; the caller guarantees that at + 1 is inside the array. The cast to an
// unsigned byte matters where char is signed, since a byte such as 0xFF would otherwise extend its
// sign over the high half.
std::uint16_t u16At(const QByteArray &b, int at)
{
    return std::uint16_t(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
}

std::uint32_t u32At(const QByteArray &b, int at)
{
    return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8)
           | (std::uint32_t(std::uint8_t(b[at + 2])) << 16) | (std::uint32_t(std::uint8_t(b[at + 3])) << 24);
}

bool isOpcode(std::uint8_t b)
{
    return b == OP_READ || b == OP_WRITE || b == OP_READ_MEMORY || b == OP_ERASE;
}

// Reply form of a record: group, id, a constant 0x01, value length, value. The length has one
// byte, so a value may hold at most 255 bytes. Records in a write body lack the 0x01, see
// applyWrite().
QByteArray makeRecord(std::uint8_t group, std::uint8_t id, const QByteArray &value)
{
    QByteArray r;
    r.reserve(4 + value.size());
    r.append(char(group));
    r.append(char(id));
    r.append(char(0x01));
    r.append(char(std::uint8_t(value.size())));
    r.append(value);
    return r;
}

QByteArray u8Value(std::uint8_t v) { return QByteArray(1, char(v)); }
QByteArray u16Value(std::uint16_t v)
{
    QByteArray b;
    putU16(b, v);
    return b;
}
QByteArray u32Value(std::uint32_t v)
{
    QByteArray b;
    putU32(b, v);
    return b;
}

template <std::size_t N>
QByteArray bytesValue(const std::array<std::uint8_t, N> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(N));
}

QByteArray versionValue(const VersionInfo &v)
{
    QByteArray b;
    for (auto x : v.date)
        b.append(char(x));
    for (auto x : v.version)
        b.append(char(x));
    return b;
}

// Yields exactly eight bytes whatever the text: longer text is cut, "AB" becomes "AB" and six
// spaces.
QByteArray descriptionValue(const QByteArray &text)
{
    QByteArray b = text.left(8);
    b.append(QByteArray(8 - b.size(), ' '));
    return b;
}

// Mixes all bits of its input, so that neighbouring sectors, whose keys differ in a bit or two,
// start fillBlock() from unrelated states.
std::uint64_t splitmix64(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

// CRC with start value 0 and no final inversion; an empty input gives 0. Nine bytes take one pass
// of the eight-byte loop and one of the byte loop: "123456789" gives 0x31C3. The register is 16
// bits wide, so it mixes with just the first two bytes of each group of eight.
std::uint16_t crc16Xmodem(const char *data, std::size_t length)
{
    const auto &t = CRC_TABLE.entries;
    const auto *p = reinterpret_cast<const std::uint8_t *>(data);
    std::uint16_t crc = 0;
    for (; length >= CRC_SLICES; length -= CRC_SLICES, p += CRC_SLICES)
        crc = std::uint16_t(t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xFF)] ^ t[5][p[2]] ^ t[4][p[3]]
                            ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    for (; length > 0; --length, ++p)
        crc = std::uint16_t((crc << 8) ^ t[0][(crc >> 8) ^ *p]);
    return crc;
}

// The rows must stay in the order of the Sensor values, because precomputeBlocks() indexes the
// table by sensor. Block size and sectors per block belong together: each row works out at 512
// bytes per sector, such as 16384 / 32 or 1536 / 3.
const std::array<SensorRegion, SensorCount> &sensorRegions()
{
    static const std::array<SensorRegion, SensorCount> regions{{
        {Acc, "acc", 2560, 0x0101, 16384, 32, 0x05, 0x01},
        {Mag, "mag", 7031296, 0x0201, 16384, 32, 0x06, 0x02},
        {Pressure, "pressure", 14060032, 0x0401, 1536, 3, 0x07, 0x04},
        {Light, "light", 14766592, 0x0801, 1024, 2, 0x08, 0x08},
        {Temp, "temp", 15237632, 0x1001, 1024, 2, 0x09, 0x10},
    }};
    return regions;
}

// Null for a data type without a region; answerBlockRead() turns that into STATUS_BAD_REQUEST.
const SensorRegion *regionForDataType(std::uint16_t dataType)
{
    for (const auto &r : sensorRegions())
        if (r.dataType == dataType)
            return &r;
    return nullptr;
}

// The position of an id here is also the index of its value in SimConfig::counters, so reordering
// this list reassigns the values.
const std::array<std::uint8_t, 14> &counterIds()
{
    static const std::array<std::uint8_t, 14> ids{0x16, 0x18, 0x19, 0x1A, 0x1C, 0x1D, 0x1E,
                                                  0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C};
    return ids;
}

QString SimFrame::toLogLine() const
{
    // The tags are padded to four characters so that the hex columns line up in the log.
    const char *tag = kind == Handshake ? "hs  " : kind == Body ? "body"
                                                                : "junk";
    QString line = QString::fromLatin1(tag) + QLatin1Char(' ')
                   + QString::fromLatin1(bytes.toHex(' ').toUpper());
    if (kind == Body && !crcOk)
        line += QStringLiteral("  (bad crc)");
    return line;
}

// Both clocks must be set before setConfig() runs, since it asks now() for the start time. Erase
// delays use the steady clock, which a change of the host's wall clock does not disturb.
SimLogger::SimLogger(const SimConfig &config)
    : m_msClock([] {
          return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
      }),
      m_clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    setConfig(config);
}

// A deviceTime of 0 means "take the host's time", converted to the device epoch and held at 0 if
// the host clock lies before it. The cache key contains no recording number, so blocks kept across
// a change of recording would be served with the old content.
void SimLogger::setConfig(const SimConfig &config)
{
    // Blocks made ahead belong to the recording they were made for.
    if (config.recording != m_config.recording)
        m_precomputed.clear();
    m_config = config;
    const std::uint32_t start = config.deviceTime != 0
                                    ? config.deviceTime
                                    : std::uint32_t(std::max<std::int64_t>(0, now() - DEVICE_EPOCH_UNIX_S));
    setDeviceTime(start);
}

// Also restarts the counters the faults run on, so setting the same faults again arms them afresh,
// and regions erased earlier are subject to countLagBlocks again.
void SimLogger::setFaults(const SimFaults &faults)
{
    m_faults = faults;
    m_ackMismatchServed = 0;
    m_configReads = 0;
    m_erasedRegions = 0;
}

// Reads the device time through the old clock before replacing it and anchors it to the new one.
// Without that, the difference between the two clocks would show up as a jump in device time.
void SimLogger::setClock(std::function<std::int64_t()> nowUnixSeconds)
{
    const std::uint32_t current = deviceTime();
    m_clock = std::move(nowUnixSeconds);
    setDeviceTime(current);
}

std::int64_t SimLogger::now() const { return m_clock ? m_clock() : 0; }

void SimLogger::setMsClock(std::function<std::int64_t()> nowMs) { m_msClock = std::move(nowMs); }

std::int64_t SimLogger::nowMs() const { return m_msClock ? m_msClock() : 0; }

// Completes a slow erase whose time has come. No timer does this: the erase takes effect when
// feed() or lateOutput() next calls here. An m_eraseDoneAtMs of -1 means no erase is pending. The
// status is OK because answerErase() defers just those erases that no fault rejects.
void SimLogger::settleErase()
{
    if (m_eraseDoneAtMs < 0 || nowMs() < m_eraseDoneAtMs)
        return;
    m_eraseDoneAtMs = -1;
    eraseMemory(m_eraseMask);
    m_late += ack(OP_ERASE, STAGE_COMPLETE, 0, m_eraseMask, STATUS_OK);
}

// Hands over each late ack once, as the swap leaves m_late empty.
QByteArray SimLogger::lateOutput()
{
    settleErase();
    QByteArray out;
    out.swap(m_late);
    return out;
}

// Tells a caller how long it may sleep: 0 means lateOutput() has something now, -1 that nothing is
// pending.
std::int64_t SimLogger::msUntilLateOutput() const
{
    if (!m_late.isEmpty())
        return 0;
    if (m_eraseDoneAtMs < 0)
        return -1;
    return std::max<std::int64_t>(0, m_eraseDoneAtMs - nowMs());
}

// Device time is the anchor plus the host seconds passed since it was set: anchored at 1000 when
// the host clock read 500, it is 1030 when the host clock reads 530. A frozen clock stays at the
// anchor.
std::uint32_t SimLogger::deviceTime() const
{
    if (m_config.freezeTime)
        return m_clockAnchorDevice;
    return std::uint32_t(m_clockAnchorDevice + (now() - m_clockAnchorUnix));
}

void SimLogger::setDeviceTime(std::uint32_t deviceSeconds)
{
    m_clockAnchorDevice = deviceSeconds;
    m_clockAnchorUnix = now();
    // Keeps the configuration in step with the anchor, so it holds the time last set and not the
    // running one.
    m_config.deviceTime = deviceSeconds;
}

// ---------------------------------------------------------------------------
// Records

QByteArray SimLogger::record(std::uint8_t group, std::uint8_t id) const
{
    // An empty result means there is no such record; readReply() then refuses the request and
    // configurationPayload() simply adds nothing.
    const SimConfig &c = m_config;
    if (group == GROUP_SYSTEM) {
        switch (id) {
        case 0x01: return makeRecord(group, id, u32Value(c.productionNumber));
        case 0x02: return makeRecord(group, id, bytesValue(c.productionDate));
        case 0x03: return makeRecord(group, id, bytesValue(c.pcbType));
        case 0x04: return makeRecord(group, id, u32Value(c.loggerId));
        // Taken from the running clock at the time of the request, unlike the stored values around
        // it.
        case 0x05: return makeRecord(group, id, u32Value(deviceTime()));
        case 0x07: return makeRecord(group, id, versionValue(c.bootloader));
        case 0x08: return makeRecord(group, id, versionValue(c.firmware));
        case 0x09: return makeRecord(group, id, u8Value(c.mainVoltage));
        case 0x0A: return makeRecord(group, id, u16Value(c.temperatureRaw));
        case 0x0B: return makeRecord(group, id, descriptionValue(c.firmware.description));
        case 0x0C: return makeRecord(group, id, descriptionValue(c.bootloader.description));
        case 0x13: return makeRecord(group, id, u8Value(c.deviceState));
        case 0x14: return makeRecord(group, id, u32Value(c.memorySectors));
        case 0x30: return makeRecord(group, id, u16Value(c.sectorBytes));
        default: break;
        }
        const auto &ids = counterIds();
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id)
                return makeRecord(group, id, u8Value(c.counters[i]));
        return {};
    }
    if (group == GROUP_FACTORY) {
        switch (id) {
        case 0x01: return makeRecord(group, id, u8Value(c.factoryDeviceMode));
        case 0x02: return makeRecord(group, id, u8Value(c.factoryAccRate));
        case 0x03: return makeRecord(group, id, u8Value(c.factoryAccRange));
        case 0x04: return makeRecord(group, id, u8Value(c.factoryMagRate));
        case 0x0A: return makeRecord(group, id, u32Value(c.factoryStartTime));
        case 0x0B: return makeRecord(group, id, u8Value(c.factoryMagResolution));
        default: break;
        }
        // The block counts sit in the factory group under ids named by the region table. They
        // leave out countLagBlocks, so under that fault the memory holds more than is reported
        // here.
        for (const auto &r : sensorRegions())
            if (r.countRecordId == id)
                return makeRecord(group, id, u32Value(c.blockCounts[r.sensor]));
        return {};
    }
    if (group == GROUP_USER) {
        switch (id) {
        case 0x01: return makeRecord(group, id, u8Value(c.userDeviceMode));
        case 0x02: return makeRecord(group, id, u8Value(c.userAccRate));
        case 0x03: return makeRecord(group, id, u8Value(c.userAccRange));
        case 0x04: return makeRecord(group, id, u8Value(c.userMagRate));
        case 0x0B: return makeRecord(group, id, u8Value(c.userMagResolution));
        default: break;
        }
    }
    return {};
}

// The lists fix the order in which records appear in the reply; it is not ascending. extraPayload
// is appended as it stands, without a record header.
QByteArray SimLogger::configurationPayload() const
{
    static const std::uint8_t systemIds[] = {0x04, 0x01, 0x02, 0x03, 0x05, 0x07, 0x08, 0x0B,
                                             0x0C, 0x09, 0x0A, 0x13, 0x14, 0x30};
    static const std::uint8_t factoryIds[] = {0x01, 0x02, 0x03, 0x04, 0x0B, 0x0A,
                                              0x05, 0x06, 0x07, 0x08, 0x09};
    static const std::uint8_t userIds[] = {0x01, 0x02, 0x03, 0x04, 0x0B};
    QByteArray payload;
    for (auto id : systemIds)
        payload += record(GROUP_SYSTEM, id);
    for (auto id : counterIds())
        payload += record(GROUP_SYSTEM, id);
    for (auto id : factoryIds)
        payload += record(GROUP_FACTORY, id);
    for (auto id : userIds)
        payload += record(GROUP_USER, id);
    payload += m_config.extraPayload;
    return payload;
}

// ---------------------------------------------------------------------------
// Memory

void SimLogger::fillBlock(std::uint16_t dataType, std::uint32_t sector, char *out, int length, std::uint32_t recording)
{
    // Recording 0 keeps the content every earlier run of the simulator gave.
    std::uint64_t state = splitmix64(((std::uint64_t(dataType) << 32) | sector) ^ (std::uint64_t(recording) * 0x9E3779B97F4A7C15ull));
    // Zero is a fixed point of the shift-and-xor steps below: from it the whole block would be
    // zeros.
    if (state == 0)
        state = 0x2545F4914F6CDD1Dull;
    int i = 0;
    while (i < length) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const std::uint64_t word = state;
        const int n = std::min(8, length - i);
        // Both branches write the same bytes, low byte first on any host; the first has a constant
        // count that a compiler can unroll. The last word is cut to fit, so a shorter length
        // yields a prefix of the longer block.
        if (n == 8) {
            for (int k = 0; k < 8; ++k)
                out[i + k] = char((word >> (8 * k)) & 0xFF);
        } else {
            for (int k = 0; k < n; ++k)
                out[i + k] = char((word >> (8 * k)) & 0xFF);
        }
        i += n;
    }
}

// Caches the first blocks of a region together with their CRC. answerBlockRead() looks them up by
// exact data type and sector, so the key must be a block's first sector: for acc, i = 1 gives 2560
// + 1 * 32 = 2592. The content is that of the current recording.
void SimLogger::precomputeBlocks(Sensor sensor, std::uint32_t blocks)
{
    const SensorRegion &region = sensorRegions()[std::size_t(sensor)];
    m_precomputed.reserve(m_precomputed.size() + int(blocks));
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const std::uint32_t sector = region.startSector + i * std::uint32_t(region.sectorsPerBlock);
        QByteArray bytes(region.blockBytes + CRC_BYTES, Qt::Uninitialized);
        fillBlock(region.dataType, sector, bytes.data(), region.blockBytes, m_config.recording);
        const std::uint16_t crc = crc16Xmodem(bytes.constData(), std::size_t(region.blockBytes));
        bytes[region.blockBytes] = char(crc & 0xFF);
        bytes[region.blockBytes + 1] = char(crc >> 8);
        m_precomputed.insert((std::uint64_t(region.dataType) << 32) | sector, bytes);
    }
}

// Gives the same bytes as a read of a recorded, non-blank block with these arguments. A length of
// zero or less gives an empty array.
QByteArray SimLogger::blockAt(std::uint16_t dataType, std::uint32_t sector, int length, std::uint32_t recording)
{
    if (length <= 0)
        return {};
    QByteArray block(length, Qt::Uninitialized);
    fillBlock(dataType, sector, block.data(), length, recording);
    return block;
}

// ---------------------------------------------------------------------------
// Acks

QByteArray SimLogger::ack(std::uint8_t opcode, std::uint8_t stage, std::uint16_t followingBytes,
                          std::uint16_t echo, std::uint8_t status)
{
    // The byte positions matter beyond this method: answerBlockRead() patches the stage at index 2
    // and the status at index 7 of a finished ack.
    QByteArray a;
    a.reserve(ACK_BYTES);
    a.append(char(opcode));
    a.append(char(ACK_MARKER));
    a.append(char(stage));
    putU16(a, followingBytes);
    putU16(a, echo);
    a.append(char(status));
    return a;
}

// The injected status for one ack of one opcode, where ackNumber is 1 for the opening and 2 for
// the closing ack. STATUS_OK means no fault applies.
std::uint8_t SimLogger::faultStatus(std::uint8_t opcode, int ackNumber) const
{
    if (m_faults.status != 0 && m_faults.statusOpcode == opcode && m_faults.statusAck == ackNumber)
        return m_faults.status;
    return STATUS_OK;
}

void SimLogger::emitAck(std::uint8_t opcode, int ackNumber, std::uint16_t followingBytes, std::uint16_t echo,
                        std::uint8_t status)
{
    // An error found by the logger itself outranks an injected one.
    if (status == STATUS_OK)
        status = faultStatus(opcode, ackNumber);
    const std::uint8_t stage = ackNumber == 1 ? STAGE_OPENING : STAGE_COMPLETE;
    emitAckBytes(ack(opcode, stage, followingBytes, echo, status));
}

void SimLogger::emitAckBytes(const QByteArray &ackBytes)
{
    // A negative shortAckBytes turns the fault off, 0 drops the ack altogether, and a value of
    // ACK_BYTES or more changes nothing.
    if (m_faults.shortAckBytes >= 0 && m_faults.shortAckBytes < ACK_BYTES)
        m_out += ackBytes.left(m_faults.shortAckBytes);
    else
        m_out += ackBytes;
}

// ---------------------------------------------------------------------------
// Parsing

void SimLogger::logFrame(SimFrame::Kind kind, const QByteArray &bytes, bool crcOk)
{
    SimFrame f;
    f.kind = kind;
    f.bytes = bytes;
    f.crcOk = crcOk;
    // Drops the older half in one go, so the cost of moving the remaining entries arises once in
    // 50000 frames and not with each new one.
    if (m_frames.size() >= FRAME_LOG_LIMIT)
        m_frames.remove(0, FRAME_LOG_LIMIT / 2);
    m_frames.append(f);
    if (m_observer)
        m_observer(f);
}

// Logs a run of stray bytes as one entry. feed() calls this before the next frame begins, which
// keeps the log in order of arrival, and at its end, so a run spread over two calls gives two
// entries.
void SimLogger::flushJunk()
{
    if (m_junk.isEmpty())
        return;
    logFrame(SimFrame::Junk, m_junk);
    m_junk.clear();
}

// Requests may arrive in pieces of any size, or several in one call: m_frame and m_stage carry a
// partial frame over to the next call.
QByteArray SimLogger::feed(const QByteArray &fromTool)
{
    m_out.clear();
    // Must come before the erasing() test: an erase whose time is up frees the logger for this
    // input, and its closing ack then precedes the new replies.
    settleErase();
    m_out.swap(m_late);
    // A logger busy with its flash takes in nothing.
    if (erasing())
        return m_faults.silent ? QByteArray() : std::exchange(m_out, QByteArray());
    int i = 0;
    const int n = fromTool.size();
    while (i < n && !m_hungUp) {
        if (m_stage == Stage::Handshake) {
            // Just the first byte of a handshake is checked. Once a frame has begun, any value
            // counts as data.
            if (m_frame.isEmpty() && !isOpcode(std::uint8_t(fromTool[i]))) {
                // Not the start of a frame: drop it so one stray byte cannot
                // shift every later frame.
                m_junk.append(fromTool[i++]);
                continue;
            }
            flushJunk();
            const int take = std::min(HANDSHAKE_BYTES - m_frame.size(), n - i);
            m_frame.append(fromTool.constData() + i, take);
            i += take;
            if (m_frame.size() == HANDSHAKE_BYTES)
                onHandshake();
        } else {
            // m_bodyBytesExpected includes the CRC, so even an empty body takes bytes and the loop
            // moves on.
            const int take = std::min(m_bodyBytesExpected - m_frame.size(), n - i);
            m_frame.append(fromTool.constData() + i, take);
            i += take;
            if (m_frame.size() == m_bodyBytesExpected)
                onBody();
        }
    }
    flushJunk();
    // A silent logger still parses, logs and carries out requests; it merely sends no reply.
    if (m_faults.silent)
        m_out.clear();
    QByteArray out;
    out.swap(m_out);
    return out;
}

// Layout: opcode at 0, a 32-bit address at 1, a 16-bit field at 5 that is the body length for
// reads and writes and the data type for memory reads. An erase carries its region mask in byte 3.
void SimLogger::onHandshake()
{
    const QByteArray hs = m_frame;
    m_frame.clear();
    logFrame(SimFrame::Handshake, hs);
    const std::uint8_t opcode = std::uint8_t(hs[0]);
    const std::uint32_t address = u32At(hs, 1);
    const std::uint16_t lengthOrType = u16At(hs, 5);

    switch (opcode) {
    case OP_READ:
    case OP_WRITE:
        emitAck(opcode, 1, lengthOrType, lengthOrType, STATUS_OK);
        // The body does not repeat the opcode, so it is remembered here. A length of 2 makes the
        // logger wait for 4 bytes, the body and its CRC, even if a fault put an error into the
        // opening ack.
        m_bodyOpcode = opcode;
        m_bodyBytesExpected = int(lengthOrType) + CRC_BYTES;
        m_stage = Stage::Body;
        break;
    case OP_READ_MEMORY:
        answerBlockRead(address, lengthOrType);
        break;
    case OP_ERASE:
        answerErase(std::uint8_t(hs[3]));
        break;
    default:
        break;
    }
}

void SimLogger::onBody()
{
    const QByteArray frame = m_frame;
    m_frame.clear();
    m_stage = Stage::Handshake;
    const int bodyBytes = frame.size() - CRC_BYTES;
    const QByteArray body = frame.left(bodyBytes);
    // A body that fails this check is logged and refused, and nothing in it is carried out.
    const bool crcOk = crc16Xmodem(body.constData(), std::size_t(body.size())) == u16At(frame, bodyBytes);
    logFrame(SimFrame::Body, frame, crcOk);
    const std::uint8_t opcode = m_bodyOpcode;

    if (!crcOk) {
        emitAck(opcode, 2, 0, std::uint16_t(bodyBytes), STATUS_BAD_CRC);
        return;
    }
    if (opcode == OP_WRITE) {
        // A fault on either ack means the tool is told of a failure, so the write must leave the
        // settings alone. emitAck() puts the fault status in by itself, which is why STATUS_OK is
        // passed below.
        const bool rejected = faultStatus(opcode, 1) != STATUS_OK || faultStatus(opcode, 2) != STATUS_OK;
        if (!rejected)
            applyWrite(body);
        emitAck(opcode, 2, 0, std::uint16_t(bodyBytes), STATUS_OK);
        return;
    }
    // Counts just intact requests for the whole configuration. With swapAfterReads at 1, the first
    // gives 1 > 1, no swap, and the second 2 > 1, so the second reply already comes from the other
    // logger. The ID comparison keeps the swap from happening again.
    if (body == READ_ALL_REQUEST && ++m_configReads > m_faults.swapAfterReads && m_faults.swapToLoggerId != 0
        && m_config.loggerId != m_faults.swapToLoggerId) {
        // Another logger in the cradle: its own ID and its own recording.
        m_config.loggerId = m_faults.swapToLoggerId;
        m_config.productionNumber += 1;
        m_config.recording += 1;
        m_precomputed.clear();
    }
    std::uint8_t status = STATUS_OK;
    const QByteArray reply = readReply(body, &status);
    if (status != STATUS_OK) {
        emitAck(opcode, 2, 0, std::uint16_t(bodyBytes), status);
        return;
    }
    // The announced size leaves out the two CRC bytes that follow the reply.
    emitAck(opcode, 2, std::uint16_t(reply.size()), std::uint16_t(bodyBytes), STATUS_OK);
    m_out += reply;
    putU16(m_out, crc16Xmodem(reply.constData(), std::size_t(reply.size())));
}

// A four-byte READ_ALL_REQUEST asks for the whole configuration, a two-byte body for one record by
// group and id; anything else is a bad request.
QByteArray SimLogger::readReply(const QByteArray &body, std::uint8_t *status) const
{
    if (body == READ_ALL_REQUEST) {
        const QByteArray payload = configurationPayload();
        // The closing ack announces the size in 16 bits, so a longer payload could not be
        // described.
        if (payload.size() > 0xFFFF) {
            *status = STATUS_BAD_REQUEST;
            return {};
        }
        return payload;
    }
    if (body.size() == 2) {
        const QByteArray r = record(std::uint8_t(body[0]), std::uint8_t(body[1]));
        if (!r.isEmpty())
            return r;
    }
    *status = STATUS_BAD_REQUEST;
    return {};
}

// Records in a write have a three-byte header: group, id, length. Unknown ids and unexpected
// lengths are skipped, and one or two bytes left at the end are ignored. Records ahead of a
// truncated one have already taken effect. The clockKeepsTime and settingsKept faults drop a value
// here while the write is still acknowledged as successful.
void SimLogger::applyWrite(const QByteArray &body)
{
    int at = 0;
    while (at + 3 <= body.size()) {
        const std::uint8_t group = std::uint8_t(body[at]);
        const std::uint8_t id = std::uint8_t(body[at + 1]);
        const int length = std::uint8_t(body[at + 2]);
        if (at + 3 + length > body.size())
            break; // truncated record: the rest of the body cannot be trusted
        const QByteArray value = body.mid(at + 3, length);
        at += 3 + length;

        if (group == GROUP_SYSTEM && id == 0x13 && length == 1) {
            m_config.deviceState = std::uint8_t(value[0]);
        } else if (group == GROUP_SYSTEM && id == 0x05 && length == 4) {
            if (!m_faults.clockKeepsTime)
                setDeviceTime(u32At(value, 0));
        } else if (group == GROUP_USER && length == 1 && !m_faults.settingsKept) {
            const std::uint8_t v = std::uint8_t(value[0]);
            switch (id) {
            case 0x01: m_config.userDeviceMode = v; break;
            case 0x02: m_config.userAccRate = v; break;
            case 0x03: m_config.userAccRange = v; break;
            case 0x04: m_config.userMagRate = v; break;
            case 0x0B: m_config.userMagResolution = v; break;
            default: break;
            }
        }
    }
}

// A count of 0 is enough to erase, since blocks beyond the count read back as 0xFF. The mask may
// name several regions: 0x05 erases acc (0x01) and pressure (0x04). m_erasedRegions then keeps
// countLagBlocks from bringing blocks back.
void SimLogger::eraseMemory(std::uint8_t mask)
{
    for (const auto &r : sensorRegions())
        if (mask & r.maskBit) {
            m_config.blockCounts[r.sensor] = 0;
            m_erasedRegions |= r.maskBit;
        }
}

// The opening ack goes out in each case. After it, a slow erase stops here and leaves the rest to
// settleErase(), so eraseAckCut has no effect on it. With eraseKeepsMemory the acks report success
// but the counts stay.
void SimLogger::answerErase(std::uint8_t mask)
{
    const bool rejected = faultStatus(OP_ERASE, 1) != STATUS_OK || faultStatus(OP_ERASE, 2) != STATUS_OK;
    emitAck(OP_ERASE, 1, 0, mask, STATUS_OK);
    if (!rejected && !m_faults.eraseKeepsMemory && m_faults.slowEraseMs > 0) {
        m_eraseMask = mask;
        m_eraseDoneAtMs = nowMs() + m_faults.slowEraseMs;
        // Whatever else came with the erase request is lost in the busy logger.
        m_frame.clear();
        m_stage = Stage::Handshake;
        return;
    }
    if (!rejected && !m_faults.eraseKeepsMemory)
        eraseMemory(mask);
    if (m_faults.eraseAckCut && !rejected) {
        QByteArray closing = ack(OP_ERASE, STAGE_COMPLETE, 0, mask, faultStatus(OP_ERASE, 2));
        m_out += closing.left(ERASE_CUT_ACK_BYTES);
        return;
    }
    emitAck(OP_ERASE, 2, 0, mask, STATUS_OK);
}

// An unknown data type still gets the full reply sequence, with length 0 and STATUS_BAD_REQUEST in
// both acks.
void SimLogger::answerBlockRead(std::uint32_t sector, std::uint16_t dataType)
{
    const SensorRegion *region = regionForDataType(dataType);
    const int length = region ? region->blockBytes : 0;
    const std::uint8_t ownStatus = region ? STATUS_OK : STATUS_BAD_REQUEST;

    // Blocks count from 1; 0 means the sector lies in no block of the region.
    int blockNumber = 0;
    bool recorded = false;
    if (region && sector >= region->startSector) {
        // Any sector inside a block maps to that block: for acc, 2592 gives (2592 - 2560) / 32 =
        // 1, hence block 2, and 2623 gives the same.
        const std::uint64_t index = (std::uint64_t(sector) - region->startSector) / std::uint64_t(region->sectorsPerBlock);
        // Keeps the conversion to int in range. The present regions cannot reach the limit; one
        // with a single sector per block could.
        if (index < 0x7FFFFFFF)
            blockNumber = int(index) + 1;
        // With 10 blocks counted and a lag of 2, blocks 11 and 12 read back as recorded although
        // the count says 10.
        const std::uint64_t held = std::uint64_t(m_config.blockCounts[region->sensor])
                                   + ((m_erasedRegions & region->maskBit) ? 0 : m_faults.countLagBlocks);
        recorded = blockNumber > 0 && std::uint64_t(blockNumber) <= held;
    }

    const std::uint8_t openingStatus = ownStatus != STATUS_OK ? ownStatus : faultStatus(OP_READ_MEMORY, 1);
    const QByteArray opening = ack(OP_READ_MEMORY, STAGE_OPENING, std::uint16_t(length), dataType, openingStatus);

    QByteArray header;
    header.reserve(BLOCK_HEADER_BYTES);
    putU32(header, sector);
    putU16(header, dataType);
    putU16(header, std::uint16_t(length));
    // The header has room for just the low 16 bits: block 65537 appears as 1. The faults below
    // compare the full number.
    putU16(header, std::uint16_t(blockNumber));

    // Unrecorded memory reads back as erased flash. A precomputed block comes
    // with its CRC, so a block read costs one copy and no arithmetic.
    const auto precomputed = recorded ? m_precomputed.constFind((std::uint64_t(dataType) << 32) | sector)
                                      : m_precomputed.constEnd();
    QByteArray block;
    std::uint16_t crc = 0;
    // Blank blocks are recorded ones full of zeros, which sets them apart from the 0xFF of
    // unrecorded memory. Marked blocks keep their data. This is tested before the cache, so a
    // precomputed block cannot show through.
    const bool blank = recorded && m_config.blankRecording
                       && !m_config.markedBlocks.contains(std::uint32_t(blockNumber));
    if (blank) {
        block = QByteArray(length, char(0));
        crc = crc16Xmodem(block.constData(), std::size_t(length));
    } else if (precomputed != m_precomputed.constEnd()) {
        // This array is two bytes longer than the payload, so the code below must go by length and
        // not by block.size().
        block = *precomputed;
        crc = u16At(block, length);
    } else {
        block = QByteArray(length, char(0xFF));
        if (recorded && length > 0)
            fillBlock(dataType, sector, block.data(), length, m_config.recording);
        crc = crc16Xmodem(block.constData(), std::size_t(length));
    }

    m_out.reserve(m_out.size() + ACK_BYTES + BLOCK_HEADER_BYTES + length + CRC_BYTES + ACK_BYTES);
    emitAckBytes(opening);
    m_out += header;

    // Without this test, a fault field left at 0 would match reads outside the blocks, whose
    // number is 0.
    const bool faulted = blockNumber > 0;
    if (faulted && m_faults.hangUpBlock == blockNumber) {
        // The line drops after half the payload, with no CRC and no closing ack. m_hungUp also
        // ends the loop in feed(), so later requests in the same input go unanswered.
        m_out.append(block.constData(), length / 2);
        m_hungUp = true;
        return;
    }

    if (faulted && m_faults.badCrcBlock == blockNumber)
        crc ^= 0xFFFF;

    // Header and CRC still describe the full block. With 100 bytes missing from an acc block,
    // 16284 follow a header that says 16384, so a reader going by the header takes the CRC and the
    // closing ack for payload.
    int sent = length;
    if (faulted && m_faults.shortPayloadBlock == blockNumber)
        sent = std::clamp(length - m_faults.shortPayloadMissingBytes, 0, length);
    m_out.append(block.constData(), sent);
    putU16(m_out, crc);

    // The closing ack repeats the opening one, stage byte included, unlike the closing acks of the
    // other requests. Just the status is set anew, so a fault on one ack does not spread to the
    // other.
    QByteArray closing = opening;
    const std::uint8_t closingStatus = ownStatus != STATUS_OK ? ownStatus : faultStatus(OP_READ_MEMORY, 2);
    closing[7] = char(closingStatus);
    // Spoils a limited number of reads of the block: with ackMismatchAttempts at 2, the first two
    // get the garbled stage and the third a matching ack, so a tool that retries can succeed.
    if (faulted && m_faults.ackMismatchBlock == blockNumber && m_ackMismatchServed < m_faults.ackMismatchAttempts) {
        ++m_ackMismatchServed;
        closing[2] = char(STAGE_GARBLED);
    }
    emitAckBytes(closing);
}

} // namespace sim
