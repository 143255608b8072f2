#include "session_end.h"

// What both platforms' ends of a session share; how the end is told is each one's own.
namespace stationwindow {

void SessionEnd::setBusy(bool busy)
{
    // A signal cannot be held off; Windows waits while busy (session_end_win.cpp).
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged(busy);
}

} // namespace stationwindow
