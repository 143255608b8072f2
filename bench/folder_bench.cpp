#include "folder_bench.h"

#include "bench_common.h"
#include "download/dump_file.h"
#include "protocol/memory_map.h"
#include "sim/pty_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <array>
#include <sys/wait.h>

namespace bench {
namespace {

constexpr std::array<quint32, 5> RERUN_BLOCKS = {20, 10, 30, 100, 50};
// A real logger's link (sim::LinkPace in the other parts).
constexpr double LINK_BYTES_PER_S = 1e6;
constexpr double LINK_TURNAROUND_S = 1e-3;

int runTolmir(const QString &tolmir, const QStringList &args, const QString &folder)
{
    const pid_t pid = spawnProgram(tolmir, args, QDir(folder).filePath(QStringLiteral("out.txt")),
                                   QDir(folder).filePath(QStringLiteral("err.txt")));
    int status = 0;
    reapChild(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void rerunFigures(const QString &tolmir)
{
    sim::SimConfig config;
    config.loggerId = 9301;
    config.blockCounts = RERUN_BLOCKS;
    sim::PtyServer server(config);
    if (!server.start())
        fail(QStringLiteral("simulated logger: ") + server.errorString());
    QTemporaryDir work;
    const QString dir = work.filePath(QStringLiteral("dumps"));
    QDir().mkpath(dir);
    const QStringList args{QStringLiteral("download"), QStringLiteral("all"), QStringLiteral("--port"),
                           server.devicePath(), QStringLiteral("--dir"), dir};
    if (runTolmir(tolmir, args, work.path()) != 0)
        fail(QStringLiteral("rerun: the first download failed"));
    const int files = QDir(dir).entryList(QDir::Files).size();
    server.clearFrames();
    if (runTolmir(tolmir, args, work.path()) != 0)
        fail(QStringLiteral("rerun: the second download failed"));
    int reads = 0;
    for (const sim::SimFrame &f : server.frames())
        reads += f.toLogLine().startsWith(QLatin1String("hs   6A")) ? 1 : 0;
    figure(QStringLiteral("rerun files"), files, "files", 0);
    figure(QStringLiteral("rerun block reads per file"), double(reads) / files, "blocks", 2);
}

void flushFigures(int runs)
{
    for (const auto &[sensor, blocks] : {std::pair<int, int>{ACC_SENSOR, 200}, std::pair<int, int>{LIGHT_SENSOR, 1000}}) {
        const SensorRegion *region = sensorRegion(sensor);
        const QByteArray block(region->block_length_bytes, '\x5A');
        std::vector<double> closeSeconds;
        for (int run = 0; run < runs; ++run) {
            QTemporaryDir dir;
            DumpFileWriter writer;
            if (!writer.createNamed(dir.path(), QStringLiteral("9302"), sensor, QDateTime::currentDateTimeUtc(),
                                    dumpHeader(9302, region->sensorByte())))
                fail(writer.errorText());
            for (int b = 0; b < blocks; ++b)
                if (!writer.append(block))
                    fail(writer.errorText());
            QElapsedTimer clock;
            clock.start();
            if (!writer.close())
                fail(writer.errorText());
            closeSeconds.push_back(double(clock.nsecsElapsed()) / NS_PER_S);
        }
        const double linkSeconds = blocks * (region->block_length_bytes / LINK_BYTES_PER_S + LINK_TURNAROUND_S);
        const double flush = median(closeSeconds);
        figure(QStringLiteral("flush per file %1 (%2 blocks)").arg(QLatin1String(sensorName(sensor))).arg(blocks),
               flush * 1e3, "ms", 2);
        figure(QStringLiteral("flush share of link time %1").arg(QLatin1String(sensorName(sensor))), flush / linkSeconds,
               "", 4);
    }
}

} // namespace

void folderFigures(int runs, const QString &tolmirPath)
{
    flushFigures(runs);
    if (!QFileInfo(tolmirPath).isExecutable()) {
        figureText(QStringLiteral("rerun"), QStringLiteral("no program at ") + tolmirPath);
        return;
    }
    rerunFigures(tolmirPath);
}

} // namespace bench
