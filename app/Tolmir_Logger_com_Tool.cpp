// Entry point: one window, one event loop.
#include "app/GUI_C.h"

#include <QApplication>
#include <QFont>
#include <cstdio>

namespace {
constexpr qreal INTERFACE_FONT_POINTS = 7.5;
}

int main(int argc, char *argv[])
{
    // Scale by each screen's pixel density; must be set before the application exists.
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    std::printf("%lld\n", static_cast<long long>(QCoreApplication::applicationPid()));
    std::fflush(stdout);

    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    // The window's fixed geometry is laid out for the 8-point interface font of
    // Windows desktops; larger desktop defaults elsewhere would clip its texts.
    QFont font = QApplication::font();
    font.setPointSizeF(INTERFACE_FONT_POINTS);
    QApplication::setFont(font);
#endif
    int status = 0;
    {
        GUI_C window;
        window.show();
        status = app.exec();
    } // a running download is waited for here, after the window has closed
    return status;
}
