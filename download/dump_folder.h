#pragma once
// A folder of dump files as the place where a logger's sensors are brought
// off: which file holds a sensor's earlier download, whether that file is
// complete or may be continued, and whether the logger still holds the data
// the file holds. Blocking, over the port seam, on the thread that owns the
// link.
//
// A file continues a download only when it is still the logger's recording:
// some of its blocks are fetched from the logger again and compared. A logger
// erased since, or recording anew, holds other bytes there (or fewer blocks),
// and appending to the old file would join two recordings; calling it
// complete would leave the new recording on a logger about to be erased.
// Blocks of one byte value throughout (blank or idle stretches) are shared by
// any two recordings and prove nothing: when every block looked at is such a
// block, every block of the file is compared before it is taken as the
// logger's.

#include "file_guard.h"

#include "protocol/serial_link.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

struct SensorRegion;

// One dump file of a logger in a folder, as its name tells.
struct DumpFileEntry {
    QString path; // in the platform's separators
    int sensorNumber = 0;
    QString stamp; // the name's 14 digits, whose order as text is the order in time
};

// The folder's files named "TolmirMotion{id}{infix}{14 digits}.bin" for this
// logger, every sensor, the latest time stamp first. Only plain files: a
// symbolic link is never taken for a dump file, so nothing is ever written
// through one to another folder. Looked at once per logger.
QList<DumpFileEntry> listDumpFiles(const QString &folder, const QString &loggerIdText);

// The logger's blocks of one sensor, fetched as needed and kept, so that
// comparing several files against the logger fetches no block twice.
// A stop (see `stop`) is looked at before each attempt at a block.
class LoggerBlocks {
public:
    LoggerBlocks(SerialLink &link, const SensorRegion &region, const std::atomic<bool> *stop = nullptr)
        : m_link(link), m_region(region), m_stop(stop)
    {
    }
    // 1-based; nothing (with *why) when it could not be fetched whole or a
    // stop came first (then stopped() is true). `keep`: kept for a later
    // call; a comparison of every block of a long file keeps none of them.
    std::optional<QByteArray> block(qint64 number, QString *why, bool keep = true);
    const SensorRegion &region() const { return m_region; }
    bool stopped() const { return m_stop && m_stop->load(); }

private:
    SerialLink &m_link;
    const SensorRegion &m_region;
    const std::atomic<bool> *m_stop;
    std::map<qint64, QByteArray> m_blocks;
};

// Blocks compared at most per file when the first and the last hold one
// byte value throughout and further blocks are looked at.
constexpr int MOST_BLOCKS_COMPARED = 6;

// Whether the file's blocks are the logger's: the file holds `wholeBlocks`
// whole blocks of the download that began at block `first`, and the logger
// now holds `loggerBlocks` blocks of the sensor. The file's first block is
// compared with the logger's block `first`, its last with the logger's block
// at that place; when a compared block holds one byte value throughout (a
// blank or idle stretch, which any recording may share), further blocks
// spread over the file are compared until one is not uniform or
// MOST_BLOCKS_COMPARED were. When every one of them was uniform, nothing
// told the recordings apart: then every block of the file is compared, and
// only when all equal the logger's is the answer Same. That costs as many
// block reads as the file holds, once, on a blank recording only.
struct RecordingCheck {
    enum Result {
        Same,       // the file's blocks are shown to be the logger's (or the file holds none)
        Differs,    // the logger holds other data or fewer blocks: `reason` says which
        NotChecked, // a block could not be fetched from the logger: `reason` says why
        Unreadable, // a block of the file could not be read: `reason` says why
        Stopped,    // a stop came before the comparison was done
    };
    Result result = NotChecked;
    QString reason;
    int blocksCompared = 0;
    // Same: the sampled blocks were all uniform, so every block was compared.
    bool everyBlock = false;
};
RecordingCheck checkRecording(LoggerBlocks &logger, const QString &path, int first, qint64 wholeBlocks,
                              quint32 loggerBlocks);

// What becomes of one sensor's data in a folder.
struct FolderPlan {
    enum Action {
        NoBlocks, // the logger holds no block of the sensor: no file
        Complete, // `path` holds every block from `first` on and still matches the logger: left alone
        Continue, // `path` holds the first `wholeBlocks` of them: fetch from `startBlock` on into it
        New,      // a new file; `why` says why `path`, an earlier file, is not continued (empty: there is none)
        Failed,   // the count or the check could not be done: `why` says why (the link may be lost)
    };
    Action action = Failed;
    bool fileAtFault = false; // Failed: the file could not be read, not the logger
    bool stopped = false;     // Failed: a stop came during the check
    quint32 loggerBlocks = 0; // the sensor's block count on the logger
    QString path;
    qint64 wholeBlocks = 0;
    qint64 bytesToCut = 0;   // Continue: a partial block at the end, to cut first
    qint64 sizeAfterCut = 0; // Continue: the file's size once cut; anything else means another writer
    int startBlock = 1;
    QString why;
    QStringList notes; // said before the plan is carried out (a file stamped in the future)
    // Continue and Complete: the lock on `path`, taken before the check and
    // kept while the file is this download's, so that no other writer comes
    // between.
    std::shared_ptr<FileLock> lock;
};

// Reads the sensor's block count, then looks at this sensor's files among
// `files` (listDumpFiles), the latest stamp first, and takes the first that
// still matches the logger (checkRecording): a file of that download (header
// of this logger and sensor, whole blocks from block `first` on, a torn last
// block aside) with fewer blocks than the logger holds is continued, one with
// all of them is complete. A file stamped later than `nowUtc` is noted (the
// PC's clock ran ahead when it was made) and wins nothing by its name. A
// file another writer holds, or one to continue that cannot be written,
// means a new file. Changes no file. `stop` is looked at before each block
// read.
FolderPlan planSensorInFolder(SerialLink &link, const QList<DumpFileEntry> &files, const QString &loggerIdText,
                              int sensorNumber, int first, const QDateTime &nowUtc,
                              const std::atomic<bool> *stop = nullptr);
