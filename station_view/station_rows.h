#pragma once
// The station's table without a window: one row per logger seen, keyed by
// its logger ID (plugged in again on another port, it is the same row and
// only its port changes), and a row for each port that needs a person (held
// by another program, refused, a device that does not answer as a logger).
// The rows are made from the station's events (each logger's from its
// visit, as the station told it); their words come from row_words.h, their
// colours from row_colours.h, so that tests read them without a window. The
// station window feeds it the events and shows its rows.

#include "row_colours.h"

#include "station/station_events.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace stationview {

enum class RowState {
    Port,           // a port that needs a person: `notice` says why
    Working,        // a logger's work is running
    Done,           // downloaded and every step asked done
    DownloadedOnly, // the files are safe, but a step asked after the download was not done
    Interrupted,
    Failed,
    Stopped,
};

struct RowFile {
    QString sensor;
    QString path;
    qint64 blocks = -1; // -1 while not known
};

struct StationRow {
    QString port;
    QString loggerId; // empty for a port's row, or a logger that never told it
    RowState state = RowState::Working;
    QString activity; // what the row is doing now, or what to do, in words
    // The progress bar over all of the logger's sensors: `block` of `total`;
    // total 0: no bar.
    qint64 block = 0;
    qint64 total = 0;
    QList<RowFile> files;
    QString outcome; // the outcome in words; empty while working
    // Its facts in lines: the steps, the logger's clock and battery, why.
    QStringList facts;
    QStringList lines;                         // what the work said along the way (a file continued, passed over)
    bool unplugged = false;                    // ended, and its port has gone since (or another logger is on it)
    int run = 0;                               // the station's count of this visit
    std::optional<station::PortNotice> notice; // a port's row
    std::optional<station::Visit> visit;       // how its last visit ended

    // Per sensor, the blocks done and the total, as far as reported.
    QMap<QString, QPair<qint64, qint64>> sensors;
    qint64 startedMs = 0; // on the rows' clock, when this run began

    QString filesText() const; // "3 files, 360 blocks"; empty without a file
    ColourRole colour() const;
    // A person must come: interrupted, failed, a step not done, a port that needs one.
    bool needsPerson() const;
    // Every file path with its blocks, then the facts and the lines.
    QString details() const;
};

struct StationCounts {
    int seen = 0; // loggers (not ports)
    int working = 0;
    int done = 0;
    int downloadedOnly = 0;
    int interrupted = 0;
    int failed = 0;
    int stopped = 0;
    int ports = 0; // ports that need a person
    // Of the done and downloaded only, those readied for a study and those not.
    int ready = 0;
    int notReady = 0;
    // "30 loggers: 12 done, 15 at work, 2 interrupted, 1 failed; 1 port needs a person";
    // with a study "30 loggers: 24 ready, 4 NOT ready, 1 interrupted, 1 failed".
    QString text() const;
};

class StationRows {
public:
    // Told of every change as it happens, so that a table model can pass it on
    // in the order a view needs (before a row comes or goes, after it changed).
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void aboutToInsert(int row) = 0;
        virtual void inserted() = 0;
        virtual void aboutToRemove(int row) = 0;
        virtual void removed() = 0;
        // progressOnly: only the progress moved, which a view may repaint later.
        virtual void changed(int row, bool progressOnly) = 0;
    };
    void setListener(Listener *listener) { listener_ = listener; }
    // Milliseconds on a steady clock, for the estimate of the time left.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

    const QList<StationRow> &rows() const { return rows_; }
    StationCounts counts() const;
    // The longest of the working loggers' estimates, from their pace so far;
    // none while no logger at work has made progress.
    std::optional<qint64> secondsLeft() const;

    // A port needs a person, or no longer does (a logger answered there, or it is gone).
    void portNotice(const station::PortNotice &notice);
    void portCleared(const QString &port);
    // A logger's work begins; a port's row on its port goes.
    // `blocks`: each sensor to download and the blocks the logger counts for
    // it, so that the bar has its end from the start.
    void loggerStarted(const QString &port, const QString &loggerId,
                       const QList<QPair<QString, qint64>> &blocks = {});
    void sensorProgress(const QString &port, const QString &loggerId, const QString &sensor, qint64 block,
                        qint64 total);
    void loggerMessage(const QString &port, const QString &loggerId, const QString &line);
    void loggerResult(const QString &port, const QString &loggerId, const QString &line);
    // Returns the row the visit ended in.
    int loggerFinished(const station::Visit &visit);
    // The station has stopped: a row still working says so, ports are no longer watched.
    void stopped();
    void clear() { rows_.clear(); }

private:
    int loggerRow(const QString &port, const QString &loggerId) const;
    int portRow(const QString &port) const;
    int insert(const StationRow &row);
    void remove(int row);
    void changed(int row, bool progressOnly = false);
    // Ended rows on this port: their logger is no longer in it.
    void markUnplugged(const QString &port, const QString &exceptLoggerId);
    qint64 now() const;

    QList<StationRow> rows_;
    Listener *listener_ = nullptr;
    std::function<qint64()> clock_;
};

} // namespace stationview
