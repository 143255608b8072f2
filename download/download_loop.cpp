#include "download_loop.h"

#include "dump_file.h"
#include "file_checksum.h"
#include "keep_awake.h"
#include "protocol/memory_map.h"

#include "protocol/exchanges.h"
#include "protocol/frames.h"

#include <QDir>

#include <optional>

namespace {

const QString CLEAR_SENTINEL = QStringLiteral("!!CLEAR!!");
const QString FAILED_ATTEMPT_TEXT = QStringLiteral(".. \n");
constexpr int ATTEMPTS_PER_BLOCK = 3;

QString lostLinkLine(const SerialLink &link)
{
    const QString reason = link.errorText();
    if (reason.isEmpty())
        return QStringLiteral("Connection to the logger lost\n");
    return QStringLiteral("Connection to the logger lost: %1\n").arg(reason);
}

// Equal acks alone do not prove a whole block: a timed-out payload or
// checksum must not reach the CRC test or the file.
bool wholeReply(const exchanges::BlockReply &reply, const SensorRegion &region)
{
    return reply.acksMatch() && reply.data.size() == region.block_length_bytes && reply.crc.size() == frames::CRC_BYTES;
}

quint32 blockAddress(const SensorRegion &region, qint64 blockIndex)
{
    return quint32(region.start_sector + quint64(blockIndex) * quint64(region.sectors_per_block));
}

// How the fetching part of a download ended, before the file is closed.
struct Ending {
    DownloadOutcome outcome;
    QString errorLine;    // reported after any file error, before the end line
    bool endLines = true; // the "End Read ..." and "Binary Path" lines follow
};

} // namespace

DownloadOutcome runDownload(const DownloadJob &job, SerialLink &link,
                            const std::function<void(const QString &)> &log,
                            const std::atomic<bool> *stop, const DownloadProgress &progress)
{
    // A download over a slow line outlasts the idle time after which a
    // laptop sleeps, and sleep breaks the link.
    const KeepAwake awake;
    // A line that says why the download did not complete goes to the log
    // and, without its line end, to a front end that shows its own reason.
    const auto logFailure = [&](const QString &line) {
        log(line);
        if (progress.failed)
            progress.failed(line.trimmed().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    };

    const SensorRegion *region = sensorRegion(job.sensorNumber);
    if (!region) {
        logFailure(QStringLiteral("Cannot download: no data region for sensor %1\n").arg(job.sensorNumber));
        return DownloadOutcome::FileError;
    }
    quint32 loggerId = 0;
    if (!parseLoggerId(job.logger_id, &loggerId)) {
        logFailure(QStringLiteral("Cannot download: no logger ID known; read the configuration first\n"));
        return DownloadOutcome::FileError;
    }

    // A stop before the file exists leaves no file behind.
    if (stop && stop->load()) {
        logFailure(QStringLiteral("Download stopped by the user before the file was made\n"));
        return DownloadOutcome::Stopped;
    }
    DumpFileWriter file;
    // Whether a checksum written at the end may speak for every byte of the file.
    bool earlierBlocksVouched = true;
    const QByteArray header = dumpHeader(loggerId, region->sensorByte());
    if (job.resume) {
        // The file's own header and whole blocks stay as they are, so the
        // result equals one download of the whole range.
        if (!file.openForAppend(job.path, header, region->block_length_bytes, job.expected_size, job.lock)) {
            logFailure(QStringLiteral("Cannot continue the log dump file %1\n").arg(file.errorText()));
            return DownloadOutcome::FileError;
        }
        // The blocks already in the file were compared with nothing since
        // they were written, and the disk may have changed them between
        // visits. Only when the file is still what the checksum kept when it
        // was left describes may the checksum written at its completion vouch
        // for them; otherwise none is written, and an erase compares every
        // block with the logger first.
        const ChecksumVerdict before =
            file.lock() ? checkAgainstChecksum(*file.lock()) : checkAgainstChecksum(job.path);
        earlierBlocksVouched = before.result == ChecksumCheck::Matches;
        // The file is about to grow: its old checksum would call it damaged.
        QString why;
        if (!removeChecksumFile(job.path, &why)) {
            logFailure(QStringLiteral("Cannot remove the old checksum file %1\n").arg(why));
            return DownloadOutcome::FileError;
        }
    } else if (!(job.path.isEmpty()
                     ? file.createNamed(job.folder, job.logger_id, job.sensorNumber, job.file_time_utc, header)
                     : file.create(job.path, header))) {
        const QString advice = missingFolderAdvice(job.path.isEmpty() ? QDir(job.folder).filePath(QStringLiteral("file"))
                                                                      : job.path);
        logFailure(QStringLiteral("Cannot create the log dump file %1\n").arg(file.errorText())
                   + (advice.isEmpty() ? QString() : advice + QLatin1Char('\n')));
        return DownloadOutcome::FileError;
    }
    // The file's own name: the one asked for, or the free one found.
    const QString path = file.path();
    if (progress.fileOpened)
        progress.fileOpened(path);
    if (progress.fileLocked)
        progress.fileLocked(file.lock());

    // An accepted block goes into the file once the request for the next block
    // is on the wire: the write then overlaps the logger's turnaround instead
    // of adding to every block's round trip. It has passed both checks; it is
    // only held for that short while, and the closing step writes it.
    QByteArray accepted;
    bool appendFailed = false;
    const auto appendAccepted = [&] {
        if (accepted.isNull() || appendFailed)
            return;
        appendFailed = !file.append(accepted);
        accepted = QByteArray();
    };

    const auto fetch = [&]() -> Ending {
        // Start block 0 comes from a spin box whose range collapsed to 0; the
        // region has no block before its first, so it means block 1.
        const qint64 firstIndex = qMax(job.start_block, 1) - 1;
        quint32 address = blockAddress(*region, firstIndex);

        log(CLEAR_SENTINEL);
        log(region->startLine(job.start_block));
        log(region->fetchingLine());

        // The query discards stale input first; nothing is discarded after it,
        // so the block reads see the logger's replies in order.
        QString countProblem;
        const std::optional<std::uint32_t> count =
            job.known_count ? std::optional<std::uint32_t>(*job.known_count)
                            : exchanges::queryBlockCount(link, region->count_record_id, &countProblem);
        if (link.isBroken())
            return {DownloadOutcome::LinkLost, lostLinkLine(link)};
        if (!count)
            return {DownloadOutcome::CountFailed,
                    QStringLiteral("No block count from the logger (%1)\n").arg(countProblem), false};
        const quint32 total = *count;
        log(region->countLine(total));
        if (progress.countKnown)
            progress.countKnown(total);
        if (total == 0)
            return {DownloadOutcome::NoBlocks, QString(), false};

        for (qint64 index = firstIndex; index < qint64(total); ++index) {
            const qint64 number = index + 1;
            if (stop && stop->load())
                return {DownloadOutcome::Stopped,
                        QStringLiteral("Download stopped by the user before block %1/%2\n").arg(number).arg(total)};

            // One block in flight: the reply of the current attempt only.
            exchanges::BlockReply reply;
            bool received = false;
            // An attempt's texts and the previous block's write are done once
            // its request is out, while the logger answers: from one reply to
            // the next request only the checks stand between them.
            const auto whileAnswered = [&] {
                log(CLEAR_SENTINEL);
                log(region->progressLine(number, total));
                appendAccepted();
            };
            for (int attempt = 0; attempt < ATTEMPTS_PER_BLOCK && !received; ++attempt) {
                reply = exchanges::readBlock(link, address, region->dataType(), region->block_length_bytes,
                                             whileAnswered);
                if (link.isBroken())
                    return {DownloadOutcome::LinkLost, lostLinkLine(link)};
                // The previous block's write failed while this reply was read
                // whole: the link is left in step and the download ends here.
                if (appendFailed)
                    return {DownloadOutcome::FileError, QString()};
                received = wholeReply(reply, *region);
                if (!received)
                    log(FAILED_ATTEMPT_TEXT);
            }
            if (!received)
                return {DownloadOutcome::BlockFailedThreeTimes,
                        QStringLiteral("UART ERROR of block %1/%2!!\n").arg(number).arg(total)};
            if (!reply.crcMatches())
                return {DownloadOutcome::CrcError,
                        QStringLiteral("CRC ERROR of block %1/%2!!\n").arg(number).arg(total)};
            accepted = std::move(reply.data);
            if (progress.blockAccepted)
                progress.blockAccepted(number, total);
            address += quint32(region->sectors_per_block);
        }
        return {DownloadOutcome::Complete, QString()};
    };

    // The one way out once the file exists. The file is closed before the
    // closing texts go out, so a text never reports as saved what did not
    // reach the file.
    const Ending ending = fetch();
    appendAccepted();
    const bool closed = file.close();
    DownloadOutcome outcome = ending.outcome;
    if (appendFailed || !closed) {
        logFailure(QStringLiteral("Cannot write to the log dump file %1\n").arg(file.errorText()));
        if (outcome == DownloadOutcome::Complete || outcome == DownloadOutcome::Stopped
            || outcome == DownloadOutcome::NoBlocks)
            outcome = DownloadOutcome::FileError;
    }
    // Only a file of whole blocks on the disk gets its checksum, so the
    // checksum file never describes a half-written one. A file left partial
    // (stopped, the link lost, a block that failed) gets one too: the visit
    // that continues it checks it, so that its blocks from before are known
    // unchanged when the checksum of the completed file is written.
    const bool leftPartial = outcome == DownloadOutcome::Stopped || outcome == DownloadOutcome::LinkLost
                             || outcome == DownloadOutcome::BlockFailedThreeTimes || outcome == DownloadOutcome::CrcError;
    if (!appendFailed && closed && earlierBlocksVouched && (outcome == DownloadOutcome::Complete || leftPartial)) {
        QString checksumProblem;
        if (!writeChecksumFile(path, &checksumProblem)) {
            if (outcome == DownloadOutcome::Complete) {
                logFailure(QStringLiteral("Cannot write the checksum file %1\n").arg(checksumProblem));
                outcome = DownloadOutcome::FileError;
            } else {
                // The download has failed already. Without this checksum the
                // file continued later gets none, and an erase compares its
                // blocks with the logger first.
                log(QStringLiteral("Cannot write the checksum file %1\n").arg(checksumProblem));
            }
        }
    }
    if (!ending.errorLine.isEmpty())
        logFailure(ending.errorLine);
    if (ending.endLines) {
        log(region->endLine(outcome != DownloadOutcome::Complete));
        log(QStringLiteral("Binary Path:\n") + path + QStringLiteral("\n"));
    }
    return outcome;
}

std::optional<QByteArray> fetchBlock(SerialLink &link, const SensorRegion &region, qint64 blockNumber, QString *why,
                                     const std::atomic<bool> *stop)
{
    const auto failed = [&](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (blockNumber < 1)
        return failed(QStringLiteral("no block %1").arg(blockNumber));
    for (int attempt = 0; attempt < ATTEMPTS_PER_BLOCK; ++attempt) {
        if (stop && stop->load())
            return failed(QStringLiteral("stopped by the user before block %1").arg(blockNumber));
        exchanges::BlockReply reply =
            exchanges::readBlock(link, blockAddress(region, blockNumber - 1), region.dataType(), region.block_length_bytes);
        if (link.isBroken())
            return failed(lostLinkLine(link).trimmed());
        if (!wholeReply(reply, region))
            continue;
        if (!reply.crcMatches())
            return failed(QStringLiteral("CRC ERROR of block %1").arg(blockNumber));
        return std::move(reply.data);
    }
    return failed(QStringLiteral("UART ERROR of block %1").arg(blockNumber));
}
