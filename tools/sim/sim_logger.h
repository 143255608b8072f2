#pragma once
// The logger's side of the serial protocol as a pure state machine: bytes the
// tool writes go in, the bytes a Tolmir Motion logger would answer come out.
// No I/O and no threads here; PtyServer puts it on a pseudo-terminal.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <functional>

namespace sim {

constexpr std::uint8_t OP_READ = 0x65;
constexpr std::uint8_t OP_WRITE = 0x66;
constexpr std::uint8_t OP_READ_MEMORY = 0x6A;
constexpr std::uint8_t OP_ERASE = 0x6C;

constexpr std::uint8_t GROUP_SYSTEM = 0x01;
constexpr std::uint8_t GROUP_FACTORY = 0x0F;
constexpr std::uint8_t GROUP_USER = 0x8F;

constexpr int HANDSHAKE_BYTES = 7;
constexpr int ACK_BYTES = 8;
constexpr int CRC_BYTES = 2;
constexpr int BLOCK_HEADER_BYTES = 10;
constexpr int SECTOR_BYTES = 512;
constexpr std::int64_t DEVICE_EPOCH_UNIX_S = 946684800;

// Ack status values the logger reports by itself (faults may inject others).
constexpr std::uint8_t STATUS_OK = 0x00;
constexpr std::uint8_t STATUS_BAD_CRC = 0x02;     // command body failed its CRC
constexpr std::uint8_t STATUS_BAD_REQUEST = 0x03; // unknown read request, record or data type

// CRC-16/XMODEM, table driven: the block stream has to keep up with a fast link.
std::uint16_t crc16Xmodem(const char *data, std::size_t length);

enum Sensor { Acc = 0,
              Mag = 1,
              Pressure = 2,
              Light = 3,
              Temp = 4,
              SensorCount = 5 };

struct SensorRegion {
    Sensor sensor;
    const char *name; // short name used by the command line and JSON ("acc")
    std::uint32_t startSector;
    std::uint16_t dataType; // sensor mask bit in the high byte, 0x01 in the low byte
    int blockBytes;
    int sectorsPerBlock;
    std::uint8_t countRecordId; // group 0x0F
    std::uint8_t maskBit;
};
const std::array<SensorRegion, SensorCount> &sensorRegions();
// Region whose data type this is, or nullptr.
const SensorRegion *regionForDataType(std::uint16_t dataType);

struct VersionInfo {
    std::array<std::uint8_t, 3> version{1, 2, 10}; // major, minor, patch
    std::array<std::uint8_t, 3> date{21, 11, 28};  // year in century, month, day
    QByteArray description = "TM-FW   ";           // exactly 8 bytes on the wire
};

struct SimConfig {
    std::uint32_t loggerId = 4711;
    std::uint32_t productionNumber = 210307;
    std::array<std::uint8_t, 3> productionDate{21, 3, 7}; // year in century, month, day
    std::array<std::uint8_t, 4> pcbType{2, 1, 1, 6};      // minor, major, 1, 6: "V1.2"

    // Device seconds (since 2000-01-01 UTC). 0 takes the PC clock when the
    // logger is created. The clock advances with the wall clock unless frozen.
    std::uint32_t deviceTime = 0;
    bool freezeTime = false;

    VersionInfo firmware;
    VersionInfo bootloader{{1, 0, 3}, {20, 6, 15}, "TM-BL   "};

    std::uint8_t deviceState = 0;    // 0 standby, 1 active
    std::uint8_t mainVoltage = 0xB4; // x 20 mV
    std::uint16_t temperatureRaw = 0x6590;
    std::uint32_t memorySectors = 15728640;
    std::uint16_t sectorBytes = SECTOR_BYTES;

    // Reset and interrupt counters, in the order of counterIds().
    std::array<std::uint8_t, 14> counters{0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0};

    std::uint8_t factoryDeviceMode = 0x1B;
    std::uint8_t factoryAccRate = 2;
    std::uint8_t factoryAccRange = 1;
    std::uint8_t factoryMagRate = 2;
    std::uint8_t factoryMagResolution = 0x55;
    std::uint32_t factoryStartTime = 0xFFFFFFFF;

    // 0xFF: not set by the user, the factory value applies.
    std::uint8_t userDeviceMode = 0xFF;
    std::uint8_t userAccRate = 0xFF;
    std::uint8_t userAccRange = 0xFF;
    std::uint8_t userMagRate = 0xFF;
    std::uint8_t userMagResolution = 0xFF;

    // Recorded blocks per sensor (index: Sensor).
    std::array<std::uint32_t, SensorCount> blockCounts{16, 8, 0, 32, 32};
    // Which recording the memory holds: a logger erased and recorded anew
    // holds other bytes at the same places. 0 is the content blockAt() gives
    // without a recording.
    std::uint32_t recording = 0;
    // A recording of nothing but zeros (a sensor that saw nothing), but for
    // the blocks numbered here (1-based, in every sensor), which keep their
    // recording's bytes: what tells two such recordings apart.
    bool blankRecording = false;
    QVector<std::uint32_t> markedBlocks;

    // Raw bytes appended to the configuration payload after the regular records
    // (unknown records, a broken tail...).
    QByteArray extraPayload;

    // Merges the keys present in a JSON object file into `config`. Unknown keys
    // are an error, so a typo does not go unnoticed.
    static bool loadJson(const QString &path, SimConfig &config, QString *error);
    static bool applyJson(const QByteArray &json, SimConfig &config, QString *error);
};

// "acc=N,mag=N,pressure=N,light=N,temp=N" (any subset) into the block counts.
bool parseBlockCounts(const QString &text, SimConfig &config, QString *error);

// Ids of the 14 counters in group 0x01.
const std::array<std::uint8_t, 14> &counterIds();

struct SimFaults {
    // Parse everything but answer nothing (the logger's transmit line is dead).
    bool silent = false;
    // Send only the first n bytes (0..7) of every ack; -1: whole acks.
    int shortAckBytes = -1;
    // Blocks are numbered from 1 within their sensor region; 0 switches a fault off.
    int badCrcBlock = 0;         // block CRC inverted
    int ackMismatchBlock = 0;    // closing ack differs from the opening ack ...
    int ackMismatchAttempts = 1; // ... for this many reads of that block, then matches
                                 //     (counted afresh whenever faults are set)
    int hangUpBlock = 0;         // half the block, then the line goes dead
    int shortPayloadBlock = 0;   // block sent this many bytes short, rest of reply follows
    int shortPayloadMissingBytes = 16;
    // Non-zero status in the first (1) or second (2) ack of every exchange with
    // this opcode; 0 status switches it off. A rejected write or erase changes nothing.
    std::uint8_t statusOpcode = 0;
    int statusAck = 1;
    std::uint8_t status = 0;
    // The erase is acknowledged with status 0, and the memory is kept.
    bool eraseKeepsMemory = false;
    // The erase is carried out, but its closing ack is cut on the way: only
    // its first ERASE_CUT_ACK_BYTES arrive.
    bool eraseAckCut = false;
    // The erase takes this long (ms, 0: at once). As a logger whose firmware
    // waits on its flash: the opening ack goes out at once, nothing that
    // arrives meanwhile is answered (it is dropped, not queued), and once the
    // memory is erased the closing ack follows (see lateOutput()).
    int slowEraseMs = 0;
    // A clock write is acknowledged with status 0, and the clock keeps its time.
    bool clockKeepsTime = false;
    // A write of the user parameters is acknowledged with status 0, and the
    // logger keeps the ones it had.
    bool settingsKept = false;
    // The memory holds this many recorded blocks past each sensor's count
    // (a count that lags the memory), until an erase.
    std::uint32_t countLagBlocks = 0;
    // From configuration read number swapAfterReads + 1 on, another logger
    // answers (a cradle swap): ID swapToLoggerId, with a recording of its own.
    // 0 in the ID switches it off.
    std::uint32_t swapToLoggerId = 0;
    int swapAfterReads = 1;
};
constexpr int ERASE_CUT_ACK_BYTES = 3;

struct SimFrame {
    enum Kind { Handshake,
                Body,
                Junk };
    Kind kind = Handshake;
    QByteArray bytes;  // body frames include their two CRC bytes
    bool crcOk = true; // bodies only
    QString toLogLine() const;
};

class SimLogger {
public:
    explicit SimLogger(const SimConfig &config = SimConfig());

    // Consumes bytes from the tool in any split and returns the logger's answer.
    QByteArray feed(const QByteArray &fromTool);

    // True once a hang-up fault has fired: the caller should drop the line after
    // sending what feed() returned. Later input is ignored.
    bool hungUp() const { return m_hungUp; }

    const SimConfig &config() const { return m_config; }
    SimConfig &config() { return m_config; }
    void setConfig(const SimConfig &config);

    const SimFaults &faults() const { return m_faults; }
    void setFaults(const SimFaults &faults);

    // Current device time, following the wall clock unless frozen.
    std::uint32_t deviceTime() const;
    void setDeviceTime(std::uint32_t deviceSeconds);
    // Replaces the wall clock (Unix seconds); for tests.
    void setClock(std::function<std::int64_t()> nowUnixSeconds);
    // Replaces the steady clock in milliseconds that a slow erase is timed
    // by (a monotonic clock by default); for tests.
    void setMsClock(std::function<std::int64_t()> nowMs);

    // What the logger sends by itself once its time has come (a slow erase's
    // closing ack), taken once; and in how many milliseconds that will be
    // (-1: nothing pending). feed() puts it before its own answer when the
    // caller did not take it first.
    QByteArray lateOutput();
    std::int64_t msUntilLateOutput() const;
    // Whether a slow erase is still going on.
    bool erasing() const { return m_eraseDoneAtMs >= 0; }

    const QVector<SimFrame> &frames() const { return m_frames; }
    void clearFrames() { m_frames.clear(); }
    // Called for every frame as it is parsed.
    void setFrameObserver(std::function<void(const SimFrame &)> observer) { m_observer = std::move(observer); }

    // The configuration payload (received records back to back) as it stands.
    QByteArray configurationPayload() const;
    // One received record (group, id, 0x01, length, value), empty when unknown.
    QByteArray record(std::uint8_t group, std::uint8_t id) const;

    // Generates the first `blocks` blocks of the sensor's region now and answers
    // their reads from memory from then on, so that a fast link measures the
    // tool and not the generator. Costs their whole size in memory; the
    // content is the same as generated on demand.
    void precomputeBlocks(Sensor sensor, std::uint32_t blocks);

    // Exact memory content: a fixed pseudo-random function of type, sector,
    // length and recording.
    static QByteArray blockAt(std::uint16_t dataType, std::uint32_t sector, int length, std::uint32_t recording = 0);
    static void fillBlock(std::uint16_t dataType, std::uint32_t sector, char *out, int length,
                          std::uint32_t recording = 0);

    // The acks this logger sends (bytes 0-6 depend on the exchange, byte 7 is the status).
    static QByteArray ack(std::uint8_t opcode, std::uint8_t stage, std::uint16_t followingBytes,
                          std::uint16_t echo, std::uint8_t status);

private:
    enum class Stage { Handshake,
                       Body };

    void onHandshake();
    void onBody();
    void answerBlockRead(std::uint32_t sector, std::uint16_t dataType);
    void answerErase(std::uint8_t mask);
    void applyWrite(const QByteArray &body);
    QByteArray readReply(const QByteArray &body, std::uint8_t *status) const;
    std::uint8_t faultStatus(std::uint8_t opcode, int ackNumber) const;
    void emitAck(std::uint8_t opcode, int ackNumber, std::uint16_t followingBytes, std::uint16_t echo,
                 std::uint8_t status);
    void emitAckBytes(const QByteArray &ackBytes);
    void logFrame(SimFrame::Kind kind, const QByteArray &bytes, bool crcOk = true);
    void flushJunk();
    std::int64_t now() const;
    std::int64_t nowMs() const;
    // Ends a slow erase whose time has come.
    void settleErase();
    void eraseMemory(std::uint8_t mask);

    SimConfig m_config;
    SimFaults m_faults;
    Stage m_stage = Stage::Handshake;
    QByteArray m_frame;
    QByteArray m_junk;
    int m_bodyBytesExpected = 0;
    std::uint8_t m_bodyOpcode = 0;
    QByteArray m_out;
    bool m_hungUp = false;
    int m_ackMismatchServed = 0;
    int m_configReads = 0;
    std::uint8_t m_erasedRegions = 0; // mask bits erased since the faults were set
    std::function<std::int64_t()> m_msClock;
    std::int64_t m_eraseDoneAtMs = -1;
    std::uint8_t m_eraseMask = 0;
    QByteArray m_late;

    std::int64_t m_clockAnchorUnix = 0;
    std::uint32_t m_clockAnchorDevice = 0;
    std::function<std::int64_t()> m_clock;

    QVector<SimFrame> m_frames;
    // Block payloads followed by their CRC, by (data type << 32 | sector).
    QHash<std::uint64_t, QByteArray> m_precomputed;
    std::function<void(const SimFrame &)> m_observer;
};

} // namespace sim
