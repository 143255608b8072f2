#pragma once
// A stand-in logger behind the mock link: it answers the block-count query and
// block reads the way the device does, and misbehaves on cue.
//
// Replies are queued as pieces; one read takes from the first piece only, as
// a real read returns what arrived before the logger paused. So a piece cut
// short looks to the tool exactly like a reply cut short by the read timeout.

#include "common/mock_link.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <QVector>
#include <QMetaType>
#include <atomic>
#include <functional>

// Region geometry as the logger's memory map has it, written out here on its
// own so the tool's table is checked against it rather than against itself.
struct LoggerGeometry {
    quint32 startSector;
    quint16 dataType;
    int blockBytes;
    int sectorsPerBlock;
    quint8 countRecordId;
};
LoggerGeometry loggerGeometry(int sensorNumber);

enum class Fault {
    None,
    AckDiffers,       // closing ack differs from the opening ack
    AckStatusNonZero, // both acks carry a failure status, identical
    BadCrc,           // a checksum bit flipped
    SwappedCrc,       // checksum sent high byte first
    ShortPayload,     // half the block, with the checksum of that half
    ShortCrc,         // one checksum byte only
    Silent,           // nothing at all comes back
    BreakLink,        // the port fails during the exchange
    WriteFails,       // the port does not take the request (the link breaks)
    SetStop,          // the user asks to stop while the exchange runs
    ShortCountReply,  // count reply cut after 7 bytes
    GarbledCountHead, // count reply with garbage around the count bytes
};

// Block 0 stands for the block-count query (attempt 1).
struct FaultAt {
    int block;
    int attempt;
    Fault fault;
};
Q_DECLARE_METATYPE(FaultAt)

class ScriptedLogger : public MockLink {
public:
    ScriptedLogger(int sensorNumber, quint32 blockCount);

    QVector<FaultAt> faults;
    std::atomic<bool> stop{false};
    QList<int> blockReads;      // 1-based block number of each block read, in order
    QStringList protocolErrors; // requests the logger could not make sense of
    QList<QByteArray> pieces;   // queued reply pieces
    // The contents of block `number` when set; blockData() otherwise.
    std::function<QByteArray(int number)> content;

    // The deterministic contents of block `number`.
    static QByteArray blockData(int sensorNumber, int number, int bytes);

    QByteArray read(qint64 n) override;
    qint64 bytesWaiting() override;
    bool write(const QByteArray &bytes) override;

private:
    Fault faultFor(int block, int attempt) const;
    // 1-based block number a block read request asks for; 0 for a sector
    // that starts no block of the region.
    int blockNumberOf(const QByteArray &frame) const;
    void answerCountHandshake(const QByteArray &frame);
    void answerCountBody(const QByteArray &body);
    void answerBlockRead(const QByteArray &frame);

    int m_sensor;
    LoggerGeometry m_geo;
    quint32 m_blockCount;
    bool m_awaitingCountBody = false;
    bool m_countSilent = false;
    QMap<int, int> m_attempts;
};
