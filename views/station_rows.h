#pragma once
// The station's table without a window: one row per logger seen, keyed by
// its logger ID (plugged in again on another port, it is the same row and
// only its port changes), and a row for each port another program holds.
// The station window feeds it the core's reports and shows its rows; tests
// feed it the same reports and read the rows.

#include <QList>
#include <QString>
#include <QStringList>

namespace station {
struct LoggerReport;
}

namespace stationview {

enum class RowState {
    Held,        // the port is held by another program: not a logger's failure
    Working,     // a logger's work is running
    Done,
    Interrupted,
    Failed,
    Stopped,
};

// How an outcome is coloured; the window picks the actual colours.
enum class ColourRole { Neutral, Green, Amber, Red };

struct RowFile {
    QString sensor;
    QString path;
    qint64 blocks = -1; // -1 while not known
};

struct StationRow {
    QString port;
    QString loggerId;   // empty for a held port, or a logger that never told it
    RowState state = RowState::Working;
    QString activity;   // what the row is doing now, in words
    qint64 block = 0;   // the progress bar's value of `total`; total 0: no bar
    qint64 total = 0;
    QList<RowFile> files;
    QString outcome;    // the outcome in words; empty while working or held
    QString message;    // the full message: the closing line and why, or the holder's message
    QStringList lines;  // what the work said along the way (a file continued, passed over)

    QString filesText() const; // "3 files, 360 blocks"; empty without a file
    ColourRole colour() const;
    // Every file path with its blocks, then the full message and the lines.
    QString details() const;
};

struct StationCounts {
    int seen = 0; // loggers (not held ports)
    int done = 0;
    int interrupted = 0;
    int failed = 0;
    QString text() const; // "4 loggers seen: 2 done, 1 interrupted, 0 failed"
};

// "1,500": digits in threes, whatever the system's locale.
QString groupedNumber(qint64 n);
QString outcomeWords(RowState state, const QString &why);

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

    const QList<StationRow> &rows() const { return rows_; }
    StationCounts counts() const;

    void portBusy(const QString &port, const QString &message);
    // The port is no longer held (taken by the station or gone).
    void portFreed(const QString &port);
    // A logger's work begins; a row held on its port goes.
    void loggerStarted(const QString &port, const QString &loggerId);
    void sensorProgress(const QString &port, const QString &loggerId, const QString &sensor, qint64 block,
                        qint64 total);
    void loggerMessage(const QString &port, const QString &loggerId, const QString &line);
    void loggerResult(const QString &port, const QString &loggerId, const QString &line);
    void loggerFinished(const station::LoggerReport &report);
    // The station has stopped: a row still working says so, held ports are no longer watched.
    void stopped();
    void clear() { rows_.clear(); }

private:
    int loggerRow(const QString &port, const QString &loggerId) const;
    int heldRow(const QString &port) const;
    int insert(const StationRow &row);
    void remove(int row);
    void changed(int row, bool progressOnly = false);

    QList<StationRow> rows_;
    Listener *listener_ = nullptr;
};

} // namespace stationview
