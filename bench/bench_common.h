#pragma once
// What every part of tolmir-bench shares: how figures and progress are
// printed, how a run that went wrong ends the bench, and the check that a
// dump file holds what the simulated logger holds.

#include <QString>
#include <QStringList>
#include <sys/types.h>

#include <vector>

namespace bench {

constexpr int ACC_SENSOR = 1;
constexpr int LIGHT_SENSOR = 4;
constexpr double NS_PER_S = 1e9;
constexpr double NS_PER_US = 1e3;
constexpr double NS_PER_MS = 1e6;
constexpr int BYTES_PER_KIB = 1024;

// Ends every child still running (see spawnProgram), then the bench.
[[noreturn]] void fail(const QString &why);
// Starts `program` with `arguments`, standard input from /dev/null and its
// output into the two files; the bench fails when it cannot start. The child
// is the bench's until reapChild() has seen it end: on every way out of the
// bench (a failure, the end of main, an exception nobody caught, SIGINT,
// SIGTERM, SIGHUP) a child still running is killed and waited for, so no
// `tolmir watch` outlives the bench.
pid_t spawnProgram(const QString &program, const QStringList &arguments, const QString &outPath,
                   const QString &errPath);
// waitpid() for a child of spawnProgram; once it has ended the bench lets go of it.
pid_t reapChild(pid_t pid, int *status, int options);
// One line on standard error.
void progress(const QString &text);

// Figures go to the stdout the bench was started with; the tool's own traces
// are sent to /dev/null instead. Call once, before anything prints.
void keepStdoutForFigures();
// "name: value unit" on the figures' stdout.
void figure(const QString &name, double value, const char *unit, int decimals);
// "name: text", for a figure that could not be taken and why.
void figureText(const QString &name, const QString &text);

const char *sensorName(int sensor); // "accelerometer" or "light"

// Fails the bench unless the file is a dump of exactly `blocks` blocks of the
// sensor from block 1 on whose first and last block are the logger's.
void checkDumpFile(const QString &path, int sensor, int blocks);

// VmHWM of a running process in KiB; 0 once it has let go of its memory.
long highWaterKib(long pid);

double median(std::vector<double> values);
// One-minute load average of the machine.
double loadAverage();

} // namespace bench
