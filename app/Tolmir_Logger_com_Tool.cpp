// Entry point: one window, one event loop.
#include "app/GUI_C.h"
#include "desktop/instance_marker.h"
#include "desktop/interface_font.h"
#include "desktop/parent_console.h"
#include "desktop/resource_path.h"
#include "tolmir_version.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            useParentConsole();
            std::printf("TolmirLogger %s\n", TOLMIR_VERSION);
            std::fflush(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            useParentConsole();
            std::printf("Usage: TolmirLogger [--version | --help]\n"
                        "The service window for the Tolmir Motion logger: plug the logger in, press R to list\n"
                        "the ports, pick the logger's port and press Connect. Info files and downloads go to\n"
                        "the user's Documents folder. TOLMIR_EXTRA_PORTS adds ports to the list.\n"
                        "tolmir, beside this program, does the same from the command line (tolmir --help).\n");
            std::fflush(stdout);
            return 0;
        }
    }
    // Scale by each screen's pixel density; must be set before the application exists.
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    std::printf("%lld\n", static_cast<long long>(QCoreApplication::applicationPid()));
    std::fflush(stdout);

    QApplication app(argc, argv);
    // An installer's close request closes the window as the user would; the
    // mark stays until a running download has ended below.
    InstanceMarker running(QStringLiteral("TolmirLogger"));
    QObject::connect(&running, &InstanceMarker::closeRequested, &app, &QApplication::closeAllWindows);
    // The window's geometry is fixed; its font is chosen to fit it.
    useInterfaceFont();
    const QString icon = resource_path(QStringLiteral("logo180.gif"));
    if (!QFileInfo::exists(icon))
        std::fprintf(stderr, "TolmirLogger: window icon not found: %s\n", qPrintable(icon));
    else if (!QImageReader(icon).canRead())
        // The GIF reader is a plugin (imageformats/ beside the program on Windows).
        std::fprintf(stderr, "TolmirLogger: window icon cannot be read (no GIF image plugin?): %s\n",
                     qPrintable(icon));
    int status = 0;
    {
        GUI_C window;
        window.show();
        status = app.exec();
    } // a running download is waited for here, after the window has closed
    return status;
}
