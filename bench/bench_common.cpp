#include "bench_common.h"

#include "download/dump_file.h"
#include "protocol/memory_map.h"
#include "sim/sim_logger.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

namespace bench {
namespace {
std::FILE *figuresOut = stdout;
}

void fail(const QString &why)
{
    std::fprintf(stderr, "tolmir-bench: %s\n", why.toLocal8Bit().constData());
    std::exit(1);
}

void progress(const QString &text)
{
    std::fprintf(stderr, "  %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void keepStdoutForFigures()
{
    const int saved = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || devNull < 0)
        return;
    std::fflush(stdout);
    ::fcntl(saved, F_SETFD, FD_CLOEXEC);
    figuresOut = ::fdopen(saved, "w");
    ::dup2(devNull, STDOUT_FILENO);
    ::close(devNull);
}

void figure(const QString &name, double value, const char *unit, int decimals)
{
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
    const qint64 expectedSize = DUMP_HEADER_BYTES + qint64(blocks) * region->block_length_bytes;
    if (file.size() != expectedSize)
        fail(QStringLiteral("%1 holds %2 bytes, expected %3").arg(path).arg(file.size()).arg(expectedSize));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    for (int block : {1, blocks}) {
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
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

pid_t spawnProgram(const QString &program, const QStringList &arguments, const QString &outPath, const QString &errPath)
{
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
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        fail(QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(spawned))));
    return pid;
}

} // namespace bench
