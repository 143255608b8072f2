// Entry point: one window, one event loop.
#include "app/GUI_C.h"
#include "ui/interface_font.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Scale by each screen's pixel density; must be set before the application exists.
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    std::printf("%lld\n", static_cast<long long>(QCoreApplication::applicationPid()));
    std::fflush(stdout);

    QApplication app(argc, argv);
    // The window's geometry is fixed; its font is chosen to fit it.
    useInterfaceFont();
    int status = 0;
    {
        GUI_C window;
        window.show();
        status = app.exec();
    } // a running download is waited for here, after the window has closed
    return status;
}
