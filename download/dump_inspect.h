#pragma once
// Looking at a log dump file without a logger: what it holds, whether it is
// whole, cutting a torn last block, and whether a download may continue it.
// Only the header and the file size are read; block contents are not checked
// (a dump carries no checksums of its own).

#include "protocol/memory_map.h"

#include <QString>

enum class DumpVerdict {
    Ok,            // a log dump header of a known sensor, then whole blocks only
    Unreadable,    // the file could not be opened or read (`DumpFileInfo::reason` says why)
    Empty,         // zero bytes
    NotLogDump,    // does not begin with the log dump magic
    ShortHeader,   // begins with the magic but ends inside the 512-byte header
    UnknownSensor, // the sensor byte names no sensor region
    PartialBlock,  // whole blocks, then `trailingBytes` of a block cut short
};

struct DumpFileInfo {
    QString path;
    DumpVerdict verdict = DumpVerdict::Unreadable;
    QString reason;                       // the system's reason when Unreadable
    qint64 size = 0;                      // bytes in the file
    bool logDump = false;                 // header kind: begins with the log dump magic
    quint32 loggerId = 0;                 // from the header, when logDump
    quint8 sensorByte = 0;                // from the header, when logDump
    const SensorRegion *region = nullptr; // the sensor the byte names; nullptr when unknown
    qint64 wholeBlocks = 0;               // data blocks after the header; 0 without a region
    qint64 trailingBytes = 0;             // bytes after the whole blocks; 0 without a region
    QByteArray header;                    // the file's first bytes, at most a header's worth
};

// Reads the header and the size of `path`.
DumpFileInfo inspectDumpFile(const QString &path);

// "ok", or what is wrong in a few lower-case words: "not a log dump",
// "unknown sensor byte 0x20", "partial block at the end (300 bytes)",
// "empty file", "header cut short (100 of 512 bytes)", "unreadable: <reason>".
QString dumpVerdictText(const DumpFileInfo &info);

struct PartialBlockCut {
    bool ok = false;
    qint64 bytesCut = 0; // 0 when the file already ended on a whole block
    QString errorText;   // "<path>: <reason>" when !ok
};

// Cuts a trailing partial block so the file ends on a whole block. A file
// that is not a whole-headed log dump of a known sensor is never changed.
PartialBlockCut cutPartialBlock(const QString &path);

struct ResumePlan {
    bool ok = false;
    int startBlock = 0;     // 1-based block the continued download starts at
    qint64 wholeBlocks = 0; // blocks already in the file
    qint64 bytesToCut = 0;  // a partial block at the end, cut before the download goes on
    QString refusal;        // why the file cannot be continued, when !ok
};

// Whether the download of `sensorNumber` from the logger `loggerIdText`
// (decimal) that began at block `first` (1 when 0 or less) may be continued
// into `path`, and from which block: first + the whole blocks in the file.
// Refused when the file is not such a download's file: another logger,
// another sensor, a header other than the one that download writes, or
// more blocks than the sensor's region has. Changes nothing.
ResumePlan resumePlan(const QString &path, const QString &loggerIdText, int sensorNumber, int first);
