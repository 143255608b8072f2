#pragma once
// What the station reports, as plain values with their facts: the one list
// of the station's events. The core and its port workers fill them, each
// front end words them (a console as lines in cli/, the station window as
// rows, banners and notifications). Nothing here knows of the core, so that
// views of the station depend on this and not on it.

#include "visit.h"

#include "download/progress_meter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace station {

// A port that needs a person.
struct PortNotice {
    enum Kind {
        Busy,       // held by another program: close it
        NoAccess,   // the system refuses this user (Linux: the dialout group)
        CannotOpen, // another reason the port cannot be opened: `detail`
        NotALogger, // a device answers nothing a logger would: left alone until plugged in again
    };
    QString port;
    Kind kind = CannotOpen;
    QString detail;  // the system's own words, when any
    QString message; // NoAccess, CannotOpen: the whole sentence a console says of it
    int tries = 0;   // probes that came to this
    // NotALogger: the port is named as a logger's, so it is probed on rather
    // than left alone. The other kinds are always tried again.
    bool probedOn = false;
};

// A problem of the station itself, lasting until cleared.
struct StationNotice {
    enum Kind {
        RecordUnwritable, // the record file: `path`, `detail` says why
        FolderUnusable,   // the folder is gone, read-only or full: no new logger is started
        // The store refuses the credentials or has no such bucket (--store):
        // `path` is the store, `detail` the store's line. Downloads go on;
        // no logger is erased until its files are confirmed there.
        StoreRefused,
    };
    Kind kind = RecordUnwritable;
    QString path;
    QString detail;
    // RecordUnwritable: the record line that was not written. The notice is
    // told again with each line that is not; a window shows it once.
    QString line{};
};

// One line of a logger's work (a file's path, a file continued, why a
// sensor failed), with what a console puts in front of it.
struct TaskLine {
    QString port;
    QString loggerId; // empty until the logger has told it
    QString prefix;   // "PORT [ID]: " where lines of several loggers mix, else empty
    QString text;
    bool result = false; // a result (a file's path, a closing line) rather than a message
};

// A logger answered on `port`: its work begins. A download's sensors with
// the blocks the logger counts for each, as its probe read them, so that a
// bar over all of them has its end from the start (empty when not known).
struct LoggerStarted {
    QString port;
    QString loggerId;
    QList<QPair<QString, qint64>> blocks{};
};

// A download's progress: at most a few times a second and once at each
// sensor's end (`ended`: the sensor's line goes; its last figures follow as
// a TaskLine).
struct Progress {
    QString port;
    QString loggerId;
    QString prefix; // as TaskLine's
    QString sensor; // short name
    ProgressFigures figures;
    bool ended = false;
};

// A port's work has ended (a logger's visit, or a probe passed over): its
// progress line, if any, goes.
struct PortWorkEnded {
    QString port;
};

// A logger's visit has ended: the whole visit.
struct LoggerFinished {
    Visit visit;
};

// A record line as appended to the record file (also without one).
struct RecordLine {
    QString line{};
};

// A port's notice no longer holds (a logger answered there, or it is gone),
// or the logger that finished there has been taken away: told whenever a
// port goes, and when a cradle's finished logger is taken out.
struct PortCleared {
    QString port;
};

struct StationNoticeCleared {
    StationNotice::Kind kind = StationNotice::RecordUnwritable;
    QString path{};
};

// Two loggers answer with the same ID at once, on these ports.
struct SharedLoggerId {
    QString loggerId;
    QStringList ports;
};

// The station watches the ports.
struct StationStarted {
};

// With --store: what waits for the store, after each change.
struct StoreWaiting {
    int files = 0;
    qint64 bytes = 0;
};

// A stop was asked for while `busy` loggers are at work.
struct StopRequested {
    int busy = 0;
};

// Every logger's work has ended after a stop: the tally of the last visit
// of each logger.
struct StationStopped {
    int done = 0;
    int interrupted = 0;
    int failed = 0;
};

using StationEvent = std::variant<StationStarted, LoggerStarted, Progress, TaskLine, PortWorkEnded, LoggerFinished,
                                  RecordLine, PortNotice, PortCleared, StationNotice, StationNoticeCleared,
                                  SharedLoggerId, StopRequested, StationStopped, StoreWaiting>;

// Where the station and its port workers tell what happens. Events of one
// port come in the order they happened, from that port's thread or the
// station's; a front end that needs them on one thread moves them there.
class StationSink {
public:
    virtual ~StationSink() = default;
    virtual void event(const StationEvent &event) = 0;
    // How often a download's progress is told: often for a line redrawn in
    // place or a bar, now and then where each one is a line of its own.
    virtual qint64 progressIntervalMs() const { return PLAIN_LINE_INTERVAL_MS; }
};

// Visits an event with one lambda per kind: std::visit(Overloaded{...}, event).
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace station
