/*
 * Starts and reaps child programs, prints figures, and checks dump files against the simulated
 * logger's data. A child enters a fixed table in spawnProgram() and leaves it once reapChild() has
 * seen it end; in between, the exit, terminate and signal handlers use that table to kill it. The
 * table has no lock, so spawning and reaping belong on one thread. Figures have their own stream,
 * which keepStdoutForFigures() splits off from standard output.
 */
#include "bench_common.h"

#include "download/dump_file.h"
#include "protocol/memory_map.h"
#include "sim/sim_logger.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <pthread.h>
#include <sys/wait.h>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace bench {
namespace {
// Plain standard output until keepStdoutForFigures() replaces it, so figures also print without
// that call.
std::FILE *figuresOut = stdout;

// The children not yet reaped, in a fixed table that a signal handler may
// read: 0 is a free slot.
constexpr int MOST_CHILDREN = 64;
volatile sig_atomic_t children[MOST_CHILDREN] = {};

// Uses nothing but kill(), which a signal handler may call. Free slots must be skipped, as kill(0)
// would hit the bench's own process group.
void killChildren()
{
    for (int i = 0; i < MOST_CHILDREN; ++i)
        if (children[i] > 0)
            ::kill(pid_t(children[i]), SIGKILL);
}

void endChildren()
{
    // All are killed before the first wait, so no wait hangs on a child that is still running.
    killChildren();
    for (int i = 0; i < MOST_CHILDREN; ++i) {
        const pid_t pid = pid_t(children[i]);
        if (pid <= 0)
            continue;
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        children[i] = 0;
    }
}

extern "C" void onEndingSignal(int signal)
{
    // Only what a signal handler may do: the children are killed (the
    // system reaps them once the bench is gone), then the bench ends as the
    // signal would have ended it.
    killChildren();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void watchWaysOut()
{
    // Set up once, or atexit() would register the handler again with every child.
    static bool watched = false;
    if (watched)
        return;
    watched = true;
    std::atexit(endChildren);
    // abort() does not run the atexit handlers, so the children have to be ended first.
    std::set_terminate([] {
        endChildren();
        std::abort();
    });
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, onEndingSignal);
}

} // namespace

void fail(const QString &why)
{
    std::fprintf(stderr, "tolmir-bench: %s\n", why.toLocal8Bit().constData());
    endChildren();
    std::exit(1);
}

pid_t reapChild(pid_t pid, int *status, int options)
{
    pid_t ended;
    do
        ended = ::waitpid(pid, status, options);
    while (ended < 0 && errno == EINTR);
    // With WNOHANG waitpid() gives 0 while the child runs, and its slot stays taken. Once it is
    // reaped the slot must be cleared, since the system may give the same pid to another process,
    // which endChildren() would then kill.
    if (ended == pid)
        for (int i = 0; i < MOST_CHILDREN; ++i)
            if (children[i] == pid)
                children[i] = 0;
    return ended;
}

void progress(const QString &text)
{
    std::fprintf(stderr, "  %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void keepStdoutForFigures()
{
    // The duplicate remembers where standard output led before descriptor 1 is pointed at
    // /dev/null.
    const int saved = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || devNull < 0)
        return;
    // Text still buffered has to leave before the switch, or it would end up in /dev/null.
    std::fflush(stdout);
    ::fcntl(saved, F_SETFD, FD_CLOEXEC);
    figuresOut = ::fdopen(saved, "w");
    ::dup2(devNull, STDOUT_FILENO);
    ::close(devNull);
}

void figure(const QString &name, double value, const char *unit, int decimals)
{
    // An empty unit drops the blank before it too, so a ratio of 0.25 with 3 decimals ends in
    // "0.250".
    std::fprintf(figuresOut, "%s: %.*f%s%s\n", name.toLocal8Bit().constData(), decimals, value, unit[0] ? " " : "",
                 unit);
    std::fflush(figuresOut);
}

void figureText(const QString &name, const QString &text)
{
    std::fprintf(figuresOut, "%s: %s\n", name.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    std::fflush(figuresOut);
}

const char *sensorName(int sensor) { return sensor == ACC_SENSOR ? "accelerometer" : "light"; }

void checkDumpFile(const QString &path, int sensor, int blocks)
{
    QFile file(path);
    const SensorRegion *region = sensorRegion(sensor);
    // The size is compared first: it shows a missing or surplus block without reading any content.
    const qint64 expectedSize = DUMP_HEADER_BYTES + qint64(blocks) * region->block_length_bytes;
    if (file.size() != expectedSize)
        fail(QStringLiteral("%1 holds %2 bytes, expected %3").arg(path).arg(file.size()).arg(expectedSize));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    for (int block : {1, blocks}) {
        // Blocks count from 1, so block 1 lies right behind the header and at the region's first
        // sector. With a single block the loop compares that one twice.
        file.seek(DUMP_HEADER_BYTES + qint64(block - 1) * region->block_length_bytes);
        const quint32 sector = region->start_sector + quint32(block - 1) * quint32(region->sectors_per_block);
        if (file.read(region->block_length_bytes)
            != sim::SimLogger::blockAt(region->dataType(), sector, region->block_length_bytes))
            fail(QStringLiteral("block %1 in %2 differs from the logger's").arg(block).arg(path));
    }
}

long highWaterKib(long pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The line looks like "VmHWM:   5120 kB": mid(6) drops the label, trimmed() the padding, and
    // the first word left is 5120.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The values are a copy, so sorting leaves the caller's order alone. For 1, 3, 4, 10 the
    // result is (3 + 4) / 2 = 3.5; for 1, 3, 10 it is 3.
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    // -1 marks a load that could not be read, as a real one is not negative.
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

pid_t spawnProgram(const QString &program, const QStringList &arguments, const QString &outPath, const QString &errPath)
{
    // argv points into these arrays, so they must stay alive and unchanged until posix_spawn()
    // returns.
    std::vector<QByteArray> args{program.toLocal8Bit()};
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray out = outPath.toLocal8Bit();
    const QByteArray err = errPath.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The handlers are in place before the child exists, so there is no moment in which it runs
    // unwatched.
    watchWaysOut();
    // A slot is found before the spawn: a full table then ends the bench while there is no child
    // without an entry.
    int slot = 0;
    while (slot < MOST_CHILDREN && children[slot] != 0)
        ++slot;
    if (slot == MOST_CHILDREN)
        fail(QStringLiteral("more than %1 children at once").arg(MOST_CHILDREN));
    // A signal between the spawn and the table would leave the child out.
    sigset_t ending;
    sigset_t before;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, &before);
    // The child starts with the bench's own signal mask.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &before);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // posix_spawn() returns the error number itself, which is why strerror() below gets its result
    // and not errno. It does not search PATH, so argv[0] has to be a path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0)
        children[slot] = pid;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (spawned != 0)
        fail(QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(spawned))));
    return pid;
}

} // namespace bench
