/*
 * Holds the rows the station window shows, for loggers and for ports with a notice, and works out
 * counts, time left and row texts from them. Station events come in through the handlers from
 * portNotice to stopped; they find the row, change it and pass the change to the listener through
 * insert, remove or changed. A logger's row goes from Working to an ended state when its report
 * arrives, or to Stopped when the station stops. Progress, message, result and report events may
 * arrive without a start, since they make the missing row themselves. Row numbers hold only until
 * the next removal.
 */
#include "station_rows.h"

#include "row_words.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace stationview {

namespace {

// A pace over less time than this says little of the time left.
constexpr qint64 LEAST_ESTIMATE_MS = 5000;

} // namespace

QString StationRow::filesText() const
{
    if (files.isEmpty())
        return QString();
    qint64 blocks = 0;
    bool known = false;
    for (const RowFile &f : files) {
        // A negative count means the blocks are not known: the file is still counted, but adds
        // nothing to the sum. Files of 10 and -1 blocks give "2 files, 10 blocks"; if no count is
        // known, the blocks are left out altogether.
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
    // The data is safe, but the logger is not ready for its next deployment:
    // as much a person's work as a failure.
    case RowState::DownloadedOnly:
    case RowState::Failed:
        return ColourRole::Red;
    // The colour of a port follows its notice, so two port rows may differ; amber stands in only
    // when the row has no notice.
    case RowState::Port:
        return notice ? portColour(*notice) : ColourRole::Amber;
    case RowState::Working:
    case RowState::Stopped:
        break;
    }
    return ColourRole::Neutral;
}

// Kept apart from the colour: a port row counts here whatever colour its notice gives it. A
// stopped logger does not count, though its outcome asks for it to be plugged in again.
bool StationRow::needsPerson() const
{
    switch (state) {
    case RowState::Port:
    case RowState::DownloadedOnly:
    case RowState::Interrupted:
    case RowState::Failed:
        return true;
    case RowState::Working:
    case RowState::Done:
    case RowState::Stopped:
        break;
    }
    return false;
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
    for (const QStringList &part : {facts, lines}) {
        if (part.isEmpty())
            continue;
        // The blank line goes in only between two parts that have text, so an empty part leaves
        // neither a leading nor a double gap.
        if (!out.isEmpty())
            out << QString();
        out << part;
    }
    return out.join(QLatin1Char('\n'));
}

QString StationCounts::text() const
{
    QStringList parts;
    // No flag says that a study runs; it shows in the visits that carry a readiness, which
    // counts() sorts into ready and notReady.
    const bool study = ready + notReady > 0;
    if (study) {
        parts << QStringLiteral("%1 ready").arg(groupedNumber(ready));
        // The ready loggers are also within done, so they are taken off to avoid naming them
        // twice: 5 done with 3 ready reads "3 ready, 2 done".
        if (done > ready)
            parts << QStringLiteral("%1 done").arg(groupedNumber(done - ready));
    } else {
        parts << QStringLiteral("%1 done").arg(groupedNumber(done));
    }
    if (working > 0)
        parts << QStringLiteral("%1 at work").arg(groupedNumber(working));
    if (notReady > 0)
        parts << QStringLiteral("%1 NOT ready").arg(groupedNumber(notReady));
    // Likewise notReady is a part of downloadedOnly: 4 downloaded only with 1 not ready reads "1
    // NOT ready" and "3 downloaded only".
    if (downloadedOnly > notReady)
        parts << QStringLiteral("%1 downloaded only").arg(groupedNumber(downloadedOnly - notReady));
    // These two are shown even at zero, unlike the parts around them.
    parts << QStringLiteral("%1 interrupted").arg(groupedNumber(interrupted))
          << QStringLiteral("%1 failed").arg(groupedNumber(failed));
    if (stopped > 0)
        parts << QStringLiteral("%1 stopped").arg(groupedNumber(stopped));
    QString text = QStringLiteral("%1: %2")
                       .arg(seen == 1 ? QStringLiteral("1 logger")
                                      : QStringLiteral("%1 loggers").arg(groupedNumber(seen)),
                            parts.join(QStringLiteral(", ")));
    if (ports == 1)
        text += QStringLiteral("; 1 port needs a person");
    else if (ports > 1)
        text += QStringLiteral("; %1 ports need a person").arg(groupedNumber(ports));
    return text;
}

// Counted afresh from the rows at each call, so there is no running tally for the event handlers
// to keep in step. Port rows leave the loop before seen is raised, which makes seen the sum of the
// six logger states.
StationCounts StationRows::counts() const
{
    StationCounts c;
    for (const StationRow &r : rows_) {
        if (r.state == RowState::Port) {
            ++c.ports;
            continue;
        }
        ++c.seen;
        // By the last run of each logger, as the station's own tally counts.
        switch (r.state) {
        case RowState::Working:
            ++c.working;
            break;
        case RowState::Done:
            ++c.done;
            // The same test serves ready and notReady: it asks only whether the visit has a
            // readiness, and the row's state decides which of the two it counts for.
            c.ready += r.visit && r.visit->readiness ? 1 : 0;
            break;
        case RowState::DownloadedOnly:
            ++c.downloadedOnly;
            c.notReady += r.visit && r.visit->readiness ? 1 : 0;
            break;
        case RowState::Interrupted:
            ++c.interrupted;
            break;
        case RowState::Failed:
            ++c.failed;
            break;
        case RowState::Stopped:
            ++c.stopped;
            break;
        case RowState::Port:
            break;
        }
    }
    return c;
}

// The longest time of any one logger, not the sum, as the loggers work side by side. Empty when no
// working logger has run long enough to judge.
std::optional<qint64> StationRows::secondsLeft() const
{
    std::optional<qint64> longest;
    const qint64 t = now();
    for (const StationRow &r : rows_) {
        // Besides sparing the estimate a poor start, this keeps a block count of zero out of the
        // division below.
        if (r.state != RowState::Working || r.total <= 0 || r.block <= 0 || t - r.startedMs < LEAST_ESTIMATE_MS)
            continue;
        // Its own pace so far, for the blocks it has yet to send.
        const double elapsed = double(t - r.startedMs) / 1000.0;
        // 100 of 400 blocks in 20 s leave 300 blocks at the same pace: 20 * 300 / 100 = 60 s.
        // Rounded up, so a part of a second still counts as one.
        const qint64 left = qint64(std::ceil(elapsed * double(r.total - r.block) / double(r.block)));
        longest = std::max(longest.value_or(0), left);
    }
    return longest;
}

// The steady timer starts at the first call, so its values mean nothing as a time of day; use only
// the difference between two of them.
qint64 StationRows::now() const
{
    if (clock_)
        return clock_();
    static QElapsedTimer steady;
    if (!steady.isValid())
        steady.start();
    return steady.elapsed();
}

// Searches from the newest row back. A port can gather several rows of loggers without an ID, and
// the last one added is the one at work now. Gives -1 if there is none.
int StationRows::loggerRow(const QString &port, const QString &loggerId) const
{
    for (int i = rows_.size() - 1; i >= 0; --i) {
        const StationRow &r = rows_[i];
        if (r.state == RowState::Port)
            continue;
        // A logger is known by its ID on any port; one that never told it only by its port.
        if (loggerId.isEmpty() ? r.loggerId.isEmpty() && r.port == port : r.loggerId == loggerId)
            return i;
    }
    return -1;
}

// The first match is enough: portNotice overwrites a port's row instead of adding a second.
int StationRows::portRow(const QString &port) const
{
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i].state == RowState::Port && rows_[i].port == port)
            return i;
    return -1;
}

// Rows are only ever added at the end, so the numbers of the others stay valid. The listener must
// hear of it both before and after rows_ grows, with the number the new row will get.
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

// The rows after this one move up by one, so a row number found before the call must be looked up
// again.
void StationRows::remove(int row)
{
    if (listener_)
        listener_->aboutToRemove(row);
    rows_.removeAt(row);
    if (listener_)
        listener_->removed();
}

// Call it after the row has its new values. Only sensorProgress sets progressOnly, for updates
// that merely move a download on.
void StationRows::changed(int row, bool progressOnly)
{
    if (listener_)
        listener_->changed(row, progressOnly);
}

void StationRows::markUnplugged(const QString &port, const QString &exceptLoggerId)
{
    for (int i = 0; i < rows_.size(); ++i) {
        StationRow &r = rows_[i];
        // A working row is left alone, as its end comes by a report or by stopped(). The unplugged
        // flag makes the change happen once per run.
        if (r.port != port || r.unplugged || r.state == RowState::Port || r.state == RowState::Working)
            continue;
        // The logger now starting on this port is not marked. An empty ID spares nobody, so
        // earlier rows without an ID are marked too.
        if (!exceptLoggerId.isEmpty() && r.loggerId == exceptLoggerId)
            continue;
        r.unplugged = true;
        // Relies on the exact words of the outcome text: if they change there, this finds nothing
        // to replace and the row keeps its old outcome.
        if (r.state == RowState::Done)
            r.outcome.replace(QStringLiteral(": safe to unplug"), QStringLiteral(", unplugged"));
        r.activity = QStringLiteral("unplugged");
        changed(i);
    }
}

void StationRows::portNotice(const station::PortNotice &notice)
{
    StationRow row;
    row.port = notice.port;
    row.state = RowState::Port;
    row.notice = notice;
    row.activity = portActivity(notice);
    row.outcome = portOutcome(notice);
    row.facts = portAdvice(notice).split(QLatin1Char('\n'));
    const int at = portRow(notice.port);
    if (at < 0) {
        insert(row);
    } else {
        rows_[at] = row;
        changed(at);
    }
}

void StationRows::portCleared(const QString &port)
{
    const int at = portRow(port);
    if (at >= 0)
        remove(at);
    markUnplugged(port, QString());
}

void StationRows::loggerStarted(const QString &port, const QString &loggerId,
                                const QList<QPair<QString, qint64>> &blocks)
{
    // A logger at work settles the port's notice. This must come before loggerRow is asked below,
    // because the removal shifts row numbers.
    const int held = portRow(port);
    if (held >= 0)
        remove(held);
    markUnplugged(port, loggerId);
    StationRow fresh;
    fresh.port = port;
    fresh.loggerId = loggerId;
    fresh.state = RowState::Working;
    fresh.activity = QStringLiteral("starting");
    fresh.startedMs = now();
    for (const auto &[sensor, total] : blocks) {
        // Totals known at the start give the bar its full length at once: sensors of 300 and 100
        // blocks begin at 0 of 400.
        fresh.sensors[sensor] = qMakePair(qint64(0), total);
        fresh.total += total;
    }
    int at = loggerRow(port, loggerId);
    // A logger's ID names one logger on any port; a logger without one is
    // the same row only while it works on the same port.
    if (at >= 0 && (!loggerId.isEmpty() || rows_[at].state == RowState::Working)) {
        // Plugged in again: the same row, on the port it is on now. The files
        // of its last run stay listed until this run reports its own.
        fresh.files = rows_[at].files;
        fresh.run = rows_[at].run;
        // Overwriting the whole row drops the last run's visit, outcome, messages and unplugged
        // mark; only the files and the run are carried over.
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
    // Progress for a row that has ended means a new run, so it is started again here. Messages and
    // results do not do this: they join the ended row.
    if (at < 0 || rows_[at].state != RowState::Working) {
        loggerStarted(port, loggerId);
        at = loggerRow(port, loggerId);
    }
    // Taken only now, since loggerStarted may add a row and so move the others in memory.
    StationRow &r = rows_[at];
    // Read before the sums are made anew: if no totals were known until now, this first progress
    // is reported as a full change, and later ones as progress only.
    const bool wasDownloading = r.total > 0;
    r.port = port;
    r.sensors[sensor] = qMakePair(block, total);
    // One bar over every sensor reported so far: it does not start from
    // nothing again with each sensor.
    r.block = r.total = 0;
    // With one sensor at 300 of 300 and another at 20 of 100, the bar stands at 320 of 400.
    for (const auto &s : qAsConst(r.sensors)) {
        r.block += s.first;
        r.total += s.second;
    }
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
    // The line serves as the file's path; its sensor and blocks stay unknown until loggerFinished
    // puts the report's list in place. A path already listed is not added twice.
    if (!known)
        r.files.append(RowFile{QString(), line, -1});
    changed(at);
}

// The report has the last word: state, texts and files are all taken from it, and what was
// gathered during the run gives way, except the messages. Returns the row's number for the caller.
int StationRows::loggerFinished(const station::Visit &report)
{
    int at = loggerRow(report.port, report.loggerId);
    if (at < 0) {
        loggerStarted(report.port, report.loggerId);
        at = loggerRow(report.port, report.loggerId);
    }
    StationRow &r = rows_[at];
    r.port = report.port;
    r.state = stateOf(report);
    r.outcome = outcomeWords(report);
    r.run = report.run;
    r.visit = report;
    r.activity = toDoWords(report);
    r.block = r.total = 0;
    r.sensors.clear();
    r.files.clear();
    // A sensor without a file is left out, so filesText counts only files that exist in the
    // report.
    for (const station::SensorResult &f : station::recordedSensors(report))
        if (!f.file.isEmpty())
            r.files.append(RowFile{f.sensor, f.file, f.blocks});
    r.facts = reportFacts(report);
    changed(at);
    return at;
}

void StationRows::stopped()
{
    // Backwards, so that a removal shifts only rows already looked at.
    for (int i = rows_.size() - 1; i >= 0; --i)
        if (rows_[i].state == RowState::Port)
            remove(i);
    for (int i = 0; i < rows_.size(); ++i) {
        StationRow &r = rows_[i];
        // Loggers that have ended keep their outcome. A stopped one that starts again takes this
        // same row if it has an ID, and a new row if not.
        if (r.state != RowState::Working)
            continue;
        r.state = RowState::Stopped;
        r.outcome = QStringLiteral("Stopped: plug it in again to continue");
        r.activity = toDoWords(r.state);
        r.block = r.total = 0;
        r.sensors.clear();
        changed(i);
    }
}

} // namespace stationview
