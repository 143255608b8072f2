#pragma once
// What the station reports, as plain values with their facts: the core and
// its units fill them, each front end words them (a console as lines, the
// station window as rows, banners and notifications). Nothing here knows of
// the core, so that views of the station depend on this and not on it.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace station {

enum class Outcome {
    Done,        // the work and every step asked succeeded: "done, safe to unplug"
    Interrupted, // pulled out or a block failed: plug it in again to continue
    Failed,      // `failure` says why; not tried again until plugged in again
    Stopped,     // ended by a stop; nothing more was sent
};

// One sensor's file as a logger's work left it.
struct FileState {
    QString sensor;     // "acc", "light", ...
    QString path;       // empty: the sensor got no file
    qint64 blocks = -1; // whole blocks in the file; -1 without a file
    bool done = false;  // complete and on the disk
    QString outcome;    // the record's outcome words for the sensor
};

struct LoggerReport {
    QString port;
    QString loggerId;   // empty when the logger never told it
    // The station's count of logger visits in this session, from 1: a visit
    // is keyed by port and run, never by the logger ID alone.
    int run = 0;
    Outcome outcome = Outcome::Failed;
    int exitCode = 0;   // as `tolmir` would exit for this logger
    QString line;       // the closing line `tolmir watch` prints, without its prefix
    QString failure;    // why, when not Done
    QList<FileState> files;
    // Every file is complete, compared with the logger and on the disk: the
    // data is safe even when a step after the download failed.
    bool downloaded = false;
    // The steps asked after the download and those that ran and succeeded,
    // in order: "stop" (logging switched off before the erase), "erase",
    // "set-time", "start".
    QStringList stepsAsked;
    QStringList stepsDone;
    // A step asked was not done although the download was: why (the erase
    // refused because the evidence was not enough, an erase that did not
    // take, a clock that could not be set).
    QString stepFailure;
    // The logger at retrieval, as it reported itself; empty when unknown.
    QString firmware;
    QString battery;        // "3.61 V"
    QString loggerTimeUtc;  // its clock before anything set it, ISO 8601
    std::optional<qint64> clockOffsetSeconds; // its clock minus the PC's UTC clock
    QString infoFile;       // the info file written with the download
    // Another logger answered with the same ID while this one worked.
    bool sharedId = false;
};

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
    QString detail; // the system's own words, when any
    int tries = 0;  // probes that came to this
    // NotALogger: the port is named as a logger's, so it is probed on rather
    // than left alone. The other kinds are always tried again.
    bool probedOn = false;
};

// A problem of the station itself, lasting until cleared.
struct StationNotice {
    enum Kind {
        RecordUnwritable, // the record file: `path`, `detail` says why
        FolderUnusable,   // the folder is gone, read-only or full: no new logger is started
    };
    Kind kind = RecordUnwritable;
    QString path;
    QString detail;
};

} // namespace station
