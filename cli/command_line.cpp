#include "command_line.h"

#include "protocol/memory_map.h"
#include "protocol/port_list.h"

#include <QCommandLineParser>
#include <QDir>

namespace cli {
namespace {

// An option of one or more commands. `values` is the list an option with a
// value list accepts, in the order of the window's combo box items.
struct OptionEntry {
    const char *name;
    const char *valueName; // nullptr: a switch
    const char *help;
    QStringList values;
};

const OptionEntry OPTIONS[] = {
    {"port", "PATH", "Serial port of a logger; give it more than once to work on several loggers at the same time. "
                     "\"all\": every serial port that answers as a logger.", {}},
    {"json", nullptr, "Print one JSON object (an array of them for several ports) instead of text.", {}},
    {"no-info-file", nullptr, "Do not write the info file.", {}},
    {"acc", "on|off", "Accelerometer on or off.", allowedValues(QStringLiteral("acc"))},
    {"acc-rate", "10|25|50", "Accelerometer sample rate in Hz.", allowedValues(QStringLiteral("acc-rate"))},
    {"acc-range", "2|4|8|16", "Accelerometer range in g.", allowedValues(QStringLiteral("acc-range"))},
    {"mag", "on|off", "Magnetometer on or off.", allowedValues(QStringLiteral("mag"))},
    {"mag-rate", "10|20|50", "Magnetometer sample rate in Hz.", allowedValues(QStringLiteral("mag-rate"))},
    {"mag-resolution", "half|full", "Magnetometer resolution.", allowedValues(QStringLiteral("mag-resolution"))},
    {"light", "on|off", "Light sensor on or off.", allowedValues(QStringLiteral("light"))},
    {"temp", "on|off", "Temperature sensor on or off.", allowedValues(QStringLiteral("temp"))},
    {"yes", nullptr, "Erase without asking; required for more than one port.", {}},
    {"from", "N", "First block to fetch, 1-based (default 1); one sensor only.", {}},
    {"dir", "DIR", "Folder of the dump files, new and continued (default: the desktop's Documents folder).", {}},
    {"resume", "FILE", "Continue the interrupted download in FILE (one port only).", {}},
    {"ports-like", "VID:PID[,...]", "With --port all (and under watch): only the USB serial devices of these "
                                    "vendor:product IDs, as tolmir ports lists them. Default: $TOLMIR_PORTS_LIKE.", {}},
    {"then", "STEP", "With --port all (and under watch), after a download whose every file is complete, still the "
                     "logger's and on the disk: erase (all recorded data), set-time or start (logging); give it more "
                     "than once for several, run in that order, each only when the one before succeeded.", {}},
    {"skip-port", "PATH", "With --port all (and under watch): leave this port alone; give it more than once "
                          "for several.", {}},
};

const OptionEntry *findOption(const QString &name)
{
    for (const OptionEntry &o : OPTIONS)
        if (name == QLatin1String(o.name))
            return &o;
    return nullptr;
}

struct CommandEntry {
    Command command;
    const char *name;
    const char *arguments; // synopsis after the command name
    const char *summary;
    const char *details;
    QStringList options;   // names from OPTIONS
};

const QStringList CONFIG_OPTIONS = {QStringLiteral("acc"), QStringLiteral("acc-rate"), QStringLiteral("acc-range"),
                                    QStringLiteral("mag"), QStringLiteral("mag-rate"),
                                    QStringLiteral("mag-resolution"), QStringLiteral("light"),
                                    QStringLiteral("temp")};

// The port options of every command that talks to a logger.
const QStringList PORT_OPTIONS = {QStringLiteral("port"), QStringLiteral("ports-like"), QStringLiteral("skip-port")};

const CommandEntry COMMANDS[] = {
    {Command::Ports, "ports", "", "List the serial ports.",
     "One port a line: its path, then its description, manufacturer, serial number and USB\n"
     "vendor:product, tab-separated; then the paths named in TOLMIR_EXTRA_PORTS.",
     {}},
    {Command::Info, "info", "--port PATH [--json]", "Read and show a logger's configuration.",
     "Reads the configuration once and prints every field, and per sensor whether it is on, its\n"
     "sample rate, range or resolution, written sectors, per cent free and days left.",
     PORT_OPTIONS + QStringList{QStringLiteral("json")}},
    {Command::SetTime, "set-time", "--port PATH [--no-info-file]", "Set the logger clock from this computer.",
     "Sets the clock and reads it back: done only when the logger's clock matches this computer's\n"
     "UTC clock to within seconds (otherwise \"clock NOT set: the logger reports T\", exit 1); then writes\n"
     "the info file into the desktop's Documents folder (unless --no-info-file); prints its path.",
     PORT_OPTIONS + QStringList{QStringLiteral("no-info-file")}},
    {Command::Config, "config", "--port PATH [SETTING...]", "Change the user parameters.",
     "Reads the configuration, changes only the settings named, writes the user parameters, reads\n"
     "them back and prints the effective settings. Without a setting it only prints them.\n"
     "Exit status 0 only if the logger then holds what was asked.",
     PORT_OPTIONS + CONFIG_OPTIONS},
    {Command::Start, "start", "--port PATH", "Activate logging.",
     "Nothing is sent when the logger is already active.", PORT_OPTIONS},
    {Command::Stop, "stop", "--port PATH", "Deactivate logging.",
     "Nothing is sent when the logger is already in standby.", PORT_OPTIONS},
    {Command::Erase, "erase", "acc|mag|light|temp|all --port PATH [--yes]", "Erase recorded data.",
     "Says what the erase would destroy (each sensor's blocks, and whether the newest file of it in\n"
     "the Documents folder holds them all), erases the data of one sensor or of all, then reads the\n"
     "block counts back, asking again for a while when a slow flash is still erasing: erased only\n"
     "when they read 0; when the logger cannot be read back: \"unknown: plug it in again\". Without\n"
     "--yes it asks on the terminal, and refuses when standard input is not a terminal.",
     PORT_OPTIONS + QStringList{QStringLiteral("yes")}},
    {Command::Download, "download", "SENSOR[,SENSOR...]|all --port PATH [--from N] [--dir DIR] [--resume FILE]",
     "Download sensors' recorded blocks into dump files.",
     "SENSOR is acc, mag, pressure, light or temp; a comma list takes those one after the other,\n"
     "all takes every sensor. A sensor without blocks is skipped and gets no file. Every block is\n"
     "CRC-checked and tried up to three times. Prints each file's path; for several sensors a\n"
     "closing line with the files, their blocks and the outcome follows.\n"
     "The folder's newest file of the logger and sensor is continued when it holds fewer blocks\n"
     "than the logger, left alone when it holds all of them, and replaced by a new file when its\n"
     "last block is no longer the logger's (erased or recorded anew since). No file is ever\n"
     "overwritten. Ctrl-C stops at the next block boundary and prints the command that continues.\n"
     "--resume FILE continues from block N + the whole blocks in FILE (N is --from, default 1),\n"
     "after cutting a partial block at its end; the file must be this logger's and sensor's, and\n"
     "its last block must still be the logger's.\n"
     "With --port all and under watch the logger's info file (its clock, battery, firmware and\n"
     "settings at retrieval) is written beside the dumps, unless --no-info-file.",
     PORT_OPTIONS + QStringList{QStringLiteral("from"), QStringLiteral("dir"), QStringLiteral("resume"),
                                QStringLiteral("then"), QStringLiteral("no-info-file")}},
    {Command::Verify, "verify", "FILE...", "Check dump files.",
     "For each file: header kind, logger ID, sensor, whole blocks and trailing bytes, then \"ok\" or\n"
     "what is wrong. Reads no port.",
     {}},
};

const CommandEntry *findCommand(const QString &name)
{
    for (const CommandEntry &c : COMMANDS)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

const QString HELP_HINT = QStringLiteral(" (see tolmir --help)");

QString commandHint(const CommandEntry &c)
{
    return QStringLiteral(" (see tolmir %1 --help)").arg(QLatin1String(c.name));
}

const char WATCH[] = "watch";
const char WATCH_SUMMARY[] = "Wait for loggers and run a command on each one plugged in.";

QString watchHelp()
{
    return QStringLiteral(
               "Usage: tolmir watch [--log FILE] COMMAND [OPTIONS]\n"
               "%1\n"
               "The station: about once a second it looks at the USB serial ports (as --port all;\n"
               "--ports-like and --skip-port choose among them) and the paths in TOLMIR_EXTRA_PORTS.\n"
               "Each port that appears and answers as a logger gets COMMAND on a thread of its own,\n"
               "the others going on; when its work ends, its line says \"done, safe to unplug\" or what\n"
               "failed, and the station goes on waiting. A port held by another program or refused is\n"
               "said once and tried again every few seconds; one where no logger answers is asked\n"
               "again every few seconds. A port whose logger finished is asked every 10 s and left\n"
               "alone while the same logger answers: another logger there (a cradle) is a new one.\n"
               "A download cut off by pulling the logger out keeps its whole blocks; when the same\n"
               "logger is plugged in again, on any port, its download continues that file (a download\n"
               "continues what its folder holds of the logger).\n"
               "Ctrl-C stops the downloads at the next block boundary, sends nothing more to any\n"
               "logger, waits for the files to be closed and ends the station; a second Ctrl-C quits\n"
               "at once.\n"
               "COMMAND is any command that talks to a logger, with its options but without --port,\n"
               "e.g. tolmir watch download all --dir ~/loggers; erase needs --yes.\n"
               "\nOptions:\n"
               "  %2  Append the CSV record, one line per logger visit: time, port,\n"
               "  %3  logger ID, firmware, clock, each sensor's file and blocks, steps, outcome.\n"
               "  %4  Show this help.\n\n"
               "Exit status: the highest status of the last run of each logger seen (0 when each one\n"
               "ended well, or none was plugged in); a download stopped by Ctrl-C counts as 2, a\n"
               "record line that could not be written makes it 3.\n")
        .arg(QLatin1String(WATCH_SUMMARY))
        .arg(QStringLiteral("--log FILE"), -26)
        .arg(QString(), -26)
        .arg(QStringLiteral("-h, --help"), -26);
}

QString overallHelp()
{
    QString text = QStringLiteral("Usage: tolmir COMMAND [OPTIONS]\n"
                                  "Service tool for the Tolmir Motion logger on a serial port.\n\nCommands:\n");
    for (const CommandEntry &c : COMMANDS)
        text += QStringLiteral("  %1%2\n").arg(QLatin1String(c.name), -10).arg(QLatin1String(c.summary));
    text += QStringLiteral("  %1%2\n").arg(QLatin1String(WATCH), -10).arg(QLatin1String(WATCH_SUMMARY));
    text += QStringLiteral(
        "\nEvery command that talks to a logger takes --port more than once and then works on all\n"
        "the loggers at the same time; each line is then prefixed with its port and logger ID and a\n"
        "summary table follows. --port all does the same on every USB serial port that answers as\n"
        "a logger (a port held by another program is reported and skipped); --ports-like VID:PID\n"
        "and --skip-port PORT choose among them.\n"
        "Results go to standard output, messages and progress to standard error.\n\n"
        "Options:\n"
        "  -h, --help     Show this help; tolmir COMMAND --help shows a command's.\n"
        "  --version      Show the version.\n\n");
    text += exitStatusText();
    return text;
}

QString commandHelp(const CommandEntry &c)
{
    QString text = QStringLiteral("Usage: tolmir %1 %2\n%3\n%4\n")
                       .arg(QLatin1String(c.name), QLatin1String(c.arguments), QLatin1String(c.summary),
                            QLatin1String(c.details));
    text += QStringLiteral("\nOptions:\n");
    for (const QString &name : c.options) {
        const OptionEntry *o = findOption(name);
        QString left = QStringLiteral("--") + name;
        if (o->valueName)
            left += QLatin1Char(' ') + QLatin1String(o->valueName);
        text += QStringLiteral("  %1  %2\n").arg(left, -26).arg(QLatin1String(o->help));
    }
    text += QStringLiteral("  %1  %2\n\n").arg(QStringLiteral("-h, --help"), -26).arg(QStringLiteral("Show this help."));
    text += exitStatusText();
    return text;
}

ParseResult error(const QString &text)
{
    ParseResult r;
    r.kind = ParseResult::Error;
    r.text = text;
    return r;
}

// A value from the option's list as its combo index; nothing when not in it.
std::optional<int> listIndex(const OptionEntry &o, const QString &value)
{
    const int i = o.values.indexOf(value);
    return i < 0 ? std::nullopt : std::optional<int>(i);
}

bool takesPort(Command c) { return c != Command::Ports && c != Command::Verify; }

ParseResult parseCommand(const CommandEntry *command, const QStringList &arguments, bool underWatch);
ParseResult parseWatch(const QStringList &arguments);

} // namespace

QString exitStatusText()
{
    return QStringLiteral("Exit status:\n"
                          "  0  success (for several ports: every logger succeeded)\n"
                          "  1  the logger or the link failed (no or short reply, checksum or attempts\n"
                          "     exhausted, refused by the logger, link lost, port cannot be opened)\n"
                          "  2  a bad command line, a question answered no, or a download stopped by the user\n"
                          "  3  a file could not be created, written, read or verified\n"
                          "For several ports, the highest status of any logger.\n");
}

ParseResult parseCommandLine(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return error(QStringLiteral("no command given") + HELP_HINT);
    const QString first = arguments.first();
    if (first == QLatin1String("-h") || first == QLatin1String("--help") || first == QLatin1String("help")) {
        ParseResult r;
        r.kind = ParseResult::Help;
        r.text = overallHelp();
        return r;
    }
    if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
        ParseResult r;
        r.kind = ParseResult::Version;
        return r;
    }
    if (first == QLatin1String(WATCH))
        return parseWatch(arguments.mid(1));
    const CommandEntry *command = findCommand(first);
    if (!command) {
        if (first.startsWith(QLatin1Char('-')))
            return error(QStringLiteral("the command comes first, before any option (\"%1\")").arg(first) + HELP_HINT);
        return error(QStringLiteral("unknown command \"%1\"").arg(first) + HELP_HINT);
    }
    return parseCommand(command, arguments, false);
}

namespace {

// `arguments` begin with the command's name. Under `watch` the station finds
// the ports, so --port is refused.
ParseResult parseCommand(const CommandEntry *command, const QStringList &arguments, bool underWatch)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOption(help);
    for (const QString &name : command->options) {
        const OptionEntry *o = findOption(name);
        parser.addOption(o->valueName ? QCommandLineOption(name, QString(), QLatin1String(o->valueName))
                                      : QCommandLineOption(name));
    }
    // The parser expects a program name in front.
    if (!parser.parse(QStringList{QStringLiteral("tolmir")} + arguments.mid(1)))
        return error(parser.errorText() + commandHint(*command));
    if (parser.isSet(help)) {
        ParseResult r;
        r.kind = ParseResult::Help;
        r.text = commandHelp(*command);
        return r;
    }

    Invocation inv;
    inv.command = command->command;
    QStringList positional = parser.positionalArguments();

    if (takesPort(inv.command)) {
        const QStringList given = parser.values(QStringLiteral("port"));
        if (underWatch) {
            if (!given.isEmpty())
                return error(QStringLiteral("watch finds the loggers itself: give %1 no --port")
                                 .arg(QLatin1String(command->name))
                             + HELP_HINT);
            inv.allPorts = true;
            inv.watch = true;
        } else if (given.contains(QLatin1String(ALL_PORTS))) {
            if (given.size() > 1)
                return error(QStringLiteral("--port all takes every logger found; give no other --port")
                             + commandHint(*command));
            inv.allPorts = true;
        }
        for (const QString &port : inv.allPorts ? QStringList() : given) {
            if (port.isEmpty())
                return error(QStringLiteral("--port: empty path") + commandHint(*command));
            if (inv.ports.contains(port))
                return error(QStringLiteral("--port %1 is given twice").arg(port) + commandHint(*command));
            inv.ports << port;
        }
        if (inv.ports.isEmpty() && !inv.allPorts)
            return error(QStringLiteral("%1 needs --port PATH").arg(QLatin1String(command->name)) + commandHint(*command));
        const bool likeGiven = parser.isSet(QStringLiteral("ports-like"));
        const QStringList skip = parser.values(QStringLiteral("skip-port"));
        if (!inv.allPorts && (likeGiven || !skip.isEmpty()))
            return error(QStringLiteral("--%1 chooses among the ports of --port all or watch; give it with one of them")
                             .arg(likeGiven ? QStringLiteral("ports-like") : QStringLiteral("skip-port"))
                         + commandHint(*command));
        for (const QString &port : skip)
            if (port.isEmpty())
                return error(QStringLiteral("--skip-port: empty path") + commandHint(*command));
        inv.portChoice.skip = skip;
        // The environment's list serves a station set up once; the option overrides it.
        const QString envLike = qEnvironmentVariable("TOLMIR_PORTS_LIKE").trimmed();
        if (inv.allPorts && (likeGiven || !envLike.isEmpty())) {
            const QStringList likes = parser.values(QStringLiteral("ports-like"));
            if (likes.size() > 1)
                return error(QStringLiteral("--ports-like is given more than once; give one comma list")
                             + commandHint(*command));
            QString why;
            if (!parseUsbIdList(likeGiven ? likes.first() : envLike, &inv.portChoice.usbIds, &why))
                return error(QStringLiteral("%1: %2")
                                 .arg(likeGiven ? QStringLiteral("--ports-like") : QStringLiteral("TOLMIR_PORTS_LIKE"), why)
                             + commandHint(*command));
        }
    }

    // Options with a value list: only a word of the list, the full list in the refusal.
    for (const QString &name : command->options) {
        const OptionEntry *o = findOption(name);
        if (o->values.isEmpty() || !parser.isSet(name))
            continue;
        const QStringList given = parser.values(name);
        if (given.size() > 1)
            return error(QStringLiteral("--%1 is given more than once").arg(name) + commandHint(*command));
        if (!listIndex(*o, given.first()))
            return error(QStringLiteral("--%1: \"%2\" is not one of %3")
                             .arg(name, given.first(), o->values.join(QStringLiteral(", ")))
                         + commandHint(*command));
    }

    switch (inv.command) {
    case Command::Ports:
        break;
    case Command::Info:
        inv.json = parser.isSet(QStringLiteral("json"));
        break;
    case Command::SetTime:
        inv.noInfoFile = parser.isSet(QStringLiteral("no-info-file"));
        break;
    case Command::Config: {
        const auto take = [&](const char *name, std::optional<int> &field) {
            if (parser.isSet(QLatin1String(name)))
                field = listIndex(*findOption(QLatin1String(name)), parser.value(QLatin1String(name)));
        };
        ConfigChanges &c = inv.changes;
        take("acc", c.acc);
        take("acc-rate", c.accRate);
        take("acc-range", c.accRange);
        take("mag", c.mag);
        take("mag-rate", c.magRate);
        take("mag-resolution", c.magResolution);
        take("light", c.light);
        take("temp", c.temp);
        break;
    }
    case Command::Start:
    case Command::Stop:
        break;
    case Command::Erase: {
        inv.yes = parser.isSet(QStringLiteral("yes"));
        const QStringList targets = {QStringLiteral("acc"), QStringLiteral("mag"), QStringLiteral("light"),
                                     QStringLiteral("temp"), QStringLiteral("all")};
        if (positional.isEmpty())
            return error(QStringLiteral("erase needs what to erase: %1").arg(targets.join(QLatin1Char('|')))
                         + commandHint(*command));
        inv.target = positional.takeFirst();
        if (!targets.contains(inv.target))
            return error(QStringLiteral("cannot erase \"%1\": not one of %2")
                             .arg(inv.target, targets.join(QStringLiteral(", ")))
                         + commandHint(*command));
        if (inv.ports.size() > 1 && !inv.yes)
            return error(QStringLiteral("erasing %1 loggers needs --yes").arg(inv.ports.size()) + commandHint(*command));
        if (inv.allPorts && !inv.yes)
            return error((inv.watch ? QStringLiteral("erasing each logger plugged in needs --yes")
                                    : QStringLiteral("erasing every logger found needs --yes"))
                         + commandHint(*command));
        break;
    }
    case Command::Download: {
        QStringList sensors;
        for (int s = 1; s <= SENSOR_COUNT; ++s)
            sensors << QLatin1String(sensorRegion(s)->name);
        if (positional.isEmpty())
            return error(QStringLiteral("download needs a sensor, a comma list of them or all: %1|all")
                             .arg(sensors.join(QLatin1Char('|')))
                         + commandHint(*command));
        inv.target = positional.takeFirst();
        if (inv.target == QLatin1String("all")) {
            inv.sensors = sensors;
        } else {
            for (const QString &name : inv.target.split(QLatin1Char(','))) {
                if (!sensorRegionByName(name))
                    return error(QStringLiteral("unknown sensor \"%1\": not one of %2, or all")
                                     .arg(name, sensors.join(QStringLiteral(", ")))
                                 + commandHint(*command));
                if (inv.sensors.contains(name))
                    return error(QStringLiteral("sensor %1 is named twice").arg(name) + commandHint(*command));
                inv.sensors << name;
            }
        }
        if (inv.sensors.size() > 1 && parser.isSet(QStringLiteral("from")))
            return error(QStringLiteral("--from is a block of one sensor; give one sensor with it") + commandHint(*command));
        if (inv.sensors.size() > 1 && parser.isSet(QStringLiteral("resume")))
            return error(QStringLiteral("--resume continues one sensor's file; give one sensor with it")
                         + commandHint(*command));
        if (parser.isSet(QStringLiteral("from"))) {
            bool ok = false;
            const QString text = parser.value(QStringLiteral("from"));
            const int from = text.toInt(&ok);
            if (!ok || from < 1)
                return error(QStringLiteral("--from: \"%1\" is not a block number (1 or more)").arg(text)
                             + commandHint(*command));
            inv.from = from;
        }
        // Paths are shown back as the platform writes them ('\' on Windows,
        // whichever the user typed), so that one file reads the same in
        // every line and record.
        inv.dir = QDir::toNativeSeparators(parser.value(QStringLiteral("dir")));
        inv.resume = QDir::toNativeSeparators(parser.value(QStringLiteral("resume")));
        if (parser.isSet(QStringLiteral("dir")) && inv.dir.isEmpty())
            return error(QStringLiteral("--dir: empty folder name") + commandHint(*command));
        if (parser.isSet(QStringLiteral("resume")) && inv.resume.isEmpty())
            return error(QStringLiteral("--resume: empty file name") + commandHint(*command));
        if (!inv.resume.isEmpty() && !inv.dir.isEmpty())
            return error(QStringLiteral("--resume continues its own file; --dir does not go with it")
                         + commandHint(*command));
        if (!inv.resume.isEmpty() && inv.watch)
            return error(QStringLiteral("--resume continues one logger's file; watch continues the interrupted "
                                        "downloads of the loggers plugged in again by itself")
                         + commandHint(*command));
        if (!inv.resume.isEmpty() && (inv.ports.size() > 1 || inv.allPorts))
            return error(QStringLiteral("--resume continues one logger's file; give one --port") + commandHint(*command));
        inv.noInfoFile = parser.isSet(QStringLiteral("no-info-file"));
        if (inv.noInfoFile && !inv.allPorts)
            return error(QStringLiteral("--no-info-file: only --port all and watch write an info file with a download")
                         + commandHint(*command));
        for (const QString &step : parser.values(QStringLiteral("then"))) {
            if (!inv.allPorts)
                return error(QStringLiteral("--then readies the loggers of --port all or watch; give it with one of them")
                             + commandHint(*command));
            if (step == QLatin1String("erase"))
                inv.then.erase = true;
            else if (step == QLatin1String("set-time"))
                inv.then.setClock = true;
            else if (step == QLatin1String("start"))
                inv.then.startLogging = true;
            else
                return error(QStringLiteral("--then: \"%1\" is not one of erase, set-time, start").arg(step)
                             + commandHint(*command));
        }
        break;
    }
    case Command::Verify:
        for (const QString &file : positional)
            inv.files << QDir::toNativeSeparators(file);
        positional.clear();
        if (inv.files.isEmpty())
            return error(QStringLiteral("verify needs at least one FILE") + commandHint(*command));
        break;
    }
    if (!positional.isEmpty())
        return error(QStringLiteral("unexpected argument \"%1\"").arg(positional.first()) + commandHint(*command));

    ParseResult r;
    r.kind = ParseResult::Run;
    r.invocation = inv;
    return r;
}

// `tolmir watch [--log FILE] COMMAND [OPTIONS]`; --log may also come among
// the command's options.
ParseResult parseWatch(const QStringList &arguments)
{
    const QString hint = QStringLiteral(" (see tolmir watch --help)");
    QStringList rest;
    QString log;
    bool logGiven = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (rest.isEmpty() && (a == QLatin1String("-h") || a == QLatin1String("--help"))) {
            ParseResult r;
            r.kind = ParseResult::Help;
            r.text = watchHelp();
            return r;
        }
        QString value;
        if (a == QLatin1String("--log")) {
            if (i + 1 >= arguments.size())
                return error(QStringLiteral("--log needs a FILE") + hint);
            value = arguments[++i];
        } else if (a.startsWith(QLatin1String("--log="))) {
            value = a.mid(6);
        } else {
            rest << a;
            continue;
        }
        if (logGiven)
            return error(QStringLiteral("--log is given more than once") + hint);
        if (value.isEmpty())
            return error(QStringLiteral("--log: empty file name") + hint);
        logGiven = true;
        log = value;
    }
    if (rest.isEmpty())
        return error(QStringLiteral("watch needs a command to run on each logger plugged in") + hint);
    const CommandEntry *command = findCommand(rest.first());
    if (!command) {
        if (rest.first().startsWith(QLatin1Char('-')))
            return error(QStringLiteral("watch: the command comes before its options (\"%1\")").arg(rest.first()) + hint);
        return error(QStringLiteral("watch: unknown command \"%1\"").arg(rest.first()) + hint);
    }
    if (!takesPort(command->command))
        return error(QStringLiteral("watch runs a command that talks to a logger, not \"%1\"")
                         .arg(QLatin1String(command->name))
                     + hint);
    ParseResult r = parseCommand(command, rest, true);
    r.invocation.log = QDir::toNativeSeparators(log);
    return r;
}

} // namespace

} // namespace cli
