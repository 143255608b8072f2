// tolmir-bench: how close the tool's download comes to what the link allows.
//
// One simulated logger on one pseudo-terminal serves every measurement:
//   - the tool's download through the real window (offscreen), the real serial
//     layer, download loop and dump file writer, with the log terminal drained
//     by the window's own event loop;
//   - the download loop alone over the real serial layer into a dump file,
//     without window and worker thread, to tell their share from the loop's;
//   - the bare loop: the same exchanges over the raw descriptor with plain
//     read/write/poll and nothing else, the most any tool can reach;
//   - the bare stream: the same reply bytes sent without waiting for requests,
//     which shows what the request/response turnaround itself costs;
//   - the configuration read, the peak memory of a short and a long download
//     (each in a child process), and the longest stall of the window's event
//     loop during the long download.
// Every figure goes to stdout as "name: value unit"; progress goes to stderr.

#include "app/GUI_C.h"
#include "bench/bare_link.h"
#include "bench/bench_common.h"
#include "bench/link_bench.h"
#include "bench/folder_bench.h"
#include "bench/ready_bench.h"
#include "bench/station_bench.h"
#include "desktop/interaction.h"
#include "download/download_loop.h"
#include "download/dump_file.h"
#include "protocol/memory_map.h"
#include "protocol/qt_serial_link.h"
#include "sim/pty_server.h"
#include "ui/ui_TolmirLogger.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

constexpr int ACC_BLOCKS = 2000;
constexpr int LIGHT_BLOCKS = 8000;
constexpr int MEMORY_SHORT_BLOCKS = 200;
constexpr int MEMORY_LONG_BLOCKS = ACC_BLOCKS;
constexpr int DEFAULT_RUNS = 10;
// Downloads on the emulated link take seconds each and vary little.
constexpr int DEFAULT_LINK_RUNS = 3;
constexpr int CONFIG_READS = 25;
constexpr int STALL_PROBE_INTERVAL_MS = 2;
constexpr int WINDOW_SETTLE_MS = 200;
constexpr int DOWNLOAD_TIMEOUT_MS = 10 * 60 * 1000;
constexpr int STREAM_QUIET_TIMEOUT_MS = 2000;
constexpr int CHILD_TIMEOUT_MS = 10 * 60 * 1000;

// One download through the window in a process of its own, for the memory
// figure and for profiling the tool alone against a separate tolmir-sim.
const char WINDOW_DOWNLOAD_ARG[] = "--window-download";
const char PEAK_RSS_TAG[] = "peak memory: ";

// Any message box during a run means the run went wrong; it is recorded, and
// questions are answered Yes so nothing waits for a user.
class BenchInteraction : public Interaction {
public:
    BenchInteraction() { Interaction::install(this); }
    ~BenchInteraction() override { Interaction::install(nullptr); }
    void critical(QWidget *, const QString &title, const QString &text) override { note(title, text); }
    void information(QWidget *, const QString &title, const QString &text) override { note(title, text); }
    bool question(QWidget *, const QString &title, const QString &text) override
    {
        note(title, text);
        return true;
    }
    bool openFile(const QString &) override { return true; }
    QStringList shown;

private:
    void note(const QString &title, const QString &text) { shown << title + QStringLiteral(": ") + text; }
};

// The offscreen platform warns about every window it shows; that says nothing
// about the tool.
void quietOffscreenWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("propagateSizeHints")) || message.contains(QLatin1String("XDG_RUNTIME_DIR")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// The longest time the event loop did not get round to a timer that asked to
// run every few milliseconds: how long the window was frozen at worst.
class StallProbe : public QObject {
public:
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(STALL_PROBE_INTERVAL_MS);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            worstNs_ = std::max(worstNs_, now - lastNs_ - qint64(STALL_PROBE_INTERVAL_MS * NS_PER_MS));
            lastNs_ = now;
        });
    }
    void start()
    {
        worstNs_ = 0;
        clock_.start();
        lastNs_ = 0;
        timer_.start();
    }
    double stopMs()
    {
        timer_.stop();
        // The gap from the last tick to the end counts as well.
        worstNs_ = std::max(worstNs_, clock_.nsecsElapsed() - lastNs_ - qint64(STALL_PROBE_INTERVAL_MS * NS_PER_MS));
        return double(worstNs_) / NS_PER_MS;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 worstNs_ = 0;
};

struct WindowRun {
    double seconds = 0;
    double longestStallMs = 0;
};

QString documentsFolder() { return QDir(QDir::homePath()).filePath(QStringLiteral("Documents")); }

QStringList dumpFiles() { return QDir(documentsFolder()).entryList(QDir::Files); }

// The dump file must hold exactly what the logger holds, or the run measured
// a broken download. It is removed afterwards: a run writes up to 32 MiB.
void checkAndRemoveDumpFile(const QStringList &before, int sensor, int blocks)
{
    QStringList created = dumpFiles();
    for (const QString &name : before)
        created.removeAll(name);
    if (created.size() != 1)
        fail(QStringLiteral("expected one new dump file, found %1").arg(created.size()));
    const QString path = QDir(documentsFolder()).filePath(created[0]);
    checkDumpFile(path, sensor, blocks);
    QFile::remove(path);
}

// One whole download through the window: connect, press the read button,
// wait for the worker to hand the port back. The time runs from the button
// press to download_finished.
WindowRun windowDownload(const QString &device, int sensor, int blocks)
{
    const QStringList before = dumpFiles();
    BenchInteraction interaction;
    GUI_C window;
    window.show();
    window.ui->Port->addItem(device);
    window.ui->Connect_Disconnect->click();
    if (window.Status != QStringLiteral("Connected"))
        fail(QStringLiteral("the window could not connect to %1: %2").arg(device, interaction.shown.join("; ")));
    QPushButton *button = sensor == ACC_SENSOR ? window.ui->read_acc_data_button : window.ui->read_Light_data_button;

    // The window is painted and idle when the button is pressed, as a user
    // sees it: its first paint is not the download's doing.
    {
        QEventLoop settle;
        QTimer::singleShot(WINDOW_SETTLE_MS, &settle, &QEventLoop::quit);
        settle.exec();
    }

    QEventLoop loop;
    QObject::connect(&window, &GUI_C::download_finished, &loop, [&loop] { loop.exit(0); });
    QTimer::singleShot(DOWNLOAD_TIMEOUT_MS, &loop, [&loop] { loop.exit(1); });
    StallProbe probe;
    QElapsedTimer clock;
    QTimer::singleShot(0, &loop, [&] {
        probe.start();
        clock.start();
        button->click();
    });
    const int timedOut = loop.exec();
    WindowRun run;
    run.seconds = double(clock.nsecsElapsed()) / NS_PER_S;
    run.longestStallMs = probe.stopMs();
    if (timedOut)
        fail(QStringLiteral("the %1 download did not finish").arg(sensorName(sensor)));
    if (!interaction.shown.isEmpty())
        fail(QStringLiteral("message during the download: %1").arg(interaction.shown.join("; ")));

    const QString endLine = sensorRegion(sensor)->endLine(false);
    if (!window.ui->log_terminal->toPlainText().contains(endLine))
        fail(QStringLiteral("the terminal does not report success:\n%1").arg(window.ui->log_terminal->toPlainText()));
    checkAndRemoveDumpFile(before, sensor, blocks);
    return run;
}

// Seconds for the download loop on the calling thread over the real serial
// layer into a dump file, with its log texts made but shown nowhere: the tool
// without its window and worker thread.
double loopWithoutWindow(const QString &device, int sensor, int blocks)
{
    QString error;
    std::unique_ptr<QtSerialLink> link = QtSerialLink::open(device, &error);
    if (!link)
        fail(QStringLiteral("cannot open %1: %2").arg(device, error));
    const QStringList before = dumpFiles();
    DownloadJob job;
    job.sensorNumber = sensor;
    job.start_block = 1;
    job.logger_id = QString::number(sim::SimConfig().loggerId);
    job.path = QDir(documentsFolder()).filePath(QStringLiteral("loop.bin"));
    qint64 texts = 0;
    QElapsedTimer clock;
    clock.start();
    const DownloadOutcome outcome = runDownload(job, *link, [&texts](const QString &) { ++texts; });
    const double seconds = double(clock.nsecsElapsed()) / NS_PER_S;
    if (outcome != DownloadOutcome::Complete || texts < blocks)
        fail(QStringLiteral("the %1 download loop did not complete").arg(sensorName(sensor)));
    checkAndRemoveDumpFile(before, sensor, blocks);
    return seconds;
}

// Seconds for the block-count query and every block read, bare.
double bareLoop(const QString &device, int sensor, int blocks)
{
    const SensorRegion *region = sensorRegion(sensor);
    BareLink link;
    if (!link.open(device.toStdString()))
        fail(QStringLiteral("cannot open %1").arg(device));
    QElapsedTimer clock;
    clock.start();
    const long long count = link.blockCount(region->count_record_id);
    if (count != blocks)
        fail(QStringLiteral("bare loop: the logger reports %1 blocks, expected %2").arg(count).arg(blocks));
    if (!link.readBlocks(region->start_sector, region->dataType(), region->sectors_per_block,
                         region->block_length_bytes, blocks))
        fail(QStringLiteral("bare loop: a block reply did not come"));
    return double(clock.nsecsElapsed()) / NS_PER_S;
}

// Seconds to receive the replies of every block read, sent without requests.
double bareStream(sim::PtyServer &server, const QString &device, int sensor, int blocks)
{
    const SensorRegion *region = sensorRegion(sensor);
    BareLink link;
    if (!link.open(device.toStdString()))
        fail(QStringLiteral("cannot open %1").arg(device));
    link.drain();
    std::vector<char> reply(std::size_t(region->block_length_bytes + BLOCK_REPLY_OVERHEAD_BYTES));
    QElapsedTimer clock;
    clock.start();
    server.streamBlockReads(region->dataType(), region->start_sector, blocks);
    for (int i = 0; i < blocks; ++i)
        if (!link.readExact(reply.data(), reply.size(), STREAM_QUIET_TIMEOUT_MS))
            fail(QStringLiteral("bare stream stopped after %1 blocks").arg(i));
    return double(clock.nsecsElapsed()) / NS_PER_S;
}

// Bytes per second the simulated logger answers block reads with, with no
// terminal in the way: the ceiling it would put on any measurement.
double simulatorRate(int sensor, int blocks)
{
    const SensorRegion *region = sensorRegion(sensor);
    sim::SimConfig config;
    config.blockCounts[sim::Acc] = quint32(blocks);
    config.blockCounts[sim::Light] = quint32(blocks);
    sim::SimLogger logger(config);
    logger.precomputeBlocks(sensor == ACC_SENSOR ? sim::Acc : sim::Light, quint32(blocks));
    qint64 produced = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < blocks; ++i) {
        char request[7] = {0x6A};
        const quint32 sector = region->start_sector + quint32(i * region->sectors_per_block);
        for (int k = 0; k < 4; ++k)
            request[1 + k] = char((sector >> (8 * k)) & 0xFF);
        request[5] = char(region->dataType() & 0xFF);
        request[6] = char(region->dataType() >> 8);
        produced += logger.feed(QByteArray(request, 7)).size();
    }
    const double seconds = double(clock.nsecsElapsed()) / NS_PER_S;
    if (produced != qint64(blocks) * (region->block_length_bytes + BLOCK_REPLY_OVERHEAD_BYTES))
        fail(QStringLiteral("the simulated logger answered %1 bytes").arg(produced));
    return double(qint64(blocks) * region->block_length_bytes) / seconds;
}

// Median milliseconds of a Reload press: handshake out, records in, decoded
// into the snapshot and shown.
double configurationReadMs(const QString &device)
{
    BenchInteraction interaction;
    GUI_C window;
    window.show();
    window.ui->Port->addItem(device);
    window.ui->Connect_Disconnect->click();
    if (window.Status != QStringLiteral("Connected"))
        fail(QStringLiteral("the window could not connect to %1").arg(device));
    std::vector<double> ms;
    for (int i = 0; i < CONFIG_READS; ++i) {
        QElapsedTimer clock;
        clock.start();
        window.ui->sc_rc->click();
        ms.push_back(double(clock.nsecsElapsed()) / NS_PER_MS);
        if (window.Status != QStringLiteral("Connected") || !interaction.shown.isEmpty())
            fail(QStringLiteral("configuration read failed: %1").arg(interaction.shown.join("; ")));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

long peakRssKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long voluntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// The child's side of the memory figure: one download through the window,
// then the peak resident size of the whole process. Alone in its process,
// the tool's processor time and thread hand-overs per block can be read too:
// unlike the throughput, they hardly change when the machine is busy.
int windowDownloadChild(const QString &device, int sensor, int blocks)
{
    if (sensor != ACC_SENSOR && sensor != LIGHT_SENSOR)
        fail(QStringLiteral("sensor %1: only %2 and %3 are benchmarked").arg(sensor).arg(ACC_SENSOR).arg(LIGHT_SENSOR));
    const double cpuBefore = processCpuSeconds();
    const long switchesBefore = voluntarySwitches();
    const WindowRun run = windowDownload(device, sensor, blocks);
    figure("processor time per block", (processCpuSeconds() - cpuBefore) * NS_PER_S / NS_PER_US / blocks, "us", 1);
    figure("voluntary context switches per block", double(voluntarySwitches() - switchesBefore) / blocks, "", 2);
    const SensorRegion *region = sensorRegion(sensor);
    figure("download", double(blocks) * region->block_length_bytes / run.seconds, "bytes/s", 0);
    figure("longest event-loop stall", run.longestStallMs, "ms", 1);
    figure("peak memory", double(peakRssKib()), "KiB", 0);
    return 0;
}

long childPeakRssKib(sim::PtyServer &server, const QString &device, int blocks)
{
    server.withLogger([blocks](sim::SimLogger &l) { l.config().blockCounts[sim::Acc] = quint32(blocks); });
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QLatin1String(WINDOW_DOWNLOAD_ARG), device, QString::number(ACC_SENSOR), QString::number(blocks)});
    if (!child.waitForFinished(CHILD_TIMEOUT_MS) || child.exitCode() != 0)
        fail(QStringLiteral("the memory run of %1 blocks failed").arg(blocks));
    for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
        if (line.startsWith(PEAK_RSS_TAG))
            return line.mid(int(std::strlen(PEAK_RSS_TAG))).split(' ').value(0).toLong();
    fail(QStringLiteral("the memory run of %1 blocks printed no figure").arg(blocks));
}

struct SensorFigures {
    SensorFigures(int sensorNumber, int blockCount) : sensor(sensorNumber), blocks(blockCount) {}
    int sensor;
    int blocks;
    double bareStreamS = 1e30, bareLoopS = 1e30, loopS = 1e30, productS = 1e30;
    double longestStallMs = 0;
    // Bare loop / product of each run, and their difference per block: the
    // two were measured seconds apart.
    std::vector<double> runRatios;
    std::vector<double> runOverheadsUs;
    double runBareS = 0, runProductS = 0;
    double payloadBytes() const { return double(blocks) * sensorRegion(sensor)->block_length_bytes; }
};

// Everything against one simulated logger on the bare pseudo-terminal.
void pseudoTerminalFigures(int runs)
{
    sim::SimConfig config;
    config.blockCounts[sim::Acc] = ACC_BLOCKS;
    config.blockCounts[sim::Light] = LIGHT_BLOCKS;
    sim::PtyServer server(config);
    // Answers from memory: the logger's generator must not be what is measured.
    server.withLogger([](sim::SimLogger &l) {
        l.precomputeBlocks(sim::Acc, ACC_BLOCKS);
        l.precomputeBlocks(sim::Light, LIGHT_BLOCKS);
    });
    if (!server.start())
        fail(QStringLiteral("simulated logger: %1").arg(server.errorString()));
    const QString device = server.devicePath();
    progress(QStringLiteral("simulated logger on %1, %2 runs").arg(device).arg(runs));

    SensorFigures figures[] = {{ACC_SENSOR, ACC_BLOCKS}, {LIGHT_SENSOR, LIGHT_BLOCKS}};

    for (const SensorFigures &f : figures)
        figure(qPrintable(QStringLiteral("simulator answers %1").arg(sensorName(f.sensor))),
               simulatorRate(f.sensor, f.blocks), "bytes/s", 0);

    // The kinds of run alternate, so a busy spell on the machine hits all of
    // them; the best of each is kept. Their order turns by one each run: a
    // run that writes a dump file leaves the kernel work of writing back and
    // deleting it to the next one, and with a fixed order that would always
    // land on the same kind.
    constexpr int KINDS = 4;
    for (int run = 1; run <= runs; ++run) {
        for (SensorFigures &f : figures) {
            progress(QStringLiteral("run %1: %2").arg(run).arg(sensorName(f.sensor)));
            for (int step = 0; step < KINDS; ++step) {
                switch ((run + step) % KINDS) {
                case 0:
                    f.bareStreamS = std::min(f.bareStreamS, bareStream(server, device, f.sensor, f.blocks));
                    break;
                case 1:
                    f.runBareS = bareLoop(device, f.sensor, f.blocks);
                    f.bareLoopS = std::min(f.bareLoopS, f.runBareS);
                    break;
                case 2:
                    f.loopS = std::min(f.loopS, loopWithoutWindow(device, f.sensor, f.blocks));
                    break;
                default: {
                    const WindowRun product = windowDownload(device, f.sensor, f.blocks);
                    f.runProductS = product.seconds;
                    f.productS = std::min(f.productS, product.seconds);
                    f.longestStallMs = std::max(f.longestStallMs, product.longestStallMs);
                }
                }
            }
            f.runRatios.push_back(f.runBareS / f.runProductS);
            f.runOverheadsUs.push_back((f.runProductS - f.runBareS) * NS_PER_S / NS_PER_US / f.blocks);
        }
    }

    for (const SensorFigures &f : figures) {
        const QString name = QString::fromLatin1(sensorName(f.sensor));
        figure(qPrintable(QStringLiteral("bare stream ") + name), f.payloadBytes() / f.bareStreamS, "bytes/s", 0);
        figure(qPrintable(QStringLiteral("bare loop ") + name), f.payloadBytes() / f.bareLoopS, "bytes/s", 0);
        figure(qPrintable(QStringLiteral("loop without window ") + name), f.payloadBytes() / f.loopS, "bytes/s", 0);
        figure(qPrintable(QStringLiteral("product ") + name), f.payloadBytes() / f.productS, "bytes/s", 0);
        // The ratio pairs each product run with the bare loop run beside it and
        // takes the middle one. The best runs of the two loops are also shown,
        // but on a small machine their ratio swings widely: a single unusually
        // fast bare run decides it.
        figure(qPrintable(QStringLiteral("ratio ") + name), median(f.runRatios), "", 3);
        figure(qPrintable(QStringLiteral("ratio of the best runs ") + name), f.bareLoopS / f.productS, "", 3);
        figure(qPrintable(QStringLiteral("stop-and-wait cost per block ") + name),
               (f.bareLoopS - f.bareStreamS) * NS_PER_S / NS_PER_US / f.blocks, "us", 1);
        figure(qPrintable(QStringLiteral("per-block overhead ") + name), median(f.runOverheadsUs), "us", 1);
    }

    progress(QStringLiteral("configuration read"));
    figure("configuration read", configurationReadMs(device), "ms", 2);

    progress(QStringLiteral("memory: %1 and %2 blocks").arg(MEMORY_SHORT_BLOCKS).arg(MEMORY_LONG_BLOCKS));
    const long shortKib = childPeakRssKib(server, device, MEMORY_SHORT_BLOCKS);
    const long longKib = childPeakRssKib(server, device, MEMORY_LONG_BLOCKS);
    figure(qPrintable(QStringLiteral("peak memory %1 blocks").arg(MEMORY_SHORT_BLOCKS)), double(shortKib), "KiB", 0);
    figure(qPrintable(QStringLiteral("peak memory %1 blocks").arg(MEMORY_LONG_BLOCKS)), double(longKib), "KiB", 0);
    figure("memory difference", double(longKib - shortKib) / BYTES_PER_KIB, "MiB", 2);

    figure("longest event-loop stall", figures[0].longestStallMs, "ms", 1);
    figure("longest event-loop stall light", figures[1].longestStallMs, "ms", 1);
    server.stop();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietOffscreenWarnings);

    if (argc == 5 && std::strcmp(argv[1], WINDOW_DOWNLOAD_ARG) == 0) {
        keepStdoutForFigures();
        QApplication app(argc, argv);
        return windowDownloadChild(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }

    int runs = DEFAULT_RUNS;
    int linkRuns = DEFAULT_LINK_RUNS;
    QStringList parts{QStringLiteral("pty"), QStringLiteral("link"), QStringLiteral("fleet"), QStringLiteral("station"),
                      QStringLiteral("folder"), QStringLiteral("ready")};
    QString tolmir; // default: the build's own, beside the bench's folder
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--link-runs") == 0 && i + 1 < argc) {
            linkRuns = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--tolmir") == 0 && i + 1 < argc) {
            tolmir = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            parts = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','));
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--link-runs M] [--tolmir PROGRAM] [--only pty,link,fleet,station,folder,ready]\n"
                                 "Downloads %d accelerometer and %d light blocks from a simulated logger\n"
                                 "N times (default %d) and prints the best of each figure; then downloads\n"
                                 "on an emulated link (1,000,000 bytes/s, 1 ms turnaround) M times (default\n"
                                 "%d), by the download loop and by the tolmir program for four loggers at\n"
                                 "once and for one (PROGRAM, default build/tolmir), and by its station (tolmir\n"
                                 "watch) for eight loggers plugged in within a second and for one; then the\n"
                                 "blocks a rerun over a complete folder fetches and the flush of a file to the\n"
                                 "disk; then what readying a logger for a study costs over a download and an\n"
                                 "erase (ready). --only picks\n"
                                 "some of these parts.\n"
                                 "   or: %s %s DEVICE SENSOR BLOCKS\n"
                                 "One download of sensor 1 (accelerometer) or 4 (light) through the window\n"
                                 "from a logger already served on DEVICE (tolmir-sim), with $HOME/Documents\n"
                                 "as the dump folder: throughput, event-loop stall, processor time and\n"
                                 "context switches per block, peak memory.\n",
                         argv[0], ACC_BLOCKS, LIGHT_BLOCKS, DEFAULT_RUNS, DEFAULT_LINK_RUNS, argv[0],
                         WINDOW_DOWNLOAD_ARG);
            return 2;
        }
    }

    keepStdoutForFigures();

    // Dump files go to $HOME/Documents: a home of our own keeps them apart.
    QTemporaryDir home;
    if (!home.isValid())
        fail(QStringLiteral("no temporary folder"));
    qputenv("HOME", home.path().toLocal8Bit());
    // No user-dirs.dirs there: the Documents folder is HOME's own.
    qunsetenv("XDG_CONFIG_HOME");
    QDir(home.path()).mkdir(QStringLiteral("Documents"));

    QApplication app(argc, argv);

    // Every hand-over between threads waits for a free processor, so the
    // figures only mean something on an otherwise idle machine.
    figure("load average before", loadAverage(), "", 2);
    if (parts.contains(QLatin1String("pty")))
        pseudoTerminalFigures(runs);
    if (parts.contains(QLatin1String("link"))) {
        progress(QStringLiteral("emulated link: %1 runs").arg(linkRuns));
        linkModelFigures(linkRuns);
    }
    const QString tolmirPath =
        tolmir.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../tolmir") : tolmir;
    if (parts.contains(QLatin1String("fleet")))
        fleetFigures(linkRuns, tolmirPath);
    if (parts.contains(QLatin1String("station")))
        stationFigures(linkRuns, tolmirPath);
    if (parts.contains(QLatin1String("folder")))
        folderFigures(runs, tolmirPath);
    if (parts.contains(QLatin1String("ready")))
        readyFigures(linkRuns, tolmirPath);
    figure("load average after", loadAverage(), "", 2);
    return 0;
}
