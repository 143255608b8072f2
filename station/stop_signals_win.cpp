#include "stop_signals.h"

#include <csignal>
#include <mutex>

#include <windows.h>

namespace station {
namespace {

// The console calls its handlers on a thread of its own: the stop reaches
// the object's thread as a queued call, and the lock keeps the object from
// going away meanwhile.
std::mutex targetMutex;
StopSignals *target = nullptr;
bool stopAsked = false;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    std::lock_guard<std::mutex> lock(targetMutex);
    // The next Ctrl-C goes on to the system's handler, which ends the process.
    if (!target || stopAsked)
        return FALSE;
    stopAsked = true;
    StopSignals *to = target;
    QMetaObject::invokeMethod(
        to, [to] { emit to->stopRequested(SIGINT); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    {
        std::lock_guard<std::mutex> lock(targetMutex);
        target = this;
        stopAsked = false;
    }
    active_ = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    std::lock_guard<std::mutex> lock(targetMutex);
    target = nullptr;
}

} // namespace station
