#pragma once
// What the loggers' visits came to, for the exit status and the summary at a
// stop. A visit is superseded by a later one of the same logger that began
// after it ended (plugged in again); visits that overlap are two loggers
// with one ID, and each counts.

#include <QList>
#include <QString>

namespace station {

class VisitTally {
public:
    struct Entry {
        QString loggerId; // a logger without an ID is known only by its port
        QString port;
        qint64 startedMs = 0;
        qint64 endedMs = 0;
        int exitCode = 0;
        bool interrupted = false; // or stopped: plugged in again it continues
    };
    void add(const Entry &visit);

    int done() const;
    int interrupted() const;
    int failed() const;
    // The highest exit status of the last visit of each logger; 0 without any.
    int worstExitCode() const;

private:
    QList<Entry> visits_;
};

} // namespace station
