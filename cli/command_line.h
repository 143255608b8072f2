#pragma once
// The command line of `tolmir`: which commands exist, their options, the
// value lists an option accepts, and the help texts. Parsing never touches a
// port or a file; a bad command line is refused here, before anything is sent.

#include "protocol/port_list.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

// The process exit status, also the outcome code of every port's job.
enum ExitCode {
    EXIT_OK = 0,
    EXIT_LINK = 1,  // the logger or the link failed
    EXIT_USAGE = 2, // a bad command line, a question answered no, or a download stopped by the user
    EXIT_FILE = 3,  // a file could not be created, written, read or verified
};

enum class Command { Ports, Info, SetTime, Config, Start, Stop, Erase, Download, Verify };

// The settings `config` may change; unset ones are left as the logger has them.
// Each value is the index of the window's combo box item (on/off: 0 off, 1 on).
struct ConfigChanges {
    std::optional<int> acc, accRate, accRange, mag, magRate, magResolution, light, temp;
    bool any() const
    {
        return acc || accRate || accRange || mag || magRate || magResolution || light || temp;
    }
};

// The --port value that stands for every port that answers as a logger.
inline constexpr char ALL_PORTS[] = "all";

struct Invocation {
    Command command = Command::Ports;
    QStringList ports;           // in the order given, no duplicates; empty with allPorts
    bool allPorts = false;       // --port all, and every logger command under `watch`
    PortChoice portChoice;       // allPorts: --ports-like (or TOLMIR_PORTS_LIKE) and --skip-port
    bool watch = false;          // `tolmir watch COMMAND`: the station runs `command` on each logger plugged in
    QString log;                 // watch: file that gets one line per finished logger
    bool json = false;           // info
    bool noInfoFile = false;     // set-time
    bool yes = false;            // erase
    ConfigChanges changes;       // config
    QString target;              // erase: acc|mag|light|temp|all; download: the sensor word as given
    QStringList sensors;         // download: the sensors' short names, in the order to fetch them
    int from = 1;                // download: first block, 1-based
    QString dir;                 // download: folder of new dump files (empty: the default folder)
    QString resume;              // download: file to continue
    QStringList files;           // verify
};

struct ParseResult {
    enum Kind { Run, Help, Version, Error };
    Kind kind = Error;
    QString text;       // Help: the help text; Error: one line naming what is wrong
    Invocation invocation;
};

// `arguments` without the program name.
ParseResult parseCommandLine(const QStringList &arguments);

// The allowed words of an option with a value list, in combo box index order;
// empty for any other option.
QStringList allowedValues(const QString &option);

// Exit status table for the help texts and the README.
QString exitStatusText();

} // namespace cli
