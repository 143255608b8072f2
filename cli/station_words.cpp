/*
 * Puts the events of workers and station into words on the console. event() picks a handler by the
 * event's type; results go to standard output, and notices and progress are kept apart from them.
 * Progress uses one console slot for each port, opened by the first figures and given back when
 * the port's work ends, with a mutex around the map of slots. The closing line of a logger is
 * built in two layers: closingLine() puts the readiness in front of, or in place of, what
 * plainClosingLine() says.
 */
#include "station_words.h"
#include "station/store_wire.h"

#include "station/port_jobs.h"
#include "station/summary.h"

#include <QJsonDocument>

#include <type_traits>

namespace cli {

using station::EXIT_OK;

namespace {

QString blocksText(qint64 blocks)
{
    return blocks == 1 ? QStringLiteral("1 whole block") : QStringLiteral("%1 whole blocks").arg(blocks);
}

} // namespace

StationWords::StationWords(Console &console, const station::Invocation &invocation)
    : console_(console), invocation_(invocation)
{
}

qint64 StationWords::progressIntervalMs() const
{
    return console_.progressOnTerminal() ? TERMINAL_LINE_INTERVAL_MS : PLAIN_LINE_INTERVAL_MS;
}

void StationWords::event(const station::StationEvent &event)
{
    // There is no catch-all handler, so a new event type does not compile until it is given one
    // here. An empty handler means that the console deliberately stays silent about that event.
    std::visit(
        station::Overloaded{
            [&](const station::StationStarted &) {
                console_.message(QStringLiteral("waiting for loggers (Ctrl-C to stop)"));
            },
            [&](const station::LoggerStarted &) {},
            [&](const station::Progress &p) { progress(p); },
            [&](const station::TaskLine &line) {
                if (line.result)
                    console_.result(line.prefix + line.text);
                else
                    console_.message(line.prefix + line.text);
            },
            [&](const station::PortWorkEnded &e) { workEnded(e.port); },
            [&](const station::LoggerFinished &e) { finished(e.visit); },
            [&](const station::RecordLine &) {},
            [&](const station::PortNotice &n) { portNotice(n); },
            [&](const station::PortCleared &) {},
            [&](const station::StationNotice &n) { stationNotice(n); },
            [&](const station::StationNoticeCleared &c) { noticeCleared(c); },
            [&](const station::SharedLoggerId &s) {
                console_.message(QStringLiteral("two loggers report ID %1 (%2): each is kept apart by its port")
                                     .arg(s.loggerId, s.ports.join(QStringLiteral(", "))));
            },
            [&](const station::StopRequested &s) {
                // The words follow the count: 1 gives "1 logger to close its files", 3 gives "3
                // loggers to close their files".
                console_.message(QStringLiteral("stopping: waiting for %1 %2 to close %3 files (Ctrl-C again quits at once)")
                                     .arg(s.busy)
                                     .arg(s.busy == 1 ? QStringLiteral("logger") : QStringLiteral("loggers"))
                                     .arg(s.busy == 1 ? QStringLiteral("its") : QStringLiteral("their")));
            },
            [&](const station::StationStopped &s) {
                console_.message(QStringLiteral("station stopped: %1 done, %2 interrupted, %3 failed")
                                     .arg(s.done)
                                     .arg(s.interrupted)
                                     .arg(s.failed));
            },
            // Said when the store cannot be reached or at the end, not at each change.
            [&](const station::StoreWaiting &) {},
        },
        event);
}

void StationWords::progress(const station::Progress &p)
{
    // The slot is made at a port's first figures, so a port that never reports progress takes up
    // no line. Later sensors on the same port find it in the map and use it again. The lock covers
    // the map and the making of the slot, not the drawing.
    int slot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = slots_.find(p.port);
        if (it == slots_.end())
            it = slots_.insert(p.port, console_.addProgressSlot());
        slot = it.value();
    }
    // A sensor's end takes its line away; its last figures follow as a line of their own.
    console_.setProgress(slot, p.ended ? QString() : p.prefix + p.sensor + QStringLiteral(": ") + progressText(p.figures));
}

void StationWords::workEnded(const QString &port)
{
    int slot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A command without progress never opened a slot, so there is nothing to give back. take()
        // also forgets the port, and its next run starts with a new slot.
        if (!slots_.contains(port))
            return;
        slot = slots_.take(port);
    }
    console_.releaseProgressSlot(slot);
}

namespace {
// Declared ahead because closingLine() calls it and the definition comes after.
QString plainClosingLine(const station::Visit &v, const station::Invocation &invocation);
} // namespace

QString closingLine(const station::Visit &v, const station::Invocation &invocation)
{
    using namespace station;
    // Three forms come out of this. Without a readiness text the plain line stands alone; with
    // one, a visit that is done gets both, joined by a colon; in any other outcome the readiness
    // follows "downloaded" and the plain line is left out.
    const QString readiness = readinessText(v);
    if (readiness.isEmpty())
        return plainClosingLine(v, invocation);
    if (v.outcome == Outcome::Done)
        return readiness + QStringLiteral(": ") + plainClosingLine(v, invocation);
    return QStringLiteral("downloaded, ") + readiness;
}

namespace {
QString plainClosingLine(const station::Visit &v, const station::Invocation &invocation)
{
    using namespace station;
    // The order of the tests decides. This case, the unknown outcome and the wait for the store
    // all come before the exit status is looked at, so none of them can end up as "safe to
    // unplug". The comparison is with the whole text, so the failure has to be exactly this
    // constant.
    if (v.failure == QLatin1String(STOPPED_NOTHING_SENT))
        return v.failure;
    if (v.outcome == Outcome::Unknown)
        return QStringLiteral("%1: %2").arg(QLatin1String(UNKNOWN_PLUG_IN_AGAIN), unknownWhy(v));
    if (v.waitingForStore)
        return QLatin1String(NOT_ERASED_WAITING_FOR_STORE)
               + QStringLiteral("; plugged in again once its files are up, it is erased");
    if (v.exitCode == EXIT_OK) {
        // Only sensors that left a file count. Two files of 10 and 5 blocks give " (2 files, 15
        // blocks)", one file of one block gives " (1 file, 1 block)", and no file gives no
        // brackets at all.
        int files = 0;
        qint64 blocks = 0;
        for (const SensorResult &r : v.sensors) {
            if (r.file.isEmpty())
                continue;
            ++files;
            blocks += r.blocks;
        }
        const QString counts = files == 0 ? QString()
                                          : QStringLiteral(" (%1 %2, %3 %4)")
                                                .arg(files)
                                                .arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                                                .arg(blocks)
                                                .arg(blocks == 1 ? QStringLiteral("block") : QStringLiteral("blocks"));
        // The steps done are part of what "safe to unplug" rests on. Logging
        // switched off before an erase and on again after it: only the last
        // word about logging is said.
        QStringList done = v.stepsDone;
        // Steps "stop" and "start" together leave "done (start), safe to unplug"; a "stop" alone
        // stays, since logging is then still off.
        if (done.contains(QLatin1String("start")))
            done.removeAll(QStringLiteral("stop"));
        const QString steps = done.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(done.join(QStringLiteral(", ")));
        // Both inserts bring their own leading blank, so an empty one leaves no gap in the line.
        return QStringLiteral("done%1, safe to unplug%2").arg(steps, counts);
    }
    // The files still to be continued.
    QStringList kept;
    // Sensors that finished are left out even if they wrote a file. Both values go in with one
    // arg() call, so a percent sign and digit in a file name are not taken for a placeholder.
    for (const SensorResult &r : v.sensors)
        if (r.exitCode != EXIT_OK && !r.file.isEmpty())
            kept << QStringLiteral("%1 keeps %2").arg(r.file, blocksText(r.blocks));
    // Tested before `interrupted` because a stopped download can be both, and the advice differs:
    // after a stop the user gets a command to run, after a lost logger the request to plug it in
    // again.
    if (v.stoppedByUser) {
        QString line = QStringLiteral("stopped: ") + (kept.isEmpty() ? v.failure : kept.join(QStringLiteral(", ")));
        // The command is added only when there is an interrupted download to go on with; a stop
        // without one ends with the files kept or the failure.
        if (v.interrupted)
            line += QStringLiteral("; continue it with: ") + rerunCommand(invocation.target, v.port, invocation.dir);
        return line;
    }
    // With a file of 12 blocks the line reads "interrupted: WHY; FILE keeps 12 whole blocks: plug
    // the logger in again to continue". Without a kept file the middle part and its colon drop
    // out.
    if (v.interrupted)
        return QStringLiteral("interrupted: %1; %2plug the logger in again to continue")
            .arg(v.failure, kept.isEmpty() ? QString() : kept.join(QStringLiteral(", ")) + QStringLiteral(": "));
    return outcomeText(v.exitCode, v.failure);
}
} // namespace

void StationWords::finished(const station::Visit &v)
{
    // The compact form keeps each object on one line, so a reader can take the output line by line
    // as loggers finish. A failed logger gives no object, only its closing line on standard error.
    if (invocation_.json && v.exitCode == EXIT_OK) {
        // A logger at a time: one object a line, with its port.
        QJsonObject object = v.json;
        object.insert(QStringLiteral("port"), v.port);
        console_.result(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
    // With JSON on standard output the end lines go to standard error, so the output stays JSON.
    const QString line = station::linePrefix(v.port, v.loggerId) + closingLine(v, invocation_);
    if (invocation_.json)
        console_.message(line);
    else
        console_.result(line);
}

void StationWords::portNotice(const station::PortNotice &n)
{
    switch (n.kind) {
    case station::PortNotice::Busy:
        // The worker's own line said so ("skipped: ... in use").
        break;
    // Both kinds share the wording; what tells them apart for the user is the message that comes
    // with the notice.
    case station::PortNotice::NoAccess:
    case station::PortNotice::CannotOpen:
        console_.message(QStringLiteral("%1: cannot open it: %2 (tried again every few seconds)").arg(n.port, n.message));
        break;
    case station::PortNotice::NotALogger:
        console_.message(n.probedOn ? QStringLiteral("%1: a device that does not answer as a logger "
                                                     "(probed on: it is named as a logger's port)")
                                          .arg(n.port)
                                    : QStringLiteral("%1: a device that does not answer as a logger: left "
                                                     "alone until it is plugged in again")
                                          .arg(n.port));
        break;
    }
}

void StationWords::stationNotice(const station::StationNotice &n)
{
    // `path` means a file, a folder or the store, depending on the kind. Only the record notice
    // has a line to show: it is printed in full so that an entry which did not reach the file can
    // still be read on the console.
    switch (n.kind) {
    case station::StationNotice::RecordUnwritable:
        console_.message(QStringLiteral("cannot write to the record file %1: %2; the line was: %3")
                             .arg(n.path, n.detail, n.line));
        break;
    case station::StationNotice::FolderUnusable:
        console_.message(QStringLiteral("the folder %1 cannot take files: %2; no new logger is started until it can")
                             .arg(n.path, n.detail));
        break;
    case station::StationNotice::StoreRefused:
        console_.message(QStringLiteral("%1; the downloads go on, no logger is erased until its files are in %2")
                             .arg(n.detail, n.path));
        break;
    }
}

void StationWords::noticeCleared(const station::StationNoticeCleared &c)
{
    // The counterpart of stationNotice(): a kind added there needs its line here as well, or the
    // user is never told that the trouble is over.
    switch (c.kind) {
    case station::StationNotice::RecordUnwritable:
        console_.message(QStringLiteral("the record file %1 is written again").arg(c.path));
        break;
    case station::StationNotice::FolderUnusable:
        console_.message(QStringLiteral("the folder %1 takes files again: loggers are started again").arg(c.path));
        break;
    case station::StationNotice::StoreRefused:
        console_.message(QStringLiteral("the store %1 takes the files again").arg(c.path));
        break;
    }
}

} // namespace cli
