#include "command_line.h"

#include "protocol/memory_map.h"
#include "protocol/port_list.h"

#include <QCommandLineParser>
#include <QDir>

namespace cli {

using namespace station;
namespace {

// An option of one or more commands. `values` is the list an option with a
// value list accepts, in the order of the window's combo box items.
struct OptionEntry {
    const char *name;
    const char *valueName; // nullptr: a switch
    QString help;
    // Empty for switches and for options with free text. parseCommand skips its list check for
    // those, and with it the refusal of a repeated option, which is what lets --port, --skip-port
    // and --then be given several times.
    QStringList values;
};

// --then's help: the steps the command line offers, from the table of steps.
QString thenHelp()
{
    QStringList steps;
    for (int i = 0; i < stepRowCount(); ++i)
        if (stepRows()[i].askable && stepRows()[i].help)
            steps << QString::fromUtf8(stepRows()[i].help);
    const QString last = steps.isEmpty() ? QString() : steps.takeLast();
    return QStringLiteral("With --port all (and under watch), after a download whose every file is complete, still the "
                          "logger's and on the disk: %1; give it more than once for several, run in that order, each "
                          "only when the one before succeeded.")
        .arg(steps.isEmpty() ? last : steps.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last);
}

const OptionEntry OPTIONS[] = {
    {"port", "PATH", "Serial port of a logger; give it more than once to work on several loggers at the same time. "
                     "\"all\": every serial port that answers as a logger.",
     {}},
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
                                    "vendor:product IDs, as tolmir ports lists them. Default: $TOLMIR_PORTS_LIKE.",
     {}},
    {"then", "STEP", thenHelp(), {}},
    {"skip-port", "PATH", "With --port all (and under watch): leave this port alone; give it more than once "
                          "for several.",
     {}},
    {"study", "FILE", "The study file to check each logger against (a download by --port all or watch: before any "
                      "step, and its settings with --then configure; its files go into a folder named for the "
                      "study).",
     {}},
    {"save-study", "FILE", "Save the settings the logger holds as a new study file FILE (with --name, --days, "
                           "--min-battery); no setting is changed.",
     {}},
    {"name", "NAME", "The study's name: 1 to 64 letters, digits, spaces, '-', '_' or '.'.", {}},
    {"days", "N", "The planned days of recording.", {}},
    {"min-battery", "VOLTS", "The lowest battery voltage a logger may go out with, e.g. 3.70.", {}},
    {"firmware", "V[,V...]", "The firmware versions allowed, as tolmir info shows them (default: any).", {}},
    {"clock-tolerance", "SECONDS", "How far a logger's clock may be from the PC's once set (default 2).", {}},
    {"roster", "FILE", "The study's roster (CSV: a header row, then logger ID, label, ...); a logger not on it "
                       "fails.",
     {}},
    {"record", "FILE", "The station's record to make the sheet from.", {}},
    {"pdf", "FILE", "Write the sheet as a printable page (PDF) into FILE.", {}},
    {"csv", "FILE", "Write the sheet as CSV into FILE.", {}},
    {"after-erase", nullptr, "Check the memory as an erase would leave it (empty), not as it is.", {}},
    {"store", "s3://BUCKET/PREFIX", "The S3 bucket, and the prefix in it, that the folder's files go to, each "
                                    "under its path in the folder. Keys from AWS_ACCESS_KEY_ID and "
                                    "AWS_SECRET_ACCESS_KEY, else AWS_PROFILE's in ~/.aws/credentials.",
     {}},
    {"store-endpoint", "URL", "The store's endpoint (Ceph, MinIO, another provider), e.g. "
                              "https://s3.example.org; plain HTTP only when it says http://. Default: the "
                              "cloud's own for the region.",
     {}},
    {"store-region", "REGION", "The bucket's region (default us-east-1).", {}},
};

static_assert(study::DEFAULT_CLOCK_TOLERANCE_S == 2, "the help of --clock-tolerance says its default");

// A linear search by exact name. The pointer leads into the constant table and so stays valid
// while the program runs. The callers use the result without a null check, which holds as long as
// every name in a command's option list has an entry in OPTIONS; a name added to a command needs
// its entry here too.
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
    QStringList options; // names from OPTIONS
};

// These lists have to stand above COMMANDS: objects at namespace scope in one file are initialized
// from top to bottom, and the rows below copy and join the lists while they are being built.
// Placed after the table, they would be read before their construction.
const QStringList CONFIG_OPTIONS = {QStringLiteral("acc"), QStringLiteral("acc-rate"), QStringLiteral("acc-range"),
                                    QStringLiteral("mag"), QStringLiteral("mag-rate"),
                                    QStringLiteral("mag-resolution"), QStringLiteral("light"),
                                    QStringLiteral("temp")};

// What a study says besides its settings.
const QStringList STUDY_OPTIONS = {QStringLiteral("name"), QStringLiteral("days"), QStringLiteral("min-battery"),
                                   QStringLiteral("firmware"), QStringLiteral("clock-tolerance")};

// The store commands' options.
const QStringList STORE_OPTIONS = {QStringLiteral("dir"), QStringLiteral("store"), QStringLiteral("store-endpoint"),
                                   QStringLiteral("store-region")};

// The port options of every command that talks to a logger.
const QStringList PORT_OPTIONS = {QStringLiteral("port"), QStringLiteral("ports-like"), QStringLiteral("skip-port")};

const CommandEntry COMMANDS[] = {
    {Command::Ports, "ports", "", "List the serial ports.", "One port a line: its path, then its description, manufacturer, serial number and USB\n"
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
     "Exit status 0 only if the logger then holds what was asked.\n"
     "With --save-study FILE --name NAME --days N --min-battery VOLTS it changes nothing and saves\n"
     "the settings the logger holds as a new study file (see tolmir study new --help).",
     PORT_OPTIONS + CONFIG_OPTIONS + QStringList{QStringLiteral("save-study")} + STUDY_OPTIONS},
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
     "settings at retrieval) is written beside the dumps, unless --no-info-file.\n"
     "With --study FILE (--port all, watch) each logger is checked against the study before any\n"
     "step (battery, firmware, memory; with --roster FILE, that it is on the roster): one that fails\n"
     "is downloaded and left as it was, NOT ready (exit 1). --then configure writes the study's\n"
     "settings and reads them back; the clock set is held to the study's tolerance. The files go\n"
     "into a folder named for the study inside --dir.",
     PORT_OPTIONS + QStringList{QStringLiteral("from"), QStringLiteral("dir"), QStringLiteral("resume"), QStringLiteral("then"), QStringLiteral("no-info-file"), QStringLiteral("study"), QStringLiteral("roster"), QStringLiteral("store"), QStringLiteral("store-endpoint"), QStringLiteral("store-region")}},
    {Command::Verify, "verify", "FILE...", "Check dump files.", "For each file: header kind, logger ID, sensor, whole blocks and trailing bytes, then \"ok\" or\n"
                                                                "what is wrong. Reads no port.",
     {}},
    {Command::Sheet, "sheet", "--record FILE [--pdf FILE] [--csv FILE]", "Make the deployment sheet from a record.", "One line per logger, its latest visit: its ID, label, ready or NOT ready and why, battery,\n"
                                                                                                                     "when its clock was set, its files. A record that holds several sessions (a session's visits\n"
                                                                                                                     "count from 1 again) gives the sheet of the last one. Without --pdf and --csv the sheet's CSV\n"
                                                                                                                     "goes to standard output. The station writes the same CSV beside its record as RECORD-sheet.csv.",
     {QStringLiteral("record"), QStringLiteral("pdf"), QStringLiteral("csv")}},
    {Command::StudyNew, "study new",
     "FILE --name NAME --days N --min-battery VOLTS [--firmware V[,V...]] [--clock-tolerance SECONDS] [SETTING...]",
     "Make a study file.",
     "Writes a new study file (never over an existing one): how loggers go out for a study. The\n"
     "settings are those of tolmir config; a sensor not named is off, one switched on needs its\n"
     "rate and range (acc) or rate and resolution (mag). Refused when not even an empty memory\n"
     "lasts the planned days at these settings. Reads no port.",
     CONFIG_OPTIONS + STUDY_OPTIONS},
    {Command::StudyShow, "study show", "FILE", "Show a study file.", "Checks the study file and prints it, with the days its settings fill an empty memory.\n"
                                                                     "Reads no port.",
     {}},
    {Command::StudyCheck, "study check", "--port PATH|all --study FILE [--roster FILE] [--after-erase]",
     "Check loggers against a study.",
     "Reads each logger's configuration and checks it against the study: its battery against the\n"
     "study's lowest voltage, its firmware against those allowed, and the days its memory lasts at\n"
     "the study's settings (free as it is, or empty with --after-erase) against the planned days.\n"
     "With --roster, the logger must be on it; its label is told.\n"
     "One line per check that fails, with what to do. Changes nothing on the logger.\n"
     "Exit status 1 when a logger fails a check.",
     PORT_OPTIONS + QStringList{QStringLiteral("study"), QStringLiteral("roster"), QStringLiteral("after-erase")}},
    {Command::StoreStatus, "store status", "--dir DIR --store s3://BUCKET/PREFIX [--store-endpoint URL] [--store-region R]",
     "List what waits for the store.",
     "One line per object that waits to be uploaded from the folder: its key, its bytes and its\n"
     "file, then the count and the bytes in all. Completed dumps (those with a checksum file)\n"
     "that are neither waiting nor confirmed are queued first. Asks the store nothing.",
     STORE_OPTIONS},
    {Command::StorePush, "store push", "--dir DIR --store s3://BUCKET/PREFIX [--store-endpoint URL] [--store-region R]",
     "Upload what waits for the store, then end.",
     "Uploads each object that waits (as store status lists them), each confirmed by the store\n"
     "(length, MD5 and SHA-256) before it leaves the queue; an object the store already holds is not\n"
     "sent again, and one with other bytes under its key is never overwritten: these go under\n"
     "KEY.conflict-<16 hex of their SHA-256>. One line per object on standard output, one line per\n"
     "failure on standard error. Exit status 4 when the store cannot be reached or refuses the\n"
     "credentials or has no such bucket (then said once), 3 when a file could not be uploaded.",
     STORE_OPTIONS},
};

// The match is exact and case-sensitive, with no abbreviations. Unlike with findOption, null is an
// ordinary result here, since the name comes from the user, and both callers turn it into an error
// message. `watch` is not found either, so "tolmir watch watch" is refused as an unknown command.
const CommandEntry *findCommand(const QString &name)
{
    for (const CommandEntry &c : COMMANDS)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// Appended directly to a message, hence the space at the front. It serves errors that belong to no
// single command's help; commandHint() serves the others.
const QString HELP_HINT = QStringLiteral(" (see tolmir --help)");

const char STUDY[] = "study";
const char STUDY_SUMMARY[] = "Make, show and check study files (tolmir study --help).";
const char STORE[] = "store";
const char STORE_SUMMARY[] = "Upload the folder's files to an S3 store (tolmir store --help).";

bool isStudyCommand(const CommandEntry &c) { return QLatin1String(c.name).startsWith(QLatin1String("study ")); }
bool isStoreCommand(const CommandEntry &c) { return QLatin1String(c.name).startsWith(QLatin1String("store ")); }

QString storeHelp()
{
    QString text = QStringLiteral("Usage: tolmir store status|push --dir DIR --store s3://BUCKET/PREFIX ...\n"
                                  "The folder keeps what it still has to upload to an S3-compatible object store,\n"
                                  "so that nothing is lost while the store cannot be reached.\n\nCommands:\n");
    for (const CommandEntry &c : COMMANDS)
        if (isStoreCommand(c))
            text += QStringLiteral("  %1%2\n").arg(QLatin1String(c.name), -14).arg(QLatin1String(c.summary));
    text += QStringLiteral("\ntolmir store COMMAND --help shows a command's options.\n");
    return text;
}

QString studyHelp()
{
    QString text = QStringLiteral("Usage: tolmir study new|show|check ...\n"
                                  "A study file says how loggers go out for a study: its name, the settings every\n"
                                  "logger gets, the planned days, the lowest battery, the firmware allowed and the\n"
                                  "clock tolerance.\n\nCommands:\n");
    for (const CommandEntry &c : COMMANDS)
        if (isStudyCommand(c))
            text += QStringLiteral("  %1%2\n").arg(QLatin1String(c.name), -14).arg(QLatin1String(c.summary));
    text += QStringLiteral("\ntolmir study COMMAND --help shows a command's options.\n");
    return text;
}

QString commandHint(const CommandEntry &c)
{
    return QStringLiteral(" (see tolmir %1 --help)").arg(QLatin1String(c.name));
}

// Kept as constants because the word is needed twice, for the dispatch in parseCommandLine and for
// the line added to the overall help, and the summary is shared by both help texts.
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
               "  %3  logger ID, firmware, clock, each sensor's file and blocks, steps, outcome\n"
               "  %3  (with a study: its name, label, settings, clock set, memory days, failed\n"
               "  %3  check); and beside it the deployment sheet, FILE-sheet.csv.\n"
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
        if (!isStudyCommand(c) && !isStoreCommand(c))
            text += QStringLiteral("  %1%2\n").arg(QLatin1String(c.name), -10).arg(QLatin1String(c.summary));
    text += QStringLiteral("  %1%2\n").arg(QLatin1String(STUDY), -10).arg(QLatin1String(STUDY_SUMMARY));
    text += QStringLiteral("  %1%2\n").arg(QLatin1String(STORE), -10).arg(QLatin1String(STORE_SUMMARY));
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
        text += QStringLiteral("  %1  %2\n").arg(left, -26).arg(o->help);
    }
    text += QStringLiteral("  %1  %2\n\n").arg(QStringLiteral("-h, --help"), -26).arg(QStringLiteral("Show this help."));
    text += exitStatusText();
    return text;
}

// Builds a refusal. The invocation in the result stays at its defaults, so a caller must look at
// `kind` before using it.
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
    // The match is exact, so "ON" is not "on". With a list of 2, 4, 8, 16 the value "8" gives
    // index 2, and it is this index, not the number 8, that goes into the configuration changes.
    const int i = o.values.indexOf(value);
    return i < 0 ? std::nullopt : std::optional<int>(i);
}

bool takesPort(Command c)
{
    return c != Command::Ports && c != Command::Verify && c != Command::StudyNew && c != Command::StudyShow
           && c != Command::StoreStatus && c != Command::StorePush && c != Command::Sheet;
}

// Declared ahead because parseCommandLine stands between the two blocks of the unnamed namespace
// and calls both functions. The two blocks are one namespace, so these declarations and the
// definitions below name the same functions.
ParseResult parseCommand(const CommandEntry *command, const QStringList &arguments, bool underWatch);
ParseResult parseWatch(const QStringList &arguments);

// A study's name, days, battery, firmware and tolerance from the options
// (all but firmware and tolerance required); empty, or why not.
QString takeStudyOptions(const QCommandLineParser &parser, study::Study *s)
{
    for (const char *required : {"name", "days", "min-battery"})
        if (!parser.isSet(QLatin1String(required)))
            return QStringLiteral("a study needs --%1").arg(QLatin1String(required));
    for (const QString &name : STUDY_OPTIONS)
        if (parser.values(name).size() > 1)
            return QStringLiteral("--%1 is given more than once").arg(name);
    s->name = parser.value(QStringLiteral("name"));
    bool ok = false;
    const QString days = parser.value(QStringLiteral("days"));
    s->days = days.toInt(&ok);
    if (!ok)
        return QStringLiteral("--days: \"%1\" is not a whole number of days").arg(days);
    const QString volts = parser.value(QStringLiteral("min-battery"));
    const double v = volts.toDouble(&ok);
    if (!ok || !(v >= 0.01 && v <= 5.1))
        return QStringLiteral("--min-battery: \"%1\" is not volts from 0.01 to 5.10, e.g. 3.70").arg(volts);
    s->minBatteryMillivolts = int(v * 1000.0 + 0.5);
    if (parser.isSet(QStringLiteral("firmware")))
        s->firmware = parser.value(QStringLiteral("firmware")).split(QLatin1Char(','));
    if (parser.isSet(QStringLiteral("clock-tolerance"))) {
        const QString seconds = parser.value(QStringLiteral("clock-tolerance"));
        s->clockToleranceSeconds = seconds.toInt(&ok);
        if (!ok)
            return QStringLiteral("--clock-tolerance: \"%1\" is not a whole number of seconds").arg(seconds);
    }
    return QString();
}

// A study's rule broken, as an option: "days: ..." -> "--days: ...".
QString asOption(const QString &problem)
{
    const int colon = problem.indexOf(QLatin1Char(':'));
    if (colon > 0 && findOption(problem.left(colon)))
        return QStringLiteral("--") + problem;
    return problem;
}

} // namespace

QString exitStatusText()
{
    return QStringLiteral("Exit status:\n"
                          "  0  success (for several ports: every logger succeeded)\n"
                          "  1  the logger or the link failed (no or short reply, checksum or attempts\n"
                          "     exhausted, refused by the logger, link lost, port cannot be opened)\n"
                          "  2  a bad command line, a question answered no, or a download stopped by the user\n"
                          "  3  a file could not be created, written, read or verified\n"
                          "  4  the store could not be reached, refused the credentials or has no such bucket\n"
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
    if (first == QLatin1String(STUDY)) {
        const QString sub = arguments.value(1);
        if (sub.isEmpty() || sub == QLatin1String("-h") || sub == QLatin1String("--help")) {
            ParseResult r;
            r.kind = sub.isEmpty() ? ParseResult::Error : ParseResult::Help;
            r.text = sub.isEmpty() ? QStringLiteral("study needs new, show or check (see tolmir study --help)")
                                   : studyHelp();
            return r;
        }
        const CommandEntry *command = findCommand(QLatin1String(STUDY) + QLatin1Char(' ') + sub);
        if (!command)
            return error(QStringLiteral("study: unknown command \"%1\": not one of new, show, check (see tolmir study --help)")
                             .arg(sub));
        return parseCommand(command, arguments.mid(1), false);
    }
    if (first == QLatin1String(STORE)) {
        const QString sub = arguments.value(1);
        if (sub.isEmpty() || sub == QLatin1String("-h") || sub == QLatin1String("--help")) {
            ParseResult r;
            r.kind = sub.isEmpty() ? ParseResult::Error : ParseResult::Help;
            r.text = sub.isEmpty() ? QStringLiteral("store needs status or push (see tolmir store --help)") : storeHelp();
            return r;
        }
        const CommandEntry *command = findCommand(QLatin1String(STORE) + QLatin1Char(' ') + sub);
        if (!command)
            return error(QStringLiteral("store: unknown command \"%1\": not one of status, push (see tolmir store --help)")
                             .arg(sub));
        return parseCommand(command, arguments.mid(1), false);
    }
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
    case Command::Config:
        if (parser.isSet(QStringLiteral("save-study"))) {
            inv.studyFile = QDir::toNativeSeparators(parser.value(QStringLiteral("save-study")));
            if (inv.studyFile.isEmpty())
                return error(QStringLiteral("--save-study: empty file name") + commandHint(*command));
            if (inv.ports.size() > 1 || inv.allPorts)
                return error(QStringLiteral("--save-study saves one logger's settings; give one --port") + commandHint(*command));
            for (const QString &name : CONFIG_OPTIONS)
                if (parser.isSet(name))
                    return error(QStringLiteral("--save-study saves the settings the logger holds; give no --%1 with it")
                                     .arg(name)
                                 + commandHint(*command));
            study::Study base;
            QString why = takeStudyOptions(parser, &base);
            if (why.isEmpty())
                why = asOption(study::problemBesidesSettings(base));
            if (!why.isEmpty())
                return error(why + commandHint(*command));
            inv.study = base;
            break;
        }
        for (const QString &name : STUDY_OPTIONS)
            if (parser.isSet(name))
                return error(QStringLiteral("--%1 names a study; give it with --save-study FILE").arg(name)
                             + commandHint(*command));
        [[fallthrough]];
    case Command::StudyNew: {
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
        if (inv.command == Command::Config)
            break;
        if (positional.isEmpty())
            return error(QStringLiteral("study new needs the FILE to write") + commandHint(*command));
        inv.studyFile = QDir::toNativeSeparators(positional.takeFirst());
        // A sensor not named is off; the values are the window's combo indexes.
        study::Study made;
        made.settings.acc = c.acc.value_or(0) == 1;
        made.settings.mag = c.mag.value_or(0) == 1;
        made.settings.light = c.light.value_or(0) == 1;
        made.settings.temp = c.temp.value_or(0) == 1;
        made.settings.accRate = c.accRate;
        made.settings.accRange = c.accRange;
        made.settings.magRate = c.magRate;
        made.settings.magResolution = c.magResolution;
        inv.changes = ConfigChanges();
        QString why = takeStudyOptions(parser, &made);
        if (why.isEmpty())
            why = asOption(study::problem(made));
        if (!why.isEmpty())
            return error(why + commandHint(*command));
        inv.study = made;
        break;
    }
    case Command::StudyShow:
        if (positional.isEmpty())
            return error(QStringLiteral("study show needs the study FILE") + commandHint(*command));
        inv.studyFile = QDir::toNativeSeparators(positional.takeFirst());
        break;
    case Command::StudyCheck:
        inv.studyFile = QDir::toNativeSeparators(parser.value(QStringLiteral("study")));
        if (inv.studyFile.isEmpty())
            return error(QStringLiteral("study check needs --study FILE") + commandHint(*command));
        inv.afterErase = parser.isSet(QStringLiteral("after-erase"));
        inv.rosterFile = QDir::toNativeSeparators(parser.value(QStringLiteral("roster")));
        if (parser.isSet(QStringLiteral("roster")) && inv.rosterFile.isEmpty())
            return error(QStringLiteral("--roster: empty file name") + commandHint(*command));
        break;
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
        for (const QString &word : parser.values(QStringLiteral("then"))) {
            const StepRow *step = stepByWord(word);
            if (!step || !step->askable)
                return error(QStringLiteral("--then: \"%1\" is not one of %2")
                                 .arg(word, offeredStepWords().join(QStringLiteral(", ")))
                             + commandHint(*command));
            inv.then.add(step->step);
        }
        inv.studyFile = QDir::toNativeSeparators(parser.value(QStringLiteral("study")));
        inv.rosterFile = QDir::toNativeSeparators(parser.value(QStringLiteral("roster")));
        if (parser.isSet(QStringLiteral("study")) && inv.studyFile.isEmpty())
            return error(QStringLiteral("--study: empty file name") + commandHint(*command));
        if (parser.isSet(QStringLiteral("roster")) && inv.rosterFile.isEmpty())
            return error(QStringLiteral("--roster: empty file name") + commandHint(*command));
        if (!inv.rosterFile.isEmpty() && inv.studyFile.isEmpty())
            return error(QStringLiteral("--roster is a study's; give it with --study FILE") + commandHint(*command));
        if (!inv.studyFile.isEmpty() && !inv.allPorts)
            return error(QStringLiteral("--study readies the loggers of --port all or watch; give it with one of them")
                         + commandHint(*command));
        for (const char *name : {"store", "store-endpoint", "store-region"})
            if (parser.values(QLatin1String(name)).size() > 1)
                return error(QStringLiteral("--%1 is given more than once").arg(QLatin1String(name))
                             + commandHint(*command));
        inv.store = parser.value(QStringLiteral("store"));
        inv.storeEndpoint = parser.value(QStringLiteral("store-endpoint"));
        inv.storeRegion = parser.value(QStringLiteral("store-region"));
        if (parser.isSet(QStringLiteral("store")) && inv.store.isEmpty())
            return error(QStringLiteral("--store: empty target") + commandHint(*command));
        if (inv.store.isEmpty() && (!inv.storeEndpoint.isEmpty() || !inv.storeRegion.isEmpty()))
            return error(QStringLiteral("--store-endpoint and --store-region are the store's; give them with --store "
                                        "s3://BUCKET/PREFIX")
                         + commandHint(*command));
        if (!inv.store.isEmpty() && !inv.allPorts)
            return error(QStringLiteral("--store uploads the files of --port all or watch; give it with one of them")
                         + commandHint(*command));
        // Which steps may follow, and what each needs: as the station window is told.
        const QString steps = stepsProblem(inv);
        if (!steps.isEmpty())
            return error(steps + commandHint(*command));
        break;
    }
    case Command::StoreStatus:
    case Command::StorePush:
        for (const char *name : {"dir", "store", "store-endpoint", "store-region"})
            if (parser.values(QLatin1String(name)).size() > 1)
                return error(QStringLiteral("--%1 is given more than once").arg(QLatin1String(name))
                             + commandHint(*command));
        inv.dir = QDir::toNativeSeparators(parser.value(QStringLiteral("dir")));
        inv.store = parser.value(QStringLiteral("store"));
        inv.storeEndpoint = parser.value(QStringLiteral("store-endpoint"));
        inv.storeRegion = parser.value(QStringLiteral("store-region"));
        if (inv.dir.isEmpty())
            return error(QStringLiteral("%1 needs --dir DIR, the folder of the files").arg(QLatin1String(command->name))
                         + commandHint(*command));
        if (inv.store.isEmpty())
            return error(QStringLiteral("%1 needs --store s3://BUCKET/PREFIX").arg(QLatin1String(command->name))
                         + commandHint(*command));
        break;
    case Command::Sheet:
        inv.recordFile = QDir::toNativeSeparators(parser.value(QStringLiteral("record")));
        inv.pdfFile = QDir::toNativeSeparators(parser.value(QStringLiteral("pdf")));
        inv.csvFile = QDir::toNativeSeparators(parser.value(QStringLiteral("csv")));
        if (inv.recordFile.isEmpty())
            return error(QStringLiteral("sheet needs --record FILE") + commandHint(*command));
        if ((parser.isSet(QStringLiteral("pdf")) && inv.pdfFile.isEmpty())
            || (parser.isSet(QStringLiteral("csv")) && inv.csvFile.isEmpty()))
            return error(QStringLiteral("sheet: empty file name") + commandHint(*command));
        break;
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
    // Errors found here point to the help of watch. Once parseCommand has taken over, most
    // messages point to the inner command's help.
    const QString hint = QStringLiteral(" (see tolmir watch --help)");
    QStringList rest;
    QString log;
    bool logGiven = false;
    // --log is picked out by hand because the inner command's parser does not know it and would
    // refuse it. Everything else goes to `rest` unchanged and in order, so "download all --log
    // FILE --dir DIR" leaves "download all --dir DIR".
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // Only while no other word has been seen: "watch --help" shows this help, and "watch
        // download --help" passes the option on and shows that of download.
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
            // The next argument is the value whatever it looks like, and the increment keeps the
            // loop from reading it a second time.
            value = arguments[++i];
        } else if (a.startsWith(QLatin1String("--log="))) {
            // 6 is the length of "--log=", so "--log=a.txt" gives "a.txt".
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
    // `rest` starts with the inner command's name, the form parseCommand expects of its arguments.
    const CommandEntry *command = findCommand(rest.first());
    if (!command) {
        if (rest.first().startsWith(QLatin1Char('-')))
            return error(QStringLiteral("watch: the command comes before its options (\"%1\")").arg(rest.first()) + hint);
        return error(QStringLiteral("watch: unknown command \"%1\"").arg(rest.first()) + hint);
    }
    // Refuses ports and verify, which wait for no logger. This comes before their options are
    // parsed, so "watch verify --help" also ends here.
    if (!takesPort(command->command))
        return error(QStringLiteral("watch runs a command that talks to a logger, not \"%1\"")
                         .arg(QLatin1String(command->name))
                     + hint);
    ParseResult r = parseCommand(command, rest, true);
    // Set whatever kind of result came back; it matters only when the kind is Run. Without --log
    // it stays empty.
    r.invocation.log = QDir::toNativeSeparators(log);
    return r;
}

} // namespace

} // namespace cli
