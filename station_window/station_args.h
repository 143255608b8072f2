#pragma once
// TolmirStation's command line: --dir FOLDER, --start, --study FILE, --roster
// FILE, --help, --version.

#include <QString>
#include <QStringList>

namespace stationwindow {

struct StationArgs {
    enum Kind { Run,
                Help,
                Version,
                Error } kind = Run;
    QString folder; // --dir; empty: the folder remembered from the last run
    bool start = false;
    QString studyFile;  // --study: each logger readied for this study
    QString rosterFile; // --roster, with --study
    QString text;       // the help text, or the error line
};

// `arguments` without the program's name.
StationArgs parseStationArgs(const QStringList &arguments);

// Exit status of a bad command line, as for `tolmir`.
constexpr int BAD_COMMAND_LINE = 2;

} // namespace stationwindow
