#include "station_bench.h"

#include "bench_common.h"
#include "link_bench.h"
#include "protocol/memory_map.h"
#include "sim/pty_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench {
namespace {

constexpr int STATION_LOGGERS = 8;
// The station window is tried with a desk's worth: its rows, notifications
// and repaints grow with the loggers, the core's work does not.
constexpr int WINDOW_LOGGERS = 30;
constexpr quint32 STATION_FIRST_ID = 9101;
// Every sensor, about 8 s on the emulated link: 17.4 ms per accelerometer and
// magnetometer block, 2.6 ms per pressure block, 2.05 ms per light and
// temperature block.
constexpr std::array<quint32, SENSOR_COUNT> STATION_BLOCKS = {200, 100, 300, 1000, 500};
// The loggers are plugged in one after the other within this time.
constexpr int PLUG_SPREAD_MS = 1000;
constexpr int LOOK_INTERVAL_US = 5000;
constexpr qint64 RUN_DEADLINE_MS = 120000;

struct StationRun {
    double seconds = 0; // first logger plugged in to the last one done
    long peakKib = 0;
    long peakAnonKib = 0; // the process's own pages, not the shared libraries'

    double cpuSeconds = 0; // the station process's processor time up to then
};

// The front end a run drives: `tolmir watch` (done lines on its standard
// output) or the station window (done lines in its record file), on the same core.
struct Front {
    QString program;
    bool window = false;
};

// User and system time of a running process, from /proc.
double cpuSecondsOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in brackets and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Resident anonymous memory of a running process (its heap and stacks), from /proc.
long anonKib(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLong();
    return 0;
}

QByteArray fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One station, `loggers` of the servers plugged in at even steps within
// PLUG_SPREAD_MS, then Ctrl-C once the last is done. Every file is checked
// and removed.
StationRun stationRun(const Front &front, std::vector<std::unique_ptr<sim::PtyServer>> &servers,
                      const QStringList &links, int loggers, const QString &workFolder)
{
    const QString folder = QDir(workFolder).filePath(QStringLiteral("dumps"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString outPath = QDir(workFolder).filePath(QStringLiteral("station.out"));
    const QString errPath = QDir(workFolder).filePath(QStringLiteral("station.err"));
    const QString recordPath = QDir(folder).filePath(QStringLiteral("TolmirStation-record.csv"));
    const pid_t pid = front.window
                          ? bench::spawnProgram(front.program, {QStringLiteral("--dir"), folder, QStringLiteral("--start")}, outPath, errPath)
                          : bench::spawnProgram(front.program, {QStringLiteral("watch"), QStringLiteral("download"), QStringLiteral("all"), QStringLiteral("--dir"), folder},
                                                outPath, errPath);

    StationRun run;
    QElapsedTimer clock;
    clock.start();
    const auto look = [&] {
        run.peakKib = std::max(run.peakKib, highWaterKib(pid));
        run.peakAnonKib = std::max(run.peakAnonKib, anonKib(pid));
        int status = 0;
        if (bench::reapChild(pid, &status, WNOHANG) == pid)
            fail(QStringLiteral("the station ended early (status %1):\n%2").arg(status).arg(QString::fromLocal8Bit(fileText(errPath))));
        if (clock.elapsed() > RUN_DEADLINE_MS)
            fail(QStringLiteral("the station took over %1 s:\n%2").arg(RUN_DEADLINE_MS / 1000).arg(QString::fromLocal8Bit(fileText(outPath))));
        ::usleep(LOOK_INTERVAL_US);
    };
    // The window has no standard error to speak of: its record file is made when it starts.
    while (front.window ? !QFileInfo::exists(recordPath) : !fileText(errPath).contains("waiting for loggers"))
        look();
    // A record line each logger visit, its outcome the last field.
    static const QRegularExpression recordDone(QStringLiteral(",done$"), QRegularExpression::MultilineOption);

    QElapsedTimer sincePlug;
    sincePlug.start();
    int plugged = 0;
    static const QRegularExpression doneLine(QStringLiteral("^\\S+ \\[\\d+\\]: done, safe to unplug"),
                                             QRegularExpression::MultilineOption);
    for (;;) {
        while (plugged < loggers && sincePlug.elapsed() >= qint64(plugged) * PLUG_SPREAD_MS / loggers) {
            sim::PtyServer &server = *servers[std::size_t(plugged)];
            server.setLinkPath(links[plugged]);
            if (!server.start())
                fail(QStringLiteral("simulated logger %1: %2").arg(plugged + 1).arg(server.errorString()));
            ++plugged;
        }
        const QString out = QString::fromLocal8Bit(fileText(front.window ? recordPath : outPath));
        if (out.contains(QLatin1String("FAILED")) || out.contains(QLatin1String("interrupted")))
            fail(QStringLiteral("a logger failed at the station:\n%1").arg(out));
        if (plugged == loggers
            && (front.window ? out.count(recordDone) == loggers : out.count(doneLine) == loggers))
            break;
        look();
    }
    run.seconds = double(sincePlug.nsecsElapsed()) / NS_PER_S;
    run.cpuSeconds = cpuSecondsOf(pid);

    ::kill(pid, front.window ? SIGTERM : SIGINT);
    int status = 0;
    for (;;) {
        run.peakKib = std::max(run.peakKib, highWaterKib(pid));
        const pid_t ended = bench::reapChild(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR)
            fail(QStringLiteral("waitpid: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        ::usleep(LOOK_INTERVAL_US);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(QStringLiteral("the station ended with status %1:\n%2").arg(status).arg(QString::fromLocal8Bit(fileText(errPath))));
    for (int i = 0; i < loggers; ++i)
        servers[std::size_t(i)]->stop();

    const QStringList files = QDir(folder).entryList({QStringLiteral("TolmirMotion*.bin")}, QDir::Files);
    int expected = 0;
    for (quint32 blocks : STATION_BLOCKS)
        expected += blocks > 0 ? loggers : 0;
    if (files.size() != expected)
        fail(QStringLiteral("%1 logger(s): %2 dump files, expected %3").arg(loggers).arg(files.size()).arg(expected));
    for (const QString &name : files) {
        for (int sensor = 1; sensor <= SENSOR_COUNT; ++sensor)
            if (name.contains(QLatin1String(sensorRegion(sensor)->file_infix)))
                checkDumpFile(QDir(folder).filePath(name), sensor, int(STATION_BLOCKS[std::size_t(sensor - 1)]));
    }
    QDir(folder).removeRecursively();
    return run;
}

} // namespace

void stationFigures(int runs, const QString &tolmirPath)
{
    const QString windowPath = QFileInfo(tolmirPath).absolutePath() + QStringLiteral("/TolmirStation");
    if (!QFileInfo(tolmirPath).isExecutable()) {
        figureText(QStringLiteral("station 8 loggers"),
                   QStringLiteral("skipped, no tolmir program at %1").arg(QDir::cleanPath(tolmirPath)));
        return;
    }
    QTemporaryDir work;
    if (!work.isValid())
        fail(QStringLiteral("no temporary folder"));
    std::vector<std::unique_ptr<sim::PtyServer>> servers;
    QStringList links;
    for (int i = 0; i < std::max(STATION_LOGGERS, WINDOW_LOGGERS); ++i) {
        sim::SimConfig config;
        config.loggerId = STATION_FIRST_ID + quint32(i);
        for (int s = 0; s < SENSOR_COUNT; ++s)
            config.blockCounts[std::size_t(s)] = STATION_BLOCKS[std::size_t(s)];
        auto server = std::make_unique<sim::PtyServer>(config);
        sim::LinkPace pace;
        pace.bytesPerSecond = EMULATED_LINK_BYTES_PER_S;
        pace.latencyNs = EMULATED_LINK_LATENCY_NS;
        server->setLinkPace(pace);
        server->withLogger([](sim::SimLogger &l) {
            for (int s = 0; s < SENSOR_COUNT; ++s)
                l.precomputeBlocks(sim::Sensor(s), STATION_BLOCKS[std::size_t(s)]);
        });
        servers.push_back(std::move(server));
        links << QDir(work.path()).filePath(QStringLiteral("logger-%1").arg(i + 1));
    }

    std::vector<Front> fronts{{tolmirPath, false}};
    if (QFileInfo(windowPath).isExecutable())
        fronts.push_back({windowPath, true});
    else
        figureText(QStringLiteral("station window"), QStringLiteral("skipped, no program at ") + windowPath);
    for (const Front &front : fronts) {
        const QString name = front.window ? QStringLiteral("station window") : QStringLiteral("station");
        const int many = front.window ? WINDOW_LOGGERS : STATION_LOGGERS;
        // The station looks at the same paths whether one or all of them come.
        qputenv("TOLMIR_EXTRA_PORTS", links.mid(0, many).join(QLatin1Char(':')).toLocal8Bit());
        std::vector<double> oneS, manyS, ratios, cpuPerLogger;
        long onePeakKib = 0, manyPeakKib = 0, manyAnonKib = 0;
        for (int run = 1; run <= runs; ++run) {
            progress(QStringLiteral("%1, run %2").arg(name).arg(run));
            StationRun one, all;
            for (int step = 0; step < 2; ++step) {
                if ((run + step) % 2)
                    one = stationRun(front, servers, links, 1, work.path());
                else
                    all = stationRun(front, servers, links, many, work.path());
            }
            oneS.push_back(one.seconds);
            manyS.push_back(all.seconds);
            ratios.push_back(all.seconds / one.seconds);
            cpuPerLogger.push_back(all.cpuSeconds / many);
            onePeakKib = std::max(onePeakKib, one.peakKib);
            manyPeakKib = std::max(manyPeakKib, all.peakKib);
            manyAnonKib = std::max(manyAnonKib, all.peakAnonKib);
        }
        const QString loggers = QStringLiteral(" %1 loggers").arg(many);
        figure(name + QStringLiteral(" 1 logger"), median(oneS), "s", 3);
        figure(name + loggers, median(manyS), "s", 3);
        figure(name + QStringLiteral(" ratio"), median(ratios), "", 3);
        figure(name + QStringLiteral(" peak memory 1 logger"), double(onePeakKib), "KiB", 0);
        figure(name + QStringLiteral(" peak memory") + loggers, double(manyPeakKib), "KiB", 0);
        figure(name + QStringLiteral(" anonymous memory") + loggers, double(manyAnonKib), "KiB", 0);
        figure(name + QStringLiteral(" processor time per logger"), median(cpuPerLogger), "s", 3);
    }
    qunsetenv("TOLMIR_EXTRA_PORTS");
}

} // namespace bench
