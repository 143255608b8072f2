#include "session_end.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601 // ShutdownBlockReasonCreate
#endif
#include <windows.h>

// A window program on Windows gets no console events: the end of the session
// comes as WM_QUERYENDSESSION (asked of every top-level window) and then
// WM_ENDSESSION, after which the process may be ended at any moment. The
// first begins the stop and tells the session why it waits; the second
// waits, with the event loop running, until every file is closed.

namespace stationwindow {
namespace {
// Windows ends a program that keeps WM_ENDSESSION longer anyway; a stop
// waits for one block per logger, far less than this.
constexpr int LONGEST_WAIT_MS = 30000;
} // namespace

struct SessionEnd::Impl : QAbstractNativeEventFilter {
    SessionEnd *owner = nullptr;

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            if (owner->isBusy())
                ShutdownBlockReasonCreate(msg->hwnd, L"Closing the loggers' files");
            emit owner->endRequested();
            *result = TRUE;
            return true;
        }
        if (msg->message == WM_ENDSESSION && msg->wParam) {
            if (owner->isBusy()) {
                QEventLoop loop;
                QObject::connect(owner, &SessionEnd::busyChanged, &loop, [&loop](bool busy) {
                    if (!busy)
                        loop.quit();
                });
                QTimer::singleShot(LONGEST_WAIT_MS, &loop, &QEventLoop::quit);
                loop.exec();
            }
            ShutdownBlockReasonDestroy(msg->hwnd);
            *result = 0;
            return true;
        }
        return false;
    }
};

SessionEnd::SessionEnd(QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->owner = this;
    QCoreApplication::instance()->installNativeEventFilter(d.get());
}

SessionEnd::~SessionEnd()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(d.get());
}

} // namespace stationwindow
