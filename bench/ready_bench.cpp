/*
 * Times two tolmir commands against one simulated logger on a paced link: a download with an
 * erase, and the same command with more steps appended, so that the difference is the price of
 * those steps. The server, the study file and the dump folder's path are shared by all runs. The
 * commands change the logger and fill the folder, so each timed run must be preceded by emptying
 * the folder and by refill(). A command that fails or exceeds its deadline ends the bench.
 */
#include "ready_bench.h"

#include "bench_common.h"
#include "link_bench.h"
#include "sim/pty_server.h"
#include "study/study.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <vector>

namespace bench {
namespace {

constexpr quint32 READY_ID = 9301;
// About a second of light blocks on the emulated link: a small logger's
// day, so that the steps' share shows.
constexpr quint32 READY_BLOCKS = 400;
constexpr int RUN_DEADLINE_MS = 120000;

sim::LinkPace readyLink()
{
    sim::LinkPace pace;
    pace.bytesPerSecond = EMULATED_LINK_BYTES_PER_S;
    pace.latencyNs = EMULATED_LINK_LATENCY_NS;
    return pace;
}

// The logger as it comes back from a deployment: its blocks recorded, its
// settings the factory's, logging off.
void refill(sim::PtyServer &server)
{
    // The config is changed in place through the reference, for a server that is already running.
    server.withLogger([](sim::SimLogger &l) {
        sim::SimConfig &c = l.config();
        // Only the fourth sensor, light, has blocks: 400 at 2.05 ms each are 0.82 s of link time.
        c.blockCounts = {0, 0, 0, READY_BLOCKS, 0};
        // The longer command configures and starts the logger; without this reset the next run
        // would meet those settings and that state.
        c.userDeviceMode = c.userAccRate = c.userAccRange = c.userMagRate = c.userMagResolution = 0xFF;
        c.deviceState = 0;
    });
}

// Wall time of one command from start to exit, process start-up included. Its output is held back
// and shown only on failure.
double timedRun(const QString &tolmir, const QStringList &arguments, const QString &port)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The commands say `--port all`, so the simulated logger's device is named through the
    // environment. A port filter set for the bench itself is taken out, so it does not reach the
    // program.
    env.remove(QStringLiteral("TOLMIR_PORTS_LIKE"));
    env.insert(QStringLiteral("TOLMIR_EXTRA_PORTS"), port);
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(tolmir, arguments);
    // Gives the program end of file on standard input, so that a read from it would not wait for
    // an answer.
    p.closeWriteChannel();
    // False covers a program that did not start as well as one still running after 120 s.
    if (!p.waitForFinished(RUN_DEADLINE_MS) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(QStringLiteral("%1 %2 failed:\n%3%4")
                 .arg(tolmir, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAllStandardOutput()),
                      QString::fromLocal8Bit(p.readAllStandardError())));
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

void readyFigures(int runs, const QString &tolmirPath)
{
    if (!QFileInfo(tolmirPath).isExecutable()) {
        figureText(QStringLiteral("ready"), QStringLiteral("skipped, no tolmir program at %1").arg(QDir::cleanPath(tolmirPath)));
        return;
    }
    QTemporaryDir work;
    if (!work.isValid())
        fail(QStringLiteral("no temporary folder"));
    study::Study s;
    s.name = QStringLiteral("BENCH");
    s.settings.acc = true;
    s.settings.accRate = 1;
    s.settings.accRange = 1;
    s.settings.light = true;
    s.settings.temp = true;
    s.days = 14;
    s.minBatteryMillivolts = 3500;
    const QString studyFile = QDir(work.path()).filePath(QStringLiteral("bench-study.json"));
    QString error;
    if (!study::saveStudy(s, studyFile, &error))
        fail(error);

    sim::SimConfig config;
    config.loggerId = READY_ID;
    config.blockCounts = {0, 0, 0, READY_BLOCKS, 0};
    sim::PtyServer server(config);
    server.setLinkPace(readyLink());
    if (!server.start())
        fail(QStringLiteral("simulated logger: %1").arg(server.errorString()));
    const QString folder = QDir(work.path()).filePath(QStringLiteral("dumps"));
    const QStringList erase{QStringLiteral("download"), QStringLiteral("light"), QStringLiteral("--port"),
                            QStringLiteral("all"), QStringLiteral("--no-info-file"), QStringLiteral("--dir"), folder,
                            QStringLiteral("--then"), QStringLiteral("erase")};
    // Built from the shorter command's own arguments, so the two cannot drift apart in what they
    // have in common.
    const QStringList ready = erase
                              + QStringList{QStringLiteral("--study"), studyFile, QStringLiteral("--then"), QStringLiteral("configure"),
                                            QStringLiteral("--then"), QStringLiteral("set-time"), QStringLiteral("--then"),
                                            QStringLiteral("start")};

    std::vector<double> erased, readied, costs;
    for (int run = 1; run <= runs; ++run) {
        progress(QStringLiteral("ready, run %1").arg(run));
        double e = 0, r = 0;
        // Which goes first turns each run, so neither always follows the other.
        for (int step = 0; step < 2; ++step) {
            // An old dump left here could turn the download into a comparison with existing files
            // and change its time.
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            // Needed before every step, since the command before it has erased the blocks.
            refill(server);
            if ((run + step) % 2)
                e = timedRun(tolmirPath, erase, server.devicePath());
            else
                r = timedRun(tolmirPath, ready, server.devicePath());
        }
        erased.push_back(e);
        readied.push_back(r);
        // Paired within a run, then the median is taken. Pairs of 1.0/1.5, 1.4/1.6 and 1.2/1.9 s
        // cost 0.5, 0.2 and 0.7, so 0.5 is printed, though the medians 1.2 and 1.6 lie 0.4 apart.
        costs.push_back(r - e);
    }
    server.stop();
    figure(QStringLiteral("ready: download and erase"), median(erased), "s", 3);
    figure(QStringLiteral("ready: readied for a study"), median(readied), "s", 3);
    figure(QStringLiteral("ready: cost of readying"), median(costs), "s", 3);
}

} // namespace bench
