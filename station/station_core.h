#pragma once
// The download station without a front end: it watches the serial ports,
// probes each candidate, runs one job per logger on a thread of its own,
// continues a re-plugged logger's files, keeps the record and says how each
// logger's work ended. `tolmir watch` prints what it reports; the station
// window shows it. Lives on the thread that made it (a front end's main
// thread); its signals come on that thread.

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
enum class Task {
    Download,  // every sensor (or `Options::sensors`) into the folder, continuing what it holds
    InfoFile,  // reads the configuration and writes the info file into the folder
    SetClock,  // sets the logger's clock from the PC's and writes the info file
};

struct Options {
    Task task = Task::Download;
    QStringList sensors{QStringLiteral("all")}; // Download: short sensor names or "all"
    QString folder;                             // files (and the info file); must exist
    QString recordFile;                         // appended record lines; empty: none
    ThenSteps then;
    QStringList portsLike;                      // "vvvv:pppp" USB IDs; empty: every USB serial port
    QStringList skipPorts;                      // ports left alone
};

class StationCore : public QObject {
    Q_OBJECT
public:
    explicit StationCore(QObject *parent = nullptr);
    ~StationCore() override;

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
    // A port held by another program: it is tried again.
    void portBusy(const QString &port, const QString &message);
    // A port held before is held no longer: taken by the station, or gone.
    void portFreed(const QString &port);
    // A port that needs a person: held, refused, or a device that does not
    // answer as a logger (left alone until it is plugged in again). Lasts
    // until portCleared() for the same port.
    void portNotice(const station::PortNotice &notice);
    // The port's notice no longer holds (a logger answered there, or it is
    // gone), or the logger that finished there has been taken away: sent
    // whenever a port goes, and when a cradle's finished logger is taken out.
    void portCleared(const QString &port);
    // A problem of the station itself that lasts until stationNoticeCleared()
    // of the same kind (a record file that cannot be written, a folder that
    // cannot take files).
    void stationNotice(const station::StationNotice &notice);
    void stationNoticeCleared(station::StationNotice::Kind kind);
    // Two loggers answer with the same ID at once, on these ports.
    void sharedLoggerId(const QString &loggerId, const QStringList &ports);
    // A logger answered on `port`: its work begins.
    void loggerStarted(const QString &port, const QString &loggerId);
    // A download's progress: `block` of `total` of `sensor` (1-based).
    void sensorProgress(const QString &port, const QString &loggerId, const QString &sensor, qint64 block,
                        qint64 total);
    // A line about a logger's work that is neither progress nor its end
    // (a file continued, a file passed over and why), without a prefix.
    void loggerMessage(const QString &port, const QString &loggerId, const QString &line);
    // A result line (a file's path), without a prefix.
    void loggerResult(const QString &port, const QString &loggerId, const QString &line);
    void loggerFinished(const station::LoggerReport &report);
    // A record line as appended to the record file.
    void recordLine(const QString &line);
    // A line about the station itself ("waiting for loggers", a failed record write).
    void message(const QString &line);
    void stopped();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace station

Q_DECLARE_METATYPE(station::LoggerReport)
Q_DECLARE_METATYPE(station::PortNotice)
Q_DECLARE_METATYPE(station::StationNotice)
