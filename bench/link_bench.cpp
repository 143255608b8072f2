/*
 * Runs downloads against simulated loggers whose answers are held to a byte rate and a latency,
 * and sets the measured times against each other and against what the link alone needs.
 * linkModelFigures() works inside the bench: on one server it alternates the tool's own download
 * code with a bare read loop, each opening the port anew and letting go of it on return.
 * fleetFigures() instead starts the tolmir program as a child, over one server or all of them,
 * while runChild() samples its memory. Every download must succeed, and each dump file is checked
 * before it is removed, outside the timed stretch.
 */
#include "link_bench.h"

#include "bare_link.h"
#include "bench_common.h"
#include "download/download_loop.h"
#include "protocol/memory_map.h"
#include "protocol/qt_serial_link.h"
#include "sim/pty_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <memory>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench {
namespace {

// A few seconds per download on the emulated link: 16.4 ms + 1 ms per
// accelerometer block, 1.05 ms + 1 ms per light block.
constexpr int LINK_ACC_BLOCKS = 200;
constexpr int LINK_LIGHT_BLOCKS = 1500;
constexpr int FLEET_LOGGERS = 4;
// For each logger, so the fleet run moves four times the data of the single one.
constexpr int FLEET_BLOCKS = 1500;
constexpr quint32 FLEET_FIRST_ID = 9001;
// Also the longest a memory peak just before the child's end can go unseen.
constexpr int MEMORY_LOOK_INTERVAL_MS = 5;

sim::LinkPace emulatedLink()
{
    sim::LinkPace pace;
    pace.bytesPerSecond = EMULATED_LINK_BYTES_PER_S;
    pace.latencyNs = EMULATED_LINK_LATENCY_NS;
    return pace;
}

// Both times belong to the same exchanges, so linkS / productS is the part of the run the link
// accounts for: 1 would mean that the software added nothing.
struct LinkRun {
    double productS = 0;
    double linkS = 0;
};

// One download by runDownload over the real serial layer into a dump file on
// the calling thread, and the time the link needs for the exchanges it made:
// the bytes the logger answered at the link's rate plus one latency per reply.
LinkRun linkDownload(sim::PtyServer &server, int sensor, int blocks, const QString &folder)
{
    QString error;
    std::unique_ptr<QtSerialLink> link = QtSerialLink::open(server.devicePath(), &error);
    if (!link)
        fail(QStringLiteral("cannot open %1: %2").arg(server.devicePath(), error));
    DownloadJob job;
    job.sensorNumber = sensor;
    job.start_block = 1;
    job.path = QDir(folder).filePath(QStringLiteral("link.bin"));
    // The job's id comes from the simulated logger itself, so the two cannot disagree.
    server.withLogger([&job](sim::SimLogger &l) { job.logger_id = QString::number(l.config().loggerId); });
    // The server's counters run on across downloads, so each run takes them before and after and
    // uses the difference.
    const std::uint64_t bytesBefore = server.bytesAnswered();
    const std::uint64_t turnaroundsBefore = server.turnarounds();
    QElapsedTimer clock;
    clock.start();
    const DownloadOutcome outcome = runDownload(job, *link, [](const QString &) {});
    LinkRun run;
    // Read before the outcome and the file are checked, so neither check counts as download time.
    // Opening the port lies before the clock's start too.
    run.productS = double(clock.nsecsElapsed()) / NS_PER_S;
    run.linkS = server.linkPace().seconds(server.bytesAnswered() - bytesBefore, server.turnarounds() - turnaroundsBefore);
    if (outcome != DownloadOutcome::Complete)
        fail(QStringLiteral("the %1 download on the emulated link did not complete").arg(sensorName(sensor)));
    checkDumpFile(job.path, sensor, blocks);
    // Every run writes to the same path, so the file has to go before the next download.
    QFile::remove(job.path);
    return run;
}

// The same exchanges by the bare loop: what any tool could reach on this link.
LinkRun bareLinkLoop(sim::PtyServer &server, int sensor, int blocks)
{
    const SensorRegion *region = sensorRegion(sensor);
    BareLink link;
    if (!link.open(server.devicePath().toStdString()))
        fail(QStringLiteral("cannot open %1").arg(server.devicePath()));
    const std::uint64_t bytesBefore = server.bytesAnswered();
    const std::uint64_t turnaroundsBefore = server.turnarounds();
    QElapsedTimer clock;
    clock.start();
    // The count is asked first and must match; on a mismatch the blocks are not read at all. This
    // exchange lies within the clock and the counters, so it weighs on both sides of the ratio.
    if (link.blockCount(region->count_record_id) != blocks
        || !link.readBlocks(region->start_sector, region->dataType(), region->sectors_per_block,
                            region->block_length_bytes, blocks))
        fail(QStringLiteral("bare loop on the emulated link failed"));
    LinkRun run;
    run.productS = double(clock.nsecsElapsed()) / NS_PER_S;
    run.linkS = server.linkPace().seconds(server.bytesAnswered() - bytesBefore, server.turnarounds() - turnaroundsBefore);
    return run;
}

struct ChildRun {
    double seconds = 0;
    long peakKib = 0;
};

// Runs a program to its end with its output in two files; wall time from
// start to end, and its peak resident size.
ChildRun runChild(const QString &program, const QStringList &arguments, const QString &outputBase)
{
    const QString errPath = outputBase + QStringLiteral(".err");
    QElapsedTimer clock;
    clock.start();
    // Spawned after the clock has started, so the program's start-up is part of its time.
    const pid_t pid = spawnProgram(program, arguments, outputBase + QStringLiteral(".out"), errPath);
    // The peak is the child's own high-water mark, looked at until it ends.
    // Not ru_maxrss from wait4: the kernel carries the spawning process's peak
    // over into the child's at exec, so it would show the bench's own size.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    long peakKib = 0;
    int status = 0;
    // Two ways to notice the end. With a pidfd, poll() sleeps up to 5 ms and wakes at once when
    // the child exits, leaving it to be reaped below. Where the kernel gives no pidfd, the loop
    // tries to reap between sleeps.
    for (;;) {
        // The maximum is kept because the reading falls to 0 once the child has let go of its
        // memory.
        peakKib = std::max(peakKib, highWaterKib(pid));
        if (pidfd >= 0) {
            pollfd exited{pidfd, POLLIN, 0};
            if (::poll(&exited, 1, MEMORY_LOOK_INTERVAL_MS) > 0)
                break;
        } else if (reapChild(pid, &status, WNOHANG) == pid) {
            // The child is already reaped here and `status` filled in, which is why the wait below
            // is only for the pidfd case.
            break;
        } else {
            ::usleep(MEMORY_LOOK_INTERVAL_MS * 1000);
        }
    }
    ChildRun run;
    run.seconds = double(clock.nsecsElapsed()) / NS_PER_S;
    run.peakKib = peakKib;
    if (pidfd >= 0) {
        ::close(pidfd);
        // The child has exited but is still a zombie; this collects its status and tries again
        // when a signal interrupts the wait.
        while (reapChild(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Ended by a signal or with a non-zero code: the bench stops and shows what the program wrote
    // to its standard error.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        QFile err(errPath);
        err.open(QIODevice::ReadOnly);
        fail(QStringLiteral("%1 %2 failed (status %3):\n%4")
                 .arg(program, arguments.join(QLatin1Char(' ')))
                 .arg(status)
                 .arg(QString::fromLocal8Bit(err.readAll())));
    }
    return run;
}

// One `tolmir download light` over the first `loggers` servers; every file it
// made is checked and removed.
ChildRun fleetDownload(const QString &tolmir, const std::vector<std::unique_ptr<sim::PtyServer>> &servers, int loggers,
                       const QString &workFolder)
{
    const QString folder = QDir(workFolder).filePath(QStringLiteral("dumps"));
    // Clears what may be left over, as the number of files is compared with the number of loggers
    // below.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QStringList arguments{QStringLiteral("download"), QStringLiteral("light")};
    for (int i = 0; i < loggers; ++i)
        arguments << QStringLiteral("--port") << servers[std::size_t(i)]->devicePath();
    arguments << QStringLiteral("--dir") << folder;
    // The program's output files lie beside the dump folder, not in it, and so are not taken for
    // dumps.
    const ChildRun run = runChild(tolmir, arguments, QDir(workFolder).filePath(QStringLiteral("tolmir")));
    const QStringList files = QDir(folder).entryList(QDir::Files);
    if (files.size() != loggers)
        fail(QStringLiteral("%1 logger(s): %2 dump files").arg(loggers).arg(files.size()));
    for (const QString &name : files)
        checkDumpFile(QDir(folder).filePath(name), LIGHT_SENSOR, FLEET_BLOCKS);
    QDir(folder).removeRecursively();
    return run;
}

} // namespace

void linkModelFigures(int runs)
{
    sim::SimConfig config;
    config.blockCounts[sim::Acc] = LINK_ACC_BLOCKS;
    config.blockCounts[sim::Light] = LINK_LIGHT_BLOCKS;
    sim::PtyServer server(config);
    server.setLinkPace(emulatedLink());
    // Done before the server starts, so that preparing the blocks does not fall into a timed
    // download.
    server.withLogger([](sim::SimLogger &l) {
        l.precomputeBlocks(sim::Acc, LINK_ACC_BLOCKS);
        l.precomputeBlocks(sim::Light, LINK_LIGHT_BLOCKS);
    });
    if (!server.start())
        fail(QStringLiteral("simulated logger: %1").arg(server.errorString()));
    QTemporaryDir folder;
    if (!folder.isValid())
        fail(QStringLiteral("no temporary folder"));

    struct Sensor {
        int sensor;
        int blocks;
        std::vector<double> productS, linkS, ratios, bareRatios;
    };
    Sensor sensors[] = {{ACC_SENSOR, LINK_ACC_BLOCKS, {}, {}, {}, {}}, {LIGHT_SENSOR, LINK_LIGHT_BLOCKS, {}, {}, {}, {}}};
    for (int run = 1; run <= runs; ++run) {
        // Both ways of reading follow each other within a run, so a slow spell of the machine
        // tends to touch both.
        for (Sensor &s : sensors) {
            progress(QStringLiteral("emulated link, run %1: %2").arg(run).arg(sensorName(s.sensor)));
            const LinkRun r = linkDownload(server, s.sensor, s.blocks, folder.path());
            s.productS.push_back(r.productS);
            s.linkS.push_back(r.linkS);
            // Taken per run; the figure is the median of these ratios, not the ratio of the two
            // medians.
            s.ratios.push_back(r.linkS / r.productS);
            const LinkRun bare = bareLinkLoop(server, s.sensor, s.blocks);
            s.bareRatios.push_back(bare.linkS / bare.productS);
        }
    }
    for (const Sensor &s : sensors) {
        const QString name = QString::fromLatin1(sensorName(s.sensor));
        figure(QStringLiteral("link model ") + name, median(s.productS), "s", 3);
        figure(QStringLiteral("link time ") + name, median(s.linkS), "s", 3);
        figure(QStringLiteral("link ratio ") + name, median(s.ratios), "", 3);
        // Also spreads the costs that come once per download over the blocks: 3.50 s against 3.48
        // s over 200 blocks gives 100 us.
        figure(QStringLiteral("link overhead per block ") + name,
               (median(s.productS) - median(s.linkS)) * NS_PER_S / NS_PER_US / s.blocks, "us", 1);
        figure(QStringLiteral("link ratio of the bare loop ") + name, median(s.bareRatios), "", 3);
    }
}

void fleetFigures(int runs, const QString &tolmirPath)
{
    if (!QFileInfo(tolmirPath).isExecutable()) {
        figureText(QStringLiteral("fleet 4 loggers"),
                   QStringLiteral("skipped, no tolmir program at %1").arg(QDir::cleanPath(tolmirPath)));
        return;
    }
    // The servers stay up for all runs; a run with one logger uses only the first, while the
    // others sit idle.
    std::vector<std::unique_ptr<sim::PtyServer>> servers;
    for (int i = 0; i < FLEET_LOGGERS; ++i) {
        sim::SimConfig config;
        config.loggerId = FLEET_FIRST_ID + quint32(i);
        config.blockCounts[sim::Light] = FLEET_BLOCKS;
        auto server = std::make_unique<sim::PtyServer>(config);
        server->setLinkPace(emulatedLink());
        server->withLogger([](sim::SimLogger &l) { l.precomputeBlocks(sim::Light, FLEET_BLOCKS); });
        if (!server->start())
            fail(QStringLiteral("simulated logger %1: %2").arg(i + 1).arg(server->errorString()));
        servers.push_back(std::move(server));
    }
    QTemporaryDir work;
    if (!work.isValid())
        fail(QStringLiteral("no temporary folder"));

    std::vector<double> oneS, fourS, ratios;
    // Memory is reported as the highest peak of any run, unlike the times, which are medians.
    long onePeakKib = 0, fourPeakKib = 0;
    for (int run = 1; run <= runs; ++run) {
        progress(QStringLiteral("fleet, run %1").arg(run));
        // Which goes first turns each run, so neither always follows the other.
        ChildRun one, four;
        for (int step = 0; step < 2; ++step) {
            // Run 1 takes the single logger first (1 + 0 is odd), run 2 the four (2 + 0 is even).
            // The two steps differ in parity, so both results are always set.
            if ((run + step) % 2)
                one = fleetDownload(tolmirPath, servers, 1, work.path());
            else
                four = fleetDownload(tolmirPath, servers, FLEET_LOGGERS, work.path());
        }
        oneS.push_back(one.seconds);
        fourS.push_back(four.seconds);
        // 1 means four loggers at once take no longer than one alone; 4 is what downloading them
        // one after the other would come to.
        ratios.push_back(four.seconds / one.seconds);
        onePeakKib = std::max(onePeakKib, one.peakKib);
        fourPeakKib = std::max(fourPeakKib, four.peakKib);
    }
    figure(QStringLiteral("fleet 1 logger"), median(oneS), "s", 3);
    figure(QStringLiteral("fleet 4 loggers"), median(fourS), "s", 3);
    figure(QStringLiteral("fleet ratio"), median(ratios), "", 3);
    figure(QStringLiteral("fleet peak memory 1 logger"), double(onePeakKib), "KiB", 0);
    figure(QStringLiteral("fleet peak memory 4 loggers"), double(fourPeakKib), "KiB", 0);
    figure(QStringLiteral("fleet memory difference"), double(fourPeakKib - onePeakKib) / BYTES_PER_KIB, "MiB", 2);
}

} // namespace bench
