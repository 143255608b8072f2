#pragma once
// Where the station's units tell what they do: whole lines for a console
// (standard output and standard error, progress lines redrawn in place), and
// the same events as values for a front end that shows more than lines (the
// station window). A console implements the lines and leaves the events to
// their defaults; a window does the other way round.

#include "station_events.h"

#include <QString>

namespace station {

// One line of a logger's work, with what a console puts in front of it.
struct TaskLine {
    QString port;
    QString loggerId; // empty until the logger has told it
    QString prefix;   // "PORT [ID]: " where lines of several loggers mix, else empty
    QString text;
    bool result = false; // a result (a file's path, a closing line) rather than a message
};

class StationOutput {
public:
    virtual ~StationOutput() = default;

    // Any thread: one whole line (without its line end) for standard output
    // or standard error.
    virtual void result(const QString &line) = 0;
    virtual void message(const QString &line) = 0;
    // A line about the station itself in a console's words (Ctrl-C, the
    // record file's lines); a front end with a window takes the events that
    // carry the same facts instead.
    virtual void stationLine(const QString &line) { message(line); }

    // Any thread. A slot is one logger's progress line; set it to an empty
    // text to take the line away; a released slot is handed out again.
    virtual bool progressOnTerminal() const { return false; }
    virtual int addProgressSlot() { return -1; }
    virtual void setProgress(int, const QString &) {}
    virtual void releaseProgressSlot(int) {}

    // Any thread: a line of a logger's work; by default printed with its prefix.
    virtual void taskLine(const TaskLine &line)
    {
        if (line.result)
            result(line.prefix + line.text);
        else
            message(line.prefix + line.text);
    }

    // The events themselves; a console has them in its lines already. A
    // logger answered and its work begins (any thread).
    virtual void loggerStarted(const QString & /*port*/, const QString & /*loggerId*/) {}
    // `block` of `total` of `sensor` (short name), at most a few times a
    // second and once at the sensor's end (any thread). The rest on the
    // station's thread.
    virtual void taskProgress(const QString & /*port*/, const QString & /*loggerId*/, const QString & /*sensor*/,
                              qint64 /*block*/, qint64 /*total*/)
    {
    }
    virtual void loggerFinished(const LoggerReport & /*report*/) {}
    virtual void recordLine(const QString & /*line*/) {}
    // A port held by another program (said in a line as well), and when it
    // is held no longer: taken by the station, or gone.
    virtual void portBusy(const QString & /*port*/, const QString & /*message*/) {}
    virtual void portFreed(const QString & /*port*/) {}
    // The lasting events of ports and of the station (see station_events.h),
    // on the station's thread. A console words them in its own lines.
    virtual void portNotice(const PortNotice & /*notice*/) {}
    virtual void portCleared(const QString & /*port*/) {}
    virtual void stationNotice(const StationNotice & /*notice*/) {}
    virtual void stationNoticeCleared(StationNotice::Kind /*kind*/) {}
    virtual void sharedLoggerId(const QString & /*loggerId*/, const QStringList & /*ports*/) {}
};

} // namespace station
