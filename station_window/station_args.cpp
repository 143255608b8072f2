/*
 * Turns the argument list into a StationArgs whose kind tells the caller what to do; nothing is
 * printed here and the process is not ended. A failed check returns at once with kind Error and
 * one line of text, so the other fields count only when kind is Run. main calls it twice, first
 * before the application object exists, so it must not need one.
 */
#include "station_args.h"

#include <QCommandLineParser>

namespace stationwindow {

StationArgs parseStationArgs(const QStringList &arguments)
{
    QCommandLineParser parser;
    // So -start is read as --start; by default Qt would take it as the single letters s, t, a, r,
    // t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption dir(QStringLiteral("dir"), QStringLiteral("Put the files and the record into FOLDER."),
                                 QStringLiteral("FOLDER"));
    const QCommandLineOption start(QStringLiteral("start"), QStringLiteral("Start the station at once."));
    const QCommandLineOption studyOption(QStringLiteral("study"),
                                         QStringLiteral("Ready each logger for the study in FILE."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption rosterOption(QStringLiteral("roster"), QStringLiteral("The study's roster."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    parser.addOptions({dir, start, studyOption, rosterOption, help, version});

    StationArgs out;
    // QCommandLineParser wants the program's name first.
    if (!parser.parse(QStringList{QStringLiteral("TolmirStation")} + arguments)) {
        out.kind = StationArgs::Error;
        out.text = parser.errorText();
        return out;
    }
    // Help and version come before the checks below, so --help with an empty --dir still shows the
    // help. An unknown option has already failed above, even beside --help.
    if (parser.isSet(help)) {
        out.kind = StationArgs::Help;
        out.text = QStringLiteral(
            "Usage: TolmirStation [--dir FOLDER] [--start] [--study FILE [--roster FILE]]\n"
            "The download station in a window: plug Tolmir Motion loggers in one after the other;\n"
            "each one's work runs on its own, and the table shows how it ended.\n\n"
            "Options:\n"
            "  --dir FOLDER   Put the files and the record into FOLDER (default: the folder of the\n"
            "                 last run, at first the Documents folder).\n"
            "  --start        Start the station at once (a station PC that starts it at log-in).\n"
            "  --study FILE   Download, then ready each logger for the study in FILE: erased,\n"
            "                 configured, clock set, logging on, once it passes the study's checks.\n"
            "  --roster FILE  The study's roster (CSV: logger ID, label): which logger goes where.\n"
            "  -h, --help     Show this help.\n"
            "  --version      Show the version.\n\n"
            "Exit status: 0, or 2 for a bad command line.\n");
        return out;
    }
    if (parser.isSet(version)) {
        out.kind = StationArgs::Version;
        return out;
    }
    if (!parser.positionalArguments().isEmpty()) {
        out.kind = StationArgs::Error;
        out.text = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return out;
    }
    // An option given as --dir= is set but empty. Passed on, the empty folder would mean the
    // remembered one, so it is refused instead.
    if (parser.isSet(dir)) {
        out.folder = parser.value(dir);
        if (out.folder.isEmpty()) {
            out.kind = StationArgs::Error;
            out.text = QStringLiteral("--dir needs a folder");
            return out;
        }
    }
    out.start = parser.isSet(start);
    // Read before the roster, whose check looks at studyFile.
    if (parser.isSet(studyOption)) {
        out.studyFile = parser.value(studyOption);
        if (out.studyFile.isEmpty()) {
            out.kind = StationArgs::Error;
            out.text = QStringLiteral("--study needs a study file");
            return out;
        }
    }
    if (parser.isSet(rosterOption)) {
        out.rosterFile = parser.value(rosterOption);
        // An empty studyFile here means that --study was not given, as an empty value has returned
        // above. So --roster r.csv alone gets the second message, and --roster= gets the first,
        // with a study or without.
        if (out.rosterFile.isEmpty() || out.studyFile.isEmpty()) {
            out.kind = StationArgs::Error;
            out.text = out.rosterFile.isEmpty() ? QStringLiteral("--roster needs a roster file")
                                                : QStringLiteral("--roster goes with --study FILE");
            return out;
        }
    }
    return out;
}

} // namespace stationwindow
