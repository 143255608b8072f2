#pragma once
// Keeps the computer from going to sleep while any download runs: a laptop
// on battery sleeps on its idle timer, which knows nothing of a long
// download over a slow line, and sleep breaks the link. The display may
// still go dark.
//
// Downloads of several ports (threads of `tolmir`, the station, the window)
// share one hold: the first guard takes it, the last one gone gives it back.
// Each platform has its own way to hold it (keep_awake_win.cpp: the system
// stays awake; keep_awake_unix.cpp: nothing, the desktop's own inhibitors are
// the user's to set).

#include <functional>

class KeepAwake {
public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake &) = delete;
    KeepAwake &operator=(const KeepAwake &) = delete;

    // How many guards there are now, in all threads.
    static int holders();

    // What takes (true) and gives back (false) the hold; called on the first
    // guard made and the last one gone, never twice in a row with the same
    // value. Replaces the platform's own (a test's observer); returns the
    // one it replaces.
    using Switch = std::function<void(bool on)>;
    static Switch setSwitch(Switch s);
};

namespace platform {
// The platform's hold: keep_awake_unix.cpp, keep_awake_win.cpp.
void keepAwake(bool on);
} // namespace platform
