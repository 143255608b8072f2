// tolmir-sim: simulated Tolmir Motion loggers, each on a pseudo-terminal of its
// own. Prints one device path a line on stdout, then serves until SIGINT/SIGTERM,
// the --seconds limit, or until every logger's line has hung up.

#include "sim/pty_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// Longest time the main loop sleeps between looks at the servers, so a hang-up or the time limit
// is noticed up to about this much late. It must stay below 1000, because the loop puts it into
// tv_nsec, which has to be less than one second.
constexpr int SIGNAL_WAIT_MS = 200;
constexpr int MAX_LOGGERS = 64;
constexpr quint64 MAX_LINK_RATE = 1000000000000ull;
constexpr double MAX_LATENCY_MS = 60000;

// Ends the program with exit code 2, which sets a bad option or a failed start apart from the 1
// that main() returns when a server stops while serving. It does not return, so callers need no
// error path of their own.
[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "tolmir-sim: %s\n", message.toLocal8Bit().constData());
    std::exit(2);
}

// Callers narrow the result to int, uint32 or uint8, so `max` has to be no larger than what the
// target type holds; the cast then loses nothing.
quint64 parseNumber(const QString &text, const QString &option, quint64 max)
{
    bool ok = false;
    // Base 0 takes the base from the prefix: "0x6C" gives 108, "108" gives 108, and a leading zero
    // means octal, so "010" gives 8.
    const quint64 v = text.trimmed().toULongLong(&ok, 0);
    if (!ok || v > max)
        die(QStringLiteral("--%1: \"%2\" is not a number from 0 to %3").arg(option, text, QString::number(max)));
    return v;
}

// "K" or "K:J" with a default second value.
QPair<quint64, quint64> parsePair(const QString &text, const QString &option, quint64 defaultSecond)
{
    // "5" gives {5, defaultSecond} and "5:2" gives {5, 2}. An empty text still splits into one
    // empty part, so parts[0] exists, and parseNumber() rejects it, as it does the empty second
    // part of "5:".
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 2)
        die(QStringLiteral("--%1: expected K or K:N").arg(option));
    // Both halves are limited to the largest int, since most of them end up in int fields of
    // SimFaults. The ID of --swap-id shares this limit.
    const quint64 first = parseNumber(parts[0], option, 0x7FFFFFFF);
    const quint64 second = parts.size() == 2 ? parseNumber(parts[1], option, 0x7FFFFFFF) : defaultSecond;
    return {first, second};
}

double parseMilliseconds(const QString &text, const QString &option)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !(v >= 0) || v > MAX_LATENCY_MS)
        die(QStringLiteral("--%1: \"%2\" is not a number of milliseconds from 0 to %3").arg(option, text, QString::number(MAX_LATENCY_MS)));
    return v;
}

// Logger `index` (1-based) of `count`: a path given once becomes PATH-1 .. PATH-N.
QString numberedPath(const QString &path, int index, int count)
{
    // With three loggers "/tmp/sim" becomes "/tmp/sim-1" to "/tmp/sim-3". Passing both strings to
    // one arg() call replaces them in a single pass, so a path that itself contains "%2" comes
    // through unchanged.
    return count == 1 ? path : QStringLiteral("%1-%2").arg(path, QString::number(index));
}

} // namespace

// Turns the options into one configuration, one set of faults and one link pace, starts a server
// per logger from them, then polls the servers until there is a reason to stop. No Qt event loop
// runs in this thread. Returns 0 after a signal, the time limit or the last hang-up, and 1 when a
// server stops without having hung up.
int main(int argc, char *argv[])
{
    // Signals are taken synchronously by the main thread; block them before the
    // server thread exists so it inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked signals stay pending, so a Ctrl-C during start-up does not kill the process halfway;
    // the first sigtimedwait() below picks it up and the servers are stopped in the normal way.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolmir-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated Tolmir Motion loggers, each on a pseudo-terminal and thread of its own.\n"
        "Prints one device path a line on stdout (logger 1 first), then serves until SIGINT/SIGTERM,\n"
        "the --seconds limit, or until every logger's line has hung up. The others go on serving\n"
        "when one logger hangs up.\n"
        "With --loggers N above 1, logger i (1..N) has the ID --id + i - 1, and --link PATH and\n"
        "--log FILE name PATH-i and FILE-i. Fault options apply to every logger, or with\n"
        "--faulty K to logger K only."));
    parser.addHelpOption();
    // An option given a value name as its third argument takes a value. One without it is a plain
    // flag, for which only isSet() is asked.
    const QCommandLineOption configOpt(QStringLiteral("config"), QStringLiteral("Load identity and state from a JSON file."), QStringLiteral("FILE.json"));
    const QCommandLineOption idOpt(QStringLiteral("id"), QStringLiteral("Logger ID."), QStringLiteral("N"));
    const QCommandLineOption blocksOpt(QStringLiteral("blocks"), QStringLiteral("Recorded blocks per sensor, e.g. acc=16,mag=8,pressure=0,light=32,temp=32."), QStringLiteral("LIST"));
    const QCommandLineOption recordingOpt(QStringLiteral("recording"), QStringLiteral("Which recording the memory holds (default 0): another number gives other bytes, as a logger erased and recorded anew."), QStringLiteral("N"));
    const QCommandLineOption blankOpt(QStringLiteral("blank-recording"), QStringLiteral("Every recorded block holds zeros, but for the blocks K,... (1-based, every sensor), which keep their bytes (0: none)."), QStringLiteral("K,..."));
    const QCommandLineOption eraseKeepsOpt(QStringLiteral("erase-keeps-memory"), QStringLiteral("Fault: acknowledge the erase with status 0 and keep the memory."));
    const QCommandLineOption eraseAckCutOpt(QStringLiteral("erase-ack-cut"), QStringLiteral("Fault: carry the erase out, but cut its closing ack to its first 3 bytes."));
    const QCommandLineOption slowEraseOpt(QStringLiteral("slow-erase"), QStringLiteral("Fault: the erase takes MS milliseconds; until then nothing sent to the logger is answered (it is dropped), then the closing ack comes."), QStringLiteral("MS"));
    const QCommandLineOption settingsKeptOpt(QStringLiteral("settings-not-taken"), QStringLiteral("Fault: acknowledge a write of the user parameters with status 0 and keep the old ones."));
    const QCommandLineOption clockKeepsOpt(QStringLiteral("clock-keeps-time"), QStringLiteral("Fault: acknowledge a clock write with status 0 and keep the old time."));
    const QCommandLineOption countLagOpt(QStringLiteral("count-lag"), QStringLiteral("Fault: the memory holds N recorded blocks past each sensor's block count, until an erase."), QStringLiteral("N"));
    const QCommandLineOption swapOpt(QStringLiteral("swap-id"), QStringLiteral("Fault: from configuration read R+1 on (default R 1), logger ID rather answers, with a recording of its own (a logger swapped in its cradle)."), QStringLiteral("ID[:R]"));
    const QCommandLineOption timeOpt(QStringLiteral("device-time"), QStringLiteral("Logger clock in seconds since 2000-01-01 UTC (default: PC clock)."), QStringLiteral("SECONDS"));
    const QCommandLineOption freezeOpt(QStringLiteral("freeze-time"), QStringLiteral("Keep the logger clock still instead of following the wall clock."));
    const QCommandLineOption stateOpt(QStringLiteral("state"), QStringLiteral("Device state: 0 standby, 1 active."), QStringLiteral("N"));
    const QCommandLineOption silentOpt(QStringLiteral("silent"), QStringLiteral("Fault: answer nothing."));
    const QCommandLineOption shortAcksOpt(QStringLiteral("short-acks"), QStringLiteral("Fault: send only the first K (0-7) bytes of every ack."), QStringLiteral("K"));
    const QCommandLineOption badCrcOpt(QStringLiteral("bad-crc-block"), QStringLiteral("Fault: wrong CRC for block K (1-based within the sensor region)."), QStringLiteral("K"));
    const QCommandLineOption mismatchOpt(QStringLiteral("ack-mismatch-block"), QStringLiteral("Fault: closing ack of block K differs for J reads (default 1)."), QStringLiteral("K[:J]"));
    const QCommandLineOption hangUpOpt(QStringLiteral("hangup-block"), QStringLiteral("Fault: send half of block K, then hang up the line."), QStringLiteral("K"));
    const QCommandLineOption shortBlockOpt(QStringLiteral("short-block"), QStringLiteral("Fault: send block K short by M bytes (default 16), then the rest of the reply."), QStringLiteral("K[:M]"));
    const QCommandLineOption statusOpt(QStringLiteral("ack-status"), QStringLiteral("Fault: status S in ack A (1 or 2) of every exchange with opcode OP, e.g. 0x6C:2:1."), QStringLiteral("OP:A:S"));
    const QCommandLineOption linkOpt(QStringLiteral("link"), QStringLiteral("Create a symlink to the device."), QStringLiteral("PATH"));
    const QCommandLineOption logOpt(QStringLiteral("log"), QStringLiteral("Write every received frame as a hex line."), QStringLiteral("FILE"));
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"), QStringLiteral("Stop after N seconds."), QStringLiteral("N"));
    const QCommandLineOption rateOpt(QStringLiteral("link-rate"), QStringLiteral("Replies leave no faster than this many bytes per second (default: as fast as the terminal takes them)."), QStringLiteral("BYTES_PER_S"));
    const QCommandLineOption latencyOpt(QStringLiteral("latency"), QStringLiteral("Each reply starts this long after its request arrived (default 0; fractions allowed)."), QStringLiteral("MS"));
    const QCommandLineOption loggersOpt(QStringLiteral("loggers"), QStringLiteral("Serve N loggers (default 1)."), QStringLiteral("N"));
    const QCommandLineOption faultyOpt(QStringLiteral("faulty"), QStringLiteral("Fault options apply to logger K (1..N) only."), QStringLiteral("K"));
    // A new option has to be added here as well as declared above, or the parser refuses it as
    // unknown.
    parser.addOptions({configOpt, idOpt, blocksOpt, recordingOpt, blankOpt, eraseKeepsOpt, eraseAckCutOpt, slowEraseOpt,
                       clockKeepsOpt, settingsKeptOpt, countLagOpt, swapOpt, timeOpt, freezeOpt, stateOpt, silentOpt, shortAcksOpt, badCrcOpt,
                       mismatchOpt, hangUpOpt, shortBlockOpt, statusOpt, linkOpt, logOpt, secondsOpt, rateOpt,
                       latencyOpt, loggersOpt, faultyOpt});
    // Handles --help and unknown options by itself and exits, so the code below only has to check
    // the values.
    parser.process(app);
    // Catches a value given to a flag: in "--freeze-time 100" the 100 is left over as a positional
    // argument.
    if (!parser.positionalArguments().isEmpty())
        die(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()));

    sim::SimConfig config;
    QString error;
    // The file is read before the single options are applied, so an option on the command line
    // wins over the same setting in the file.
    if (parser.isSet(configOpt) && !sim::SimConfig::loadJson(parser.value(configOpt), config, &error))
        die(error);
    if (parser.isSet(idOpt))
        config.loggerId = std::uint32_t(parseNumber(parser.value(idOpt), QStringLiteral("id"), 0xFFFFFFFFu));
    if (parser.isSet(blocksOpt) && !sim::parseBlockCounts(parser.value(blocksOpt), config, &error))
        die(error);
    if (parser.isSet(recordingOpt))
        config.recording = std::uint32_t(parseNumber(parser.value(recordingOpt), QStringLiteral("recording"), 0xFFFFFFFFu));
    if (parser.isSet(blankOpt)) {
        config.blankRecording = true;
        // "3,7" marks blocks 3 and 7. Blocks count from 1, so "0" matches none; that is how to ask
        // for a wholly blank recording, as the option needs a value. Empty parts are skipped.
        for (const QString &k : parser.value(blankOpt).split(QLatin1Char(','), Qt::SkipEmptyParts))
            config.markedBlocks << std::uint32_t(parseNumber(k, QStringLiteral("blank-recording"), 0xFFFFFFFFu));
    }
    if (parser.isSet(timeOpt))
        config.deviceTime = std::uint32_t(parseNumber(parser.value(timeOpt), QStringLiteral("device-time"), 0xFFFFFFFFu));
    if (parser.isSet(freezeOpt))
        config.freezeTime = true;
    if (parser.isSet(stateOpt))
        config.deviceState = std::uint8_t(parseNumber(parser.value(stateOpt), QStringLiteral("state"), 0xFF));

    // Faults come from the command line alone. Those with a value are assigned only when their
    // option is set, so that the defaults in SimFaults stay in force otherwise.
    sim::SimFaults faults;
    faults.silent = parser.isSet(silentOpt);
    faults.eraseKeepsMemory = parser.isSet(eraseKeepsOpt);
    faults.eraseAckCut = parser.isSet(eraseAckCutOpt);
    if (parser.isSet(slowEraseOpt))
        faults.slowEraseMs = int(parseNumber(parser.value(slowEraseOpt), QStringLiteral("slow-erase"), 0x7FFFFFFF));
    faults.clockKeepsTime = parser.isSet(clockKeepsOpt);
    faults.settingsKept = parser.isSet(settingsKeptOpt);
    if (parser.isSet(countLagOpt))
        faults.countLagBlocks = std::uint32_t(parseNumber(parser.value(countLagOpt), QStringLiteral("count-lag"), 0xFFFFFFFFu));
    if (parser.isSet(swapOpt)) {
        // "1234:3" lets the first three configuration reads see the logger's own ID, and the
        // fourth and later ones see 1234.
        const auto p = parsePair(parser.value(swapOpt), QStringLiteral("swap-id"), 1);
        faults.swapToLoggerId = std::uint32_t(p.first);
        faults.swapAfterReads = int(p.second);
    }
    // 0 is a real setting here (no ack byte is sent at all), which is why the fault's off value is
    // -1, a number the option cannot produce. 7 is one byte less than a whole ack.
    if (parser.isSet(shortAcksOpt))
        faults.shortAckBytes = int(parseNumber(parser.value(shortAcksOpt), QStringLiteral("short-acks"), 7));
    if (parser.isSet(badCrcOpt))
        faults.badCrcBlock = int(parseNumber(parser.value(badCrcOpt), QStringLiteral("bad-crc-block"), 0x7FFFFFFF));
    if (parser.isSet(mismatchOpt)) {
        const auto p = parsePair(parser.value(mismatchOpt), QStringLiteral("ack-mismatch-block"), 1);
        faults.ackMismatchBlock = int(p.first);
        faults.ackMismatchAttempts = int(p.second);
    }
    if (parser.isSet(hangUpOpt))
        faults.hangUpBlock = int(parseNumber(parser.value(hangUpOpt), QStringLiteral("hangup-block"), 0x7FFFFFFF));
    if (parser.isSet(shortBlockOpt)) {
        // parsePair() always yields a second value, which overwrites the default in SimFaults, so
        // the 16 here, the one in the struct and the one in the help text have to agree.
        const auto p = parsePair(parser.value(shortBlockOpt), QStringLiteral("short-block"), 16);
        faults.shortPayloadBlock = int(p.first);
        faults.shortPayloadMissingBytes = int(p.second);
    }
    if (parser.isSet(statusOpt)) {
        // Three fields, so parsePair() does not fit. "0x6C:2:1" puts status 1 into the second ack
        // of every erase.
        const QStringList parts = parser.value(statusOpt).split(QLatin1Char(':'));
        if (parts.size() != 3)
            die(QStringLiteral("--ack-status: expected OP:A:S"));
        faults.statusOpcode = std::uint8_t(parseNumber(parts[0], QStringLiteral("ack-status"), 0xFF));
        faults.statusAck = int(parseNumber(parts[1], QStringLiteral("ack-status"), 2));
        faults.status = std::uint8_t(parseNumber(parts[2], QStringLiteral("ack-status"), 0xFF));
        if (faults.statusAck < 1)
            die(QStringLiteral("--ack-status: the ack number is 1 or 2"));
    }
    // Negative means no limit. 0 is a valid limit and ends the program after the first pass of the
    // loop below.
    long long seconds = -1;
    if (parser.isSet(secondsOpt))
        seconds = (long long)parseNumber(parser.value(secondsOpt), QStringLiteral("seconds"), 0x7FFFFFFF);

    sim::LinkPace pace;
    if (parser.isSet(rateOpt))
        pace.bytesPerSecond = parseNumber(parser.value(rateOpt), QStringLiteral("link-rate"), MAX_LINK_RATE);
    // Milliseconds to nanoseconds; adding 0.5 makes the truncating cast round to the nearest. 0.25
    // ms gives 250000, and the largest latency gives 60000000000, which needs the 64-bit type.
    if (parser.isSet(latencyOpt))
        pace.latencyNs = std::int64_t(parseMilliseconds(parser.value(latencyOpt), QStringLiteral("latency")) * 1e6 + 0.5);

    const int count = parser.isSet(loggersOpt) ? int(parseNumber(parser.value(loggersOpt), QStringLiteral("loggers"), MAX_LOGGERS)) : 1;
    if (count < 1)
        die(QStringLiteral("--loggers: at least 1"));
    // The range check below refuses a 0 typed by the user, so 0 can only mean that --faulty was
    // not given.
    int faulty = 0; // 0: all
    if (parser.isSet(faultyOpt)) {
        faulty = int(parseNumber(parser.value(faultyOpt), QStringLiteral("faulty"), MAX_LOGGERS));
        if (faulty < 1 || faulty > count)
            die(QStringLiteral("--faulty: a logger from 1 to %1").arg(count));
    }
    // Summed in 64 bits, because the IDs are later computed in 32 bits and would wrap round to 0.
    // ID 0xFFFFFFFF is fine for one logger and refused for two. The check comes after all sources
    // of the ID, the JSON file included.
    if (quint64(config.loggerId) + quint64(count - 1) > 0xFFFFFFFFull)
        die(QStringLiteral("--id: the IDs of %1 loggers do not fit in 32 bits").arg(count));

    std::vector<std::unique_ptr<sim::PtyServer>> servers;
    for (int i = 1; i <= count; ++i) {
        // Each logger gets a copy that differs in its ID only, so all of them hold the same
        // recording, block counts and clock setting.
        sim::SimConfig own = config;
        own.loggerId = config.loggerId + std::uint32_t(i - 1);
        auto server = std::make_unique<sim::PtyServer>(own);
        // With --faulty 2 and three loggers, only the second gets the faults, and the others keep
        // the defaults. Faults, pace and paths are all set before start() brings the server to
        // life.
        if (faulty == 0 || faulty == i)
            server->setFaults(faults);
        server->setLinkPace(pace);
        if (parser.isSet(linkOpt))
            server->setLinkPath(numberedPath(parser.value(linkOpt), i, count));
        if (parser.isSet(logOpt))
            server->setLogPath(numberedPath(parser.value(logOpt), i, count));
        if (!server->start())
            die(QStringLiteral("logger %1: %2").arg(QString::number(i), server->errorString()));
        servers.push_back(std::move(server));
    }

    // Printed only once every server has started, so a failed start leaves stdout empty instead of
    // with a partial list. Line i belongs to logger i.
    for (const auto &server : servers)
        std::printf("%s\n", server->devicePath().toLocal8Bit().constData());
    // stdout is fully buffered when it is a pipe; without the flush, a script reading the paths
    // would wait for them until the program ends.
    std::fflush(stdout);
    for (int i = 0; i < count; ++i) {
        const QString link = parser.isSet(linkOpt) ? numberedPath(parser.value(linkOpt), i + 1, count) : QString();
        // Details for people go to stderr, which keeps stdout to bare device paths. The byte
        // arrays behind the constData() pointers are temporaries that live until the end of this
        // call, so the pointers must not be stored beforehand.
        std::fprintf(stderr, "tolmir-sim: logger %u on %s%s\n", unsigned(config.loggerId + std::uint32_t(i)),
                     servers[std::size_t(i)]->devicePath().toLocal8Bit().constData(),
                     link.isEmpty() ? "" : (" (link " + link.toLocal8Bit() + ")").constData());
    }

    // Taken after all servers are up, so start-up time does not count towards --seconds. The
    // monotonic clock keeps the limit independent of changes to the system time.
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    // Every pass looks at all loggers again, so this makes each hang-up count and be reported
    // once; otherwise one dead line could bring `hungUp` to `count` while others still serve.
    std::vector<bool> reported(std::size_t(count), false);
    int hungUp = 0;
    while (hungUp < count) {
        const timespec wait{0, SIGNAL_WAIT_MS * 1000000L};
        // Serves as both the sleep and the signal check. A timeout returns -1, which matches
        // neither signal, and the loop goes on to the servers.
        const int sig = sigtimedwait(&stopSignals, nullptr, &wait);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        for (int i = 0; i < count; ++i) {
            sim::PtyServer &server = *servers[std::size_t(i)];
            // Asked before isRunning(), so that a logger whose line has hung up counts as an
            // expected end even if its server no longer runs. Only a server that stopped without a
            // hang-up is an error.
            if (server.hungUp()) {
                if (!reported[std::size_t(i)]) {
                    reported[std::size_t(i)] = true;
                    ++hungUp;
                    if (count == 1)
                        std::fprintf(stderr, "tolmir-sim: line hung up\n");
                    else
                        std::fprintf(stderr, "tolmir-sim: logger %u (%d of %d): line hung up\n",
                                     unsigned(config.loggerId + std::uint32_t(i)), i + 1, count);
                }
            } else if (!server.isRunning()) {
                std::fprintf(stderr, "tolmir-sim: logger %d: server stopped\n", i + 1);
                // One failed server ends the whole run: the others are stopped too, even if they
                // are still serving.
                for (const auto &s : servers)
                    s->stop();
                return 1;
            }
        }
        if (seconds >= 0) {
            timespec nowTs{};
            clock_gettime(CLOCK_MONOTONIC, &nowTs);
            if (nowTs.tv_sec - started.tv_sec >= seconds)
                break;
        }
    }
    // A signal, the time limit and the last hang-up all end here, so stop() is also called on
    // servers whose line has already hung up.
    for (const auto &server : servers)
        server->stop();
    return 0;
}
