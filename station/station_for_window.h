#pragma once
// The download station as the station window drives it: options in the
// window's terms, and the station's events moved to the thread that made
// this (the window's), where they come as one signal. It watches the serial
// ports, probes each candidate, runs one port worker per logger on a thread
// of its own, continues a re-plugged logger's files, keeps the record and
// tells how each logger's visit ended.

#include "invocation.h"
#include "station_events.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace station {

// What the station does with each logger plugged in.
enum class LoggerAction {
    Download, // every sensor (or `Options::sensors`) into the folder, continuing what it holds
    InfoFile, // reads the configuration and writes the info file into the folder
    SetClock, // sets the logger's clock from the PC's and writes the info file
};

struct Options {
    LoggerAction action = LoggerAction::Download;
    QStringList sensors{QStringLiteral("all")}; // Download: short sensor names or "all"
    QString folder;                             // files (and the info file); must exist
    QString recordFile;                         // appended record lines; empty: none
    ThenSteps then;
    QStringList portsLike; // "vvvv:pppp" USB IDs; empty: every USB serial port
    QStringList skipPorts; // ports left alone
    // Download, then ready for a study: the study (read before the start)
    // whose checks and settings every logger gets, and optionally its roster.
    std::optional<study::Study> study;
    std::optional<study::Roster> roster;
    // Download: the store the files also go to (s3://BUCKET/PREFIX), its
    // endpoint and region; empty: none. Keys come from the environment or
    // the credentials file, never from here.
    QString store;
    QString storeEndpoint;
    QString storeRegion;
};

class StationForWindow : public QObject {
    Q_OBJECT
public:
    explicit StationForWindow(QObject *parent = nullptr);
    ~StationForWindow() override;

    // Starts watching. False, with the reason in *error, when the options
    // cannot be used (no folder, a record file that cannot be opened).
    bool start(const Options &options, QString *error);
    // Downloads stop at the next block boundary and nothing more is sent to
    // any logger; stopped() follows once every file is closed.
    void requestStop();
    bool isRunning() const;
    // The highest exit status of the last run of each logger (0 when none ran).
    int exitCode() const;

    // The record file's name when a front end keeps it in the folder.
    static QString defaultRecordFileName();
    // What the station runs on each logger for these options: the command
    // `tolmir watch` would be given.
    static Invocation invocationFor(const Options &options);

signals:
    // Every event of the station (station_events.h), in the order it happened.
    void event(const station::StationEvent &event);
    // The station has stopped and closed every file: exitCode() holds.
    void stopped();

private:
    // On this object's thread: emits the events told since the last call, in order.
    Q_INVOKABLE void drainEvents();
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace station

Q_DECLARE_METATYPE(station::StationEvent)
