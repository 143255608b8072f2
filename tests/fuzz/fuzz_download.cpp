// The download loop over a port fed from the fuzz input, writing a real dump
// file. Whatever the logger sends, the file must hold only whole blocks that
// arrived whole and passed their checksum, in the order they arrived, and the
// log must never claim a clean end for a download that was not complete.
#include "download/download_loop.h"
#include "download/dump_file.h"
#include "protocol/memory_map.h"
#include "protocol/crc16.h"

#include "fuzz_link.h"

#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace {
constexpr quint32 LOGGER_ID = 258;
std::unique_ptr<QTemporaryDir> dir;

QByteArray crcLowFirst(const QByteArray &data)
{
    const std::uint16_t crc = crc16(data.constData(), std::size_t(data.size()));
    QByteArray out;
    out.append(char(crc & 0xFF));
    out.append(char(crc >> 8));
    return out;
}

// The count the log reported, or -1 when no count line was logged.
qint64 reportedCount(const QStringList &log)
{
    static const QRegularExpression countLine(QStringLiteral("^(\\d+) \\S+ Data Block saved \\n$"));
    for (const QString &line : log) {
        const auto m = countLine.match(line);
        if (m.hasMatch())
            return m.captured(1).toLongLong();
    }
    return -1;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every finished download flushes its file to the disk; in memory that
    // costs nothing, so the runs stay as many per second as before.
    const QString memory = QStringLiteral("/dev/shm");
    dir = QFileInfo(memory).isDir() ? std::make_unique<QTemporaryDir>(memory + QStringLiteral("/fuzz_download-XXXXXX"))
                                    : std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        dir = std::make_unique<QTemporaryDir>();
    return dir->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzLink link(data, size);
    const int sensor = link.takeByte() % 7; // 0 and 6 name no sensor
    const int startBlock = std::int8_t(link.takeByte());
    link.takeByte(); // once chose the block length; kept so the seed corpus keeps its layout
    const int stopAfterLines = link.takeByte();
    const std::uint8_t idSelector = link.takeByte();

    const SensorRegion *region = sensorRegion(sensor);
    DownloadJob job;
    job.sensorNumber = sensor;
    job.start_block = startBlock;
    job.logger_id = idSelector == 0 ? QString() : idSelector == 1 ? QStringLiteral("0x12")
                                                                  : QString::number(LOGGER_ID);
    job.path = dir->filePath(QStringLiteral("dump.bin"));
    QFile::remove(job.path);

    std::atomic<bool> stop{false};
    QStringList log;
    const DownloadOutcome outcome = runDownload(
        job, link,
        [&](const QString &text) {
            log << text;
            if (stopAfterLines && log.size() >= stopAfterLines)
                stop = true;
        },
        &stop);

    const QString all = log.join(QString());
    FUZZ_CHECK(!log.isEmpty());
    FUZZ_CHECK(all.contains(QLatin1String("without errors")) == (outcome == DownloadOutcome::Complete));

    QFile file(job.path);
    if (!file.open(QIODevice::ReadOnly)) {
        FUZZ_CHECK(outcome == DownloadOutcome::FileError);
        return 0;
    }
    const QByteArray content = file.readAll();
    FUZZ_CHECK(region);
    const int blockLength = region->block_length_bytes;
    FUZZ_CHECK(content.left(DUMP_HEADER_BYTES) == dumpHeader(LOGGER_ID, region->sensorByte()));
    const qint64 body = content.size() - DUMP_HEADER_BYTES;
    FUZZ_CHECK(body >= 0 && body % blockLength == 0);
    const int stored = int(body / blockLength);

    // Each stored block arrived whole, followed by its own checksum, and
    // the blocks lie in the file in the order they arrived.
    int searchFrom = 0;
    for (int k = 0; k < stored; ++k) {
        const QByteArray block = content.mid(DUMP_HEADER_BYTES + k * blockLength, blockLength);
        int found = -1;
        for (int j = searchFrom; j + 1 < link.wholeReads.size(); ++j) {
            if (link.wholeReads[j] == block && link.wholeReads[j + 1] == crcLowFirst(block)) {
                found = j;
                break;
            }
        }
        FUZZ_CHECK(found >= 0);
        searchFrom = found + 1;
    }

    // The block reads: the first at the start block, at most three attempts
    // at one address, one block further only after a block was accepted.
    const qint64 firstIndex = qMax(startBlock, 1) - 1;
    quint32 expected = quint32(region->start_sector + quint64(firstIndex) * quint64(region->sectors_per_block));
    int accepted = 0;
    int attemptsHere = 0;
    for (int w = 2; w < link.writes.size(); ++w) {
        const QByteArray &frame = link.writes[w];
        FUZZ_CHECK(frame.size() == 7 && quint8(frame[0]) == 0x6A);
        const quint32 address = quint32(quint8(frame[1])) | quint32(quint8(frame[2])) << 8
                                | quint32(quint8(frame[3])) << 16 | quint32(quint8(frame[4])) << 24;
        if (address != expected) {
            FUZZ_CHECK(address == expected + quint32(region->sectors_per_block));
            expected = address;
            ++accepted;
            attemptsHere = 0;
        }
        FUZZ_CHECK(++attemptsHere <= 3);
    }
    FUZZ_CHECK(stored == accepted || stored == accepted + 1);

    if (outcome == DownloadOutcome::Complete) {
        const qint64 total = reportedCount(log);
        FUZZ_CHECK(stored == qMax<qint64>(0, total - firstIndex));
        FUZZ_CHECK(log.last() == QStringLiteral("Binary Path:\n") + job.path + QStringLiteral("\n"));
    } else if (outcome == DownloadOutcome::NoBlocks || outcome == DownloadOutcome::CountFailed) {
        FUZZ_CHECK(stored == 0);
    } else {
        FUZZ_CHECK(all.contains(QLatin1String("NOT ALL LOG DATA HAS BEEN SAVED")));
    }
    return 0;
}
