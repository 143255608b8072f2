/*
 * Times how long closing a freshly written dump takes, then runs the tolmir program twice over one
 * folder against a simulated logger and counts what the second run reads again. The flush part
 * needs no program and comes first; the rerun part follows only when the given path is executable.
 * Each rerun() makes its own server and temporary folder, so its scenarios share nothing but the
 * config, which rerunFigures() alters step by step between the calls. A step that goes wrong ends
 * the bench through fail(), so no figure is printed from a failed download.
 */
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
#include <functional>
#include <sys/wait.h>

namespace bench {
namespace {

// Blocks per sensor, 210 in all. The smallest count is 10, so blocks 3 and 4, marked in the last
// scenario, exist for each sensor.
constexpr std::array<quint32, 5> RERUN_BLOCKS = {20, 10, 30, 100, 50};
// A real logger's link (sim::LinkPace in the other parts).
constexpr double LINK_BYTES_PER_S = 1e6;
constexpr double LINK_TURNAROUND_S = 1e-3;

// Waits for the program to end and gives its exit code, or -1 when a signal ended it, so a
// caller's test against 0 catches both. The output files go into `folder`, which must not be the
// dump folder: rerun() counts every file in there.
int runTolmir(const QString &tolmir, const QStringList &args, const QString &folder)
{
    const pid_t pid = spawnProgram(tolmir, args, QDir(folder).filePath(QStringLiteral("out.txt")),
                                   QDir(folder).filePath(QStringLiteral("err.txt")));
    int status = 0;
    reapChild(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A download of every sensor into an empty folder, then the same download
// again over the folder (after `between` changed the logger, when given).
struct Rerun {
    int files = 0;
    qint64 blocks = 0;  // the logger's, every sensor
    int rerunReads = 0; // blocks the second download read
    // Wall time of the whole program, its start and exit included, as for the second run.
    double firstSeconds = 0;
    double rerunSeconds = 0;
};

// Both downloads use the same arguments, server and folder; only what `between` does to the logger
// can differ.
Rerun rerun(const QString &tolmir, const sim::SimConfig &config, const std::function<void(sim::SimLogger &)> &between)
{
    sim::PtyServer server(config);
    sim::LinkPace pace;
    pace.bytesPerSecond = LINK_BYTES_PER_S;
    pace.latencyNs = std::int64_t(LINK_TURNAROUND_S * NS_PER_S);
    server.setLinkPace(pace);
    if (!server.start())
        fail(QStringLiteral("simulated logger: ") + server.errorString());
    QTemporaryDir work;
    const QString dir = work.filePath(QStringLiteral("dumps"));
    QDir().mkpath(dir);
    const QStringList args{QStringLiteral("download"), QStringLiteral("all"), QStringLiteral("--port"),
                           server.devicePath(), QStringLiteral("--dir"), dir};
    Rerun r;
    for (const quint32 b : config.blockCounts)
        r.blocks += b;
    QElapsedTimer clock;
    clock.start();
    if (runTolmir(tolmir, args, work.path()) != 0)
        fail(QStringLiteral("rerun: the first download failed"));
    r.firstSeconds = double(clock.nsecsElapsed()) / NS_PER_S;
    // Counted before the second download, so files which that one adds do not change the divisor
    // of the reads per file.
    r.files = QDir(dir).entryList(QDir::Files).size();
    // An empty function, passed as {}, tests false and leaves the logger as it was.
    if (between)
        server.withLogger(between);
    // Drops the first download's frames; without this its block reads would be counted as the
    // second's.
    server.clearFrames();
    clock.restart();
    if (runTolmir(tolmir, args, work.path()) != 0)
        fail(QStringLiteral("rerun: the second download failed"));
    r.rerunSeconds = double(clock.nsecsElapsed()) / NS_PER_S;
    for (const sim::SimFrame &f : server.frames())
        r.rerunReads += f.toLogLine().startsWith(QLatin1String("hs   6A")) ? 1 : 0;
    return r;
}

void rerunFigures(const QString &tolmir)
{
    sim::SimConfig config;
    config.loggerId = 9301;
    config.blockCounts = RERUN_BLOCKS;
    const Rerun recorded = rerun(tolmir, config, {});
    figure(QStringLiteral("rerun files"), recorded.files, "files", 0);
    figure(QStringLiteral("rerun block reads per file"), double(recorded.rerunReads) / recorded.files, "blocks", 2);
    figure(QStringLiteral("rerun time / first download time"), recorded.rerunSeconds / recorded.firstSeconds, "", 3);

    // A recording of zeros only: no sampled block tells it apart, so every
    // block is compared again.
    config.blankRecording = true;
    // Measured against the logger's blocks, not its files: 210 reads over 210 blocks print as
    // 1.000.
    const Rerun blank = rerun(tolmir, config, {});
    figure(QStringLiteral("rerun block reads per logger block, blank recording"),
           double(blank.rerunReads) / double(blank.blocks), "", 3);
    figure(QStringLiteral("rerun time / first download time, blank recording"), blank.rerunSeconds / blank.firstSeconds,
           "", 3);

    // The same, recorded anew between the runs with two blocks that differ
    // from the zeros, in most files past the sampled ones: those files are fetched
    // into new files after the blocks compared up to the difference.
    const Rerun anew = rerun(tolmir, config, [](sim::SimLogger &logger) {
        // Starts from the logger's current config, so the recording stays blank apart from the two
        // marked blocks.
        sim::SimConfig c = logger.config();
        c.markedBlocks = {3, 4};
        logger.setConfig(c);
    });
    figure(QStringLiteral("rerun block reads per logger block, blank recorded anew"),
           double(anew.rerunReads) / double(anew.blocks), "", 3);
    figure(QStringLiteral("rerun time / first download time, blank recorded anew"), anew.rerunSeconds / anew.firstSeconds,
           "", 3);
}

void flushFigures(int runs)
{
    for (const auto &[sensor, blocks] : {std::pair<int, int>{ACC_SENSOR, 200}, std::pair<int, int>{LIGHT_SENSOR, 1000}}) {
        const SensorRegion *region = sensorRegion(sensor);
        const QByteArray block(region->block_length_bytes, '\x5A');
        std::vector<double> closeSeconds;
        // A new folder each run, so no run meets an earlier file. It is declared before the writer
        // and thus removed after the writer is gone.
        for (int run = 0; run < runs; ++run) {
            QTemporaryDir dir;
            DumpFileWriter writer;
            if (!writer.createNamed(dir.path(), QStringLiteral("9302"), sensor, QDateTime::currentDateTimeUtc(),
                                    dumpHeader(9302, region->sensorByte())))
                fail(writer.errorText());
            for (int b = 0; b < blocks; ++b)
                if (!writer.append(block))
                    fail(writer.errorText());
            // The clock starts after the last append, so only close() is timed.
            QElapsedTimer clock;
            clock.start();
            if (!writer.close())
                fail(writer.errorText());
            closeSeconds.push_back(double(clock.nsecsElapsed()) / NS_PER_S);
        }
        // The time the link would need for the same blocks, one turnaround each. At 2.05 ms per
        // light block, 1000 blocks take 2.05 s, and a flush of 20.5 ms would be a share of 0.01.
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
