#pragma once
// One sensor's download from the logger's memory into a log dump file: the
// block-count query, then block reads with up to three attempts each, a CRC
// check per block, and progress texts for the log terminal. Runs to the end
// on the calling thread; the link must stay reserved to it meanwhile.

#include "protocol/serial_link.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class FileLock;
struct SensorRegion;

// What varies from one download to the next; where the sensor's blocks lie
// and how they are asked for comes from the memory map.
struct DownloadJob {
    int sensorNumber = 0; // 1..5
    int start_block = 1;  // 1-based; 0 (or less) starts at block 1
    QString logger_id;    // decimal logger ID text of the last configuration read
    // The new dump file: `path` when given, which must not exist yet;
    // otherwise a file in `folder` named for the logger, the sensor and
    // `file_time_utc` (the next free second's name when that one is taken).
    // An existing file is never replaced.
    QString path;
    QString folder{};
    QDateTime file_time_utc{};
    // Continue the file at `path` instead: it must already hold this logger's
    // and sensor's header and whole blocks only (else the job is refused and
    // the file left as it is); blocks from `start_block` on are added after
    // them. The caller works out the start block (see resumePlan in
    // dump_inspect.h) and cuts a torn last block first.
    bool resume = false;
    // Resume: the file's size the caller saw (anything else means another
    // writer has been at it and the job is refused; negative: not checked),
    // and the caller's lock on it, held since it looked, when it has one.
    qint64 expected_size = -1;
    std::shared_ptr<FileLock> lock{};
    // The sensor's block count, when the caller has just read it: the
    // download then does not ask the logger again.
    std::optional<quint32> known_count{};
};

enum class DownloadOutcome {
    NoBlocks,              // the logger holds no block of the sensor; header-only file
    Complete,              // every block from the start block on is in the file
    CrcError,              // a block failed its checksum; the blocks before it are in the file
    BlockFailedThreeTimes, // three attempts at a block failed; the blocks before it are in the file
    Stopped,               // `stop` was set; the blocks fetched so far are in the file
    LinkLost,              // the port failed; the blocks fetched so far are in the file
    CountFailed,           // the block-count reply was too short; header-only file
    FileError,             // the file could not be created, written or closed, or the job was unusable
};

// Optional observers of a download's progress, called on the downloading
// thread. Counts, not texts: a front end that draws its own progress needs
// no parsing of the terminal lines.
struct DownloadProgress {
    std::function<void(const QString &path)> fileOpened; // the file is created or opened to continue
    // The lock the file is written under: kept, it keeps other writers away
    // after the download has closed the file, and the same file can be
    // looked at and flushed again through it.
    std::function<void(const std::shared_ptr<FileLock> &lock)> fileLocked;
    std::function<void(quint32 total)> countKnown;                        // the block count is read
    std::function<void(qint64 blockNumber, quint32 total)> blockAccepted; // 1-based; passed its checks
    // Each line that says why the download did not complete, as logged but
    // without its line end; the last one is the reason to show.
    std::function<void(const QString &line)> failed;
};

// Every text goes through `log`, in order, and is meant for the log terminal
// ("!!CLEAR!!" clears it). `stop` is looked at before each block.
// A job naming no known sensor or with a logger ID that is not decimal text
// is refused with one log line before anything else happens (FileError): no
// correct file could be made for it; so is a resume into a file that is not
// such a download's. Once the file exists, every outcome
// leaves through one close-and-report step: a block or the close that failed
// to reach the file is reported, and an outcome that promised data in the
// file (Complete, Stopped, NoBlocks) becomes FileError.
DownloadOutcome runDownload(const DownloadJob &job, SerialLink &link,
                            const std::function<void(const QString &)> &log,
                            const std::atomic<bool> *stop = nullptr,
                            const DownloadProgress &progress = {});

// One block of `region`, 1-based `blockNumber`, read as the download reads
// its blocks: up to three attempts at a whole reply with equal acks, then the
// checksum. The block's bytes; or nothing, with `*why` saying what failed
// (a lost link also shows in link.isBroken()). `stop` is looked at before
// each attempt; once set, nothing more is sent.
std::optional<QByteArray> fetchBlock(SerialLink &link, const SensorRegion &region, qint64 blockNumber, QString *why,
                                     const std::atomic<bool> *stop = nullptr);
