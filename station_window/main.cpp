// TolmirStation: the download station in a window, on the station core.
#include "session_end.h"
#include "desktop/instance_marker.h"
#include "desktop/parent_console.h"
#include "desktop/resource_path.h"
#include "station/station_for_window.h"
#include "station_args.h"
#include "station_window.h"
#include "tolmir_version.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    using stationwindow::StationArgs;
    // --help, --version and a bad command line need no display.
    QStringList early;
    for (int i = 1; i < argc; ++i)
        early << QString::fromLocal8Bit(argv[i]);
    const StationArgs first = stationwindow::parseStationArgs(early);
    if (first.kind != StationArgs::Run)
        useParentConsole();
    if (first.kind == StationArgs::Help) {
        std::printf("%s", qPrintable(first.text));
        return 0;
    }
    if (first.kind == StationArgs::Version) {
        std::printf("TolmirStation %s\n", TOLMIR_VERSION);
        return 0;
    }
    if (first.kind == StationArgs::Error) {
        std::fprintf(stderr, "TolmirStation: %s (TolmirStation --help lists the options)\n", qPrintable(first.text));
        return stationwindow::BAD_COMMAND_LINE;
    }

    // Scale by each screen's pixel density, by the factor the desktop asks
    // for (125 %, 150 %) rather than a rounded one; both must be set before
    // the application exists.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    // Outlives the window: the installer waits for it to go.
    InstanceMarker running(QStringLiteral("TolmirStation"));
    // The arguments again as the application reads them (a folder's name in
    // any script on Windows).
    const StationArgs args = stationwindow::parseStationArgs(QCoreApplication::arguments().mid(1));
    QApplication::setFont(stationwindow::stationFont());
    const QString icon = resource_path(QStringLiteral("tolmirstation.png"));
    if (QFileInfo::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));
    else
        std::fprintf(stderr, "TolmirStation: window icon not found: %s\n", qPrintable(icon));

    station::StationForWindow core;
    stationwindow::StationWindow window(core, args.folder);
    stationwindow::SessionEnd sessionEnd;
    QObject::connect(&sessionEnd, &stationwindow::SessionEnd::endRequested, &window,
                     &stationwindow::StationWindow::endSession);
    // An installer's close request ends the session as a log-out does.
    QObject::connect(&running, &InstanceMarker::closeRequested, &window, &stationwindow::StationWindow::endSession);
    QObject::connect(&window, &stationwindow::StationWindow::runningChanged, &sessionEnd,
                     &stationwindow::SessionEnd::setBusy);
    // A study file or roster that cannot be read is the window's banner, and Start stays off.
    if (!args.studyFile.isEmpty())
        window.readyForStudy(args.studyFile, args.rosterFile);
    window.show();
    if (args.start)
        QTimer::singleShot(0, &window, &stationwindow::StationWindow::startStation);
    return app.exec();
}
