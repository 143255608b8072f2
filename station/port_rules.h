#pragma once
// When the station probes a port again, and what it tells of it: the port's
// phase as a plain value, and one pure function from a phase and what just
// happened there to the next phase and what to say. No timers, no I/O: the
// time is a number the caller passes in, so a table of cases drives it.

#include <QString>

namespace station {

struct PortPhase {
    static constexpr qint64 FIRST_RETRY_MS = 3000;
    static constexpr qint64 SLOW_RETRY_MS = 10000;
    // A device that has not answered as a logger this many probes in a row,
    // on a port no logger has answered on, is said to need a person, and is
    // left alone until it is plugged in again: opening a port pulses its
    // control lines, which resets some boards. Ports the user named as a
    // logger's (TOLMIR_EXTRA_PORTS, --ports-like) keep being probed, and a
    // port a logger has answered on (a cradle) is quietly probed on.
    static constexpr int SILENT_PROBES = 3;
    // A logger whose visits break off at the same block this many times in a
    // row is not tried again until it is plugged in again.
    static constexpr int SAME_BREAKS = 3;

    qint64 nextTryMs = 0; // when to probe it again
    qint64 waitMs = 0;    // the wait before that probe
    // The logger whose run ended here and that has answered every probe
    // since: not a new logger while it does.
    QString finishedId;
    bool busy = false; // held by another program when last probed
    int refusals = 0;  // opens refused in a row
    bool refusalReported = false;
    int silentProbes = 0;     // probes in a row that no logger answered
    bool named = false;       // a logger's port by the user's word
    bool answered = false;    // a logger has answered here: a cradle
    bool leftAlone = false;   // not probed again until it is plugged in again
    bool noticeShown = false; // a port notice is up for it
    // Where the last visits here broke off ("light" block 7), and how many
    // in a row did there.
    QString breakSensor;
    qint64 breakBlock = 0;
    int breaks = 0;
};

// What a probe or a visit on the port came to.
struct PortHappening {
    enum Kind {
        Busy,       // held by another program
        Gone,       // gone before it could be opened
        Refused,    // could not be opened for another reason
        NoLogger,   // nothing answered as a logger
        SameLogger, // the logger that finished here answered again
        Stopped,    // the station's stop came before anything was sent
        Visit,      // a logger's visit ended
    };
    Kind kind = NoLogger;
    qint64 nowMs = 0;
    bool openMayPass = false; // Refused: a refusal right after plug-in that may pass
    // Visit:
    QString loggerId;
    bool brokeOff = false; // interrupted, not by a stop
    // What the logger holds after a step could not be read back: whoever
    // answers next is looked at afresh, not passed over as finished.
    bool stateUnknown = false;
    QString breakSensor; // where it broke off: the sensor and the block that failed
    qint64 breakBlock = 0;
};

// What the station does about it besides waiting.
struct PortActions {
    enum Notice { NoNotice,
                  ShowBusy,
                  ShowRefused,
                  ShowNotALogger };
    Notice notice = NoNotice;
    bool clearNotice = false;   // the port's notice (if up) no longer holds
    bool cradleEmptied = false; // the logger that finished here is gone from it
    // Visit: it broke off at the same place SAME_BREAKS times: call someone;
    // passed over while it answers here.
    bool givenUp = false;
};

struct PortStep {
    PortPhase phase;
    PortActions actions;
};

PortStep next(const PortPhase &phase, const PortHappening &what);

// Whether the port is probed now.
bool dueForProbe(const PortPhase &phase, qint64 nowMs);

} // namespace station
