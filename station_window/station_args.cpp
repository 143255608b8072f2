/*
 * Turns the command line into a StationArgs that tells the caller whether to run, print a text or
 * fail. Nothing is printed and the program is not ended here, which lets main() call it once
 * before the application exists and again after.
 */
#include "station_args.h"

#include <QCommandLineParser>

namespace stationwindow {

StationArgs parseStationArgs(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Makes -dir mean the same as --dir; by default Qt would read it as the single letters d, i
    // and r.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption dir(QStringLiteral("dir"), QStringLiteral("Put the files and the record into FOLDER."),
                                 QStringLiteral("FOLDER"));
    const QCommandLineOption start(QStringLiteral("start"), QStringLiteral("Start the station at once."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    parser.addOptions({dir, start, help, version});

    StationArgs out;
    // QCommandLineParser wants the program's name first.
    if (!parser.parse(QStringList{QStringLiteral("TolmirStation")} + arguments)) {
        // An unknown option ends here even beside --help, as the parser's failure is looked at
        // first.
        out.kind = StationArgs::Error;
        out.text = parser.errorText();
        return out;
    }
    if (parser.isSet(help)) {
        out.kind = StationArgs::Help;
        out.text = QStringLiteral(
            "Usage: TolmirStation [--dir FOLDER] [--start]\n"
            "The download station in a window: plug Tolmir Motion loggers in one after the other;\n"
            "each one's work runs on its own, and the table shows how it ended.\n\n"
            "Options:\n"
            "  --dir FOLDER   Put the files and the record into FOLDER (default: the folder of the\n"
            "                 last run, at first the Documents folder).\n"
            "  --start        Start the station at once (a station PC that starts it at log-in).\n"
            "  -h, --help     Show this help.\n"
            "  --version      Show the version.\n\n"
            "Exit status: 0, or 2 for a bad command line.\n");
        return out;
    }
    if (parser.isSet(version)) {
        out.kind = StationArgs::Version;
        return out;
    }
    // Checked after help and version, so "--help extra" still shows the help, while "extra" alone
    // is an error.
    if (!parser.positionalArguments().isEmpty()) {
        out.kind = StationArgs::Error;
        out.text = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return out;
    }
    if (parser.isSet(dir)) {
        out.folder = parser.value(dir);
        // An empty folder in the result means the remembered one, so an empty value given with
        // --dir must fail rather than pass for that.
        if (out.folder.isEmpty()) {
            out.kind = StationArgs::Error;
            out.text = QStringLiteral("--dir needs a folder");
            return out;
        }
    }
    out.start = parser.isSet(start);
    return out;
}

} // namespace stationwindow
