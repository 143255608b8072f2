#include "station_rows.h"

// Only the report's plain structs are used here; nothing of the core is linked.
#include "station/station_events.h"

namespace stationview {

QString groupedNumber(qint64 n)
{
    // The system's locale would group differently or not at all, and may
    // have other digits; the table reads the same on every station PC.
    const bool negative = n < 0;
    QString digits = QString::number(negative ? -n : n);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

QString outcomeWords(RowState state, const QString &why)
{
    switch (state) {
    case RowState::Done:
        return QStringLiteral("Done: safe to unplug");
    case RowState::Interrupted:
        return QStringLiteral("Interrupted: plug it in again to continue");
    case RowState::Failed:
        return QStringLiteral("Failed: %1").arg(why);
    case RowState::Stopped:
        return QStringLiteral("Stopped");
    case RowState::Held:
        return QStringLiteral("Held by another program");
    case RowState::Working:
        break;
    }
    return QString();
}

QString StationRow::filesText() const
{
    if (files.isEmpty())
        return QString();
    qint64 blocks = 0;
    bool known = false;
    for (const RowFile &f : files) {
        if (f.blocks >= 0) {
            blocks += f.blocks;
            known = true;
        }
    }
    QString text = files.size() == 1 ? QStringLiteral("1 file")
                                     : QStringLiteral("%1 files").arg(groupedNumber(files.size()));
    if (known)
        text += blocks == 1 ? QStringLiteral(", 1 block") : QStringLiteral(", %1 blocks").arg(groupedNumber(blocks));
    return text;
}

ColourRole StationRow::colour() const
{
    switch (state) {
    case RowState::Done:
        return ColourRole::Green;
    case RowState::Interrupted:
        return ColourRole::Amber;
    case RowState::Failed:
        return ColourRole::Red;
    default:
        return ColourRole::Neutral;
    }
}

QString StationRow::details() const
{
    QStringList out;
    for (const RowFile &f : files) {
        QString line = f.sensor.isEmpty() ? f.path : QStringLiteral("%1: %2").arg(f.sensor, f.path);
        if (f.blocks >= 0)
            line += f.blocks == 1 ? QStringLiteral(" (1 block)")
                                  : QStringLiteral(" (%1 blocks)").arg(groupedNumber(f.blocks));
        out << line;
    }
    if (!message.isEmpty()) {
        if (!out.isEmpty())
            out << QString();
        out << message;
    }
    if (!lines.isEmpty()) {
        if (!out.isEmpty())
            out << QString();
        out << lines;
    }
    return out.join(QLatin1Char('\n'));
}

QString StationCounts::text() const
{
    const QString loggers = seen == 1 ? QStringLiteral("1 logger seen")
                                      : QStringLiteral("%1 loggers seen").arg(groupedNumber(seen));
    return QStringLiteral("%1: %2 done, %3 interrupted, %4 failed")
        .arg(loggers, groupedNumber(done), groupedNumber(interrupted), groupedNumber(failed));
}

StationCounts StationRows::counts() const
{
    StationCounts c;
    for (const StationRow &r : rows_) {
        if (r.state == RowState::Held)
            continue;
        ++c.seen;
        // By the last run of each logger, as the station's own tally counts.
        if (r.state == RowState::Done)
            ++c.done;
        else if (r.state == RowState::Interrupted)
            ++c.interrupted;
        else if (r.state == RowState::Failed)
            ++c.failed;
    }
    return c;
}

int StationRows::loggerRow(const QString &port, const QString &loggerId) const
{
    for (int i = rows_.size() - 1; i >= 0; --i) {
        const StationRow &r = rows_[i];
        if (r.state == RowState::Held)
            continue;
        // A logger is known by its ID on any port; one that never told it only by its port.
        if (loggerId.isEmpty() ? r.loggerId.isEmpty() && r.port == port : r.loggerId == loggerId)
            return i;
    }
    return -1;
}

int StationRows::heldRow(const QString &port) const
{
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i].state == RowState::Held && rows_[i].port == port)
            return i;
    return -1;
}

int StationRows::insert(const StationRow &row)
{
    const int at = rows_.size();
    if (listener_)
        listener_->aboutToInsert(at);
    rows_.append(row);
    if (listener_)
        listener_->inserted();
    return at;
}

void StationRows::remove(int row)
{
    if (listener_)
        listener_->aboutToRemove(row);
    rows_.removeAt(row);
    if (listener_)
        listener_->removed();
}

void StationRows::changed(int row, bool progressOnly)
{
    if (listener_)
        listener_->changed(row, progressOnly);
}

void StationRows::portBusy(const QString &port, const QString &message)
{
    StationRow row;
    row.port = port;
    row.state = RowState::Held;
    row.activity = QStringLiteral("waiting for the port to be free");
    row.outcome = outcomeWords(RowState::Held, QString());
    row.message = message;
    const int at = heldRow(port);
    if (at < 0) {
        insert(row);
    } else {
        rows_[at] = row;
        changed(at);
    }
}

void StationRows::portFreed(const QString &port)
{
    const int at = heldRow(port);
    if (at >= 0)
        remove(at);
}

void StationRows::loggerStarted(const QString &port, const QString &loggerId)
{
    portFreed(port);
    StationRow fresh;
    fresh.port = port;
    fresh.loggerId = loggerId;
    fresh.state = RowState::Working;
    fresh.activity = QStringLiteral("starting");
    int at = loggerRow(port, loggerId);
    // A logger's ID names one logger on any port; a logger without one is
    // the same row only while it works on the same port.
    if (at >= 0 && (!loggerId.isEmpty() || rows_[at].state == RowState::Working)) {
        // Plugged in again: the same row, on the port it is on now. The files
        // of its last run stay listed until this run reports its own.
        fresh.files = rows_[at].files;
        rows_[at] = fresh;
        changed(at);
    } else {
        insert(fresh);
    }
}

void StationRows::sensorProgress(const QString &port, const QString &loggerId, const QString &sensor, qint64 block,
                                 qint64 total)
{
    int at = loggerRow(port, loggerId);
    if (at < 0) {
        loggerStarted(port, loggerId);
        at = loggerRow(port, loggerId);
    }
    StationRow &r = rows_[at];
    const bool wasDownloading = r.total > 0;
    r.port = port;
    r.state = RowState::Working;
    r.block = block;
    r.total = total;
    r.activity = QStringLiteral("downloading %1, block %2 of %3")
                     .arg(sensor, groupedNumber(block), groupedNumber(total));
    changed(at, wasDownloading);
}

void StationRows::loggerMessage(const QString &port, const QString &loggerId, const QString &line)
{
    int at = loggerRow(port, loggerId);
    if (at < 0) {
        loggerStarted(port, loggerId);
        at = loggerRow(port, loggerId);
    }
    rows_[at].lines << line;
    changed(at);
}

void StationRows::loggerResult(const QString &port, const QString &loggerId, const QString &line)
{
    int at = loggerRow(port, loggerId);
    if (at < 0) {
        loggerStarted(port, loggerId);
        at = loggerRow(port, loggerId);
    }
    StationRow &r = rows_[at];
    // A result line names a file the work has finished; the files of the
    // last run that this run has not reported yet stay as they were.
    bool known = false;
    for (const RowFile &f : r.files)
        known = known || f.path == line;
    if (!known)
        r.files.append(RowFile{QString(), line, -1});
    changed(at);
}

void StationRows::loggerFinished(const station::LoggerReport &report)
{
    int at = loggerRow(report.port, report.loggerId);
    if (at < 0) {
        loggerStarted(report.port, report.loggerId);
        at = loggerRow(report.port, report.loggerId);
    }
    StationRow &r = rows_[at];
    r.port = report.port;
    switch (report.outcome) {
    case station::Outcome::Done:
        r.state = RowState::Done;
        break;
    case station::Outcome::Interrupted:
        r.state = RowState::Interrupted;
        break;
    case station::Outcome::Failed:
        r.state = RowState::Failed;
        break;
    case station::Outcome::Stopped:
        r.state = RowState::Stopped;
        break;
    }
    const QString why = report.failure.isEmpty() ? report.line : report.failure;
    r.outcome = outcomeWords(r.state, why);
    r.activity.clear();
    r.block = r.total = 0;
    r.files.clear();
    for (const station::FileState &f : report.files)
        if (!f.path.isEmpty())
            r.files.append(RowFile{f.sensor, f.path, f.blocks});
    QStringList message;
    if (!report.line.isEmpty())
        message << report.line;
    if (!report.failure.isEmpty() && !report.line.contains(report.failure))
        message << report.failure;
    if (!report.stepsDone.isEmpty())
        message << QStringLiteral("then: %1").arg(report.stepsDone.join(QStringLiteral(", ")));
    r.message = message.join(QLatin1Char('\n'));
    changed(at);
}

void StationRows::stopped()
{
    for (int i = rows_.size() - 1; i >= 0; --i)
        if (rows_[i].state == RowState::Held)
            remove(i);
    for (int i = 0; i < rows_.size(); ++i) {
        StationRow &r = rows_[i];
        if (r.state != RowState::Working)
            continue;
        r.state = RowState::Stopped;
        r.outcome = outcomeWords(r.state, QString());
        r.activity.clear();
        r.block = r.total = 0;
        changed(i);
    }
}

} // namespace stationview
