/*
 * Puts visits, port notices and counts into the words and colours that the station window shows.
 * For a visit, stateOf() reduces the outcome to a row state, and the outcome text, the to-do line
 * and the details all start from that state, so they agree with each other. Helpers choose the
 * words for steps and the one reason to give, with ready() and notReady() setting apart the visits
 * that belong to a study. The functions build text from what they are given and change nothing.
 */
#include "row_words.h"

#include "station/steps.h"
#include "station/store_wire.h"
#include "study/memory_budget.h"

namespace stationview {

namespace {

QString wordOf(station::Step step)
{
    return QLatin1String(station::stepRow(step).word);
}
// These are compared with the words in a visit's stepsDone, so they are taken from the steps table
// and not spelled out again here.
const QString STOP = wordOf(station::Step::StopLogging);
const QString START = wordOf(station::Step::StartLogging);

// A step done, and not done, in the outcome column's words: the steps table's.
QString doneWord(const QString &step)
{
    // A word the table does not know is shown as it stands, so a step is never lost from the text.
    const station::StepRow *row = station::stepByWord(step);
    return row ? QString::fromUtf8(row->rowDone) : step;
}

QString notDoneWord(const QString &step)
{
    const station::StepRow *row = station::stepByWord(step);
    return row ? QString::fromUtf8(row->rowNotDone) : QStringLiteral("%1 NOT done").arg(step);
}

// The steps done as the outcome column lists them. Logging switched off
// before an erase and on again after it leaves the logger logging: only the
// last word about logging is said.
QStringList doneWords(const QStringList &done)
{
    QStringList words;
    for (const QString &step : done) {
        // With stop, erase and start done, the list has the words for the erase and the start.
        // With stop and erase alone, the stop is said, because logging is then still off.
        if (step == STOP && done.contains(START))
            continue;
        words << doneWord(step);
    }
    return words;
}

QString why(const station::Visit &r)
{
    // The step's reason goes before the visit's, as it is the closer one. The result is never
    // empty, so a sentence that ends in a colon and this text is always complete.
    if (!r.stepFailure.isEmpty())
        return r.stepFailure;
    if (!r.failure.isEmpty())
        return r.failure;
    return QStringLiteral("no reason given");
}

// Readied for a study and every step done.
bool ready(const station::Visit &r)
{
    // Asks stateOf() and not the outcome itself, so a visit that still waits for the store does
    // not count as ready, whatever its outcome says.
    return r.readiness && stateOf(r) == RowState::Done;
}

// Downloaded with a study, but not readied for it.
bool notReady(const station::Visit &r)
{
    return r.readiness && stateOf(r) == RowState::DownloadedOnly;
}

// The one reason a logger is not ready: the check that failed, else why its step was not done.
QString notReadyWhy(const station::Visit &r)
{
    // The check's sentence also tells the person what to do, so it is preferred to the line of the
    // step that was not done.
    if (r.readiness && !r.readiness->failedWhy.isEmpty())
        return r.readiness->failedWhy;
    // The station's own line may say "NOT ready" already; the row says it once.
    QString line = why(r);
    const QString notReady = QStringLiteral("NOT ready: ");
    if (line.startsWith(notReady))
        line.remove(0, notReady.size());
    return line;
}

QString portName(const StationRow &row)
{
    return row.loggerId.isEmpty() ? QStringLiteral("The logger on %1").arg(row.port)
                                  : QStringLiteral("Logger %1").arg(row.loggerId);
}

} // namespace

QString groupedNumber(qint64 n)
{
    // The system's locale would group differently or not at all, and may
    // have other digits; the table reads the same on every station PC.
    const bool negative = n < 0;
    // The commas go in from the right, so the places still to come are not shifted. For 1234567
    // the first goes in at 4, giving "1234,567", the next at 1, giving "1,234,567", and the loop
    // ends at -2. The sign is kept apart so that -123 does not become "-,123".
    QString digits = QString::number(negative ? -n : n);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

RowState stateOf(const station::Visit &r)
{
    // Its files are in the folder and go to the store; plugged in again once
    // they are confirmed there, it is erased: amber, as a visit to continue.
    if (r.waitingForStore)
        return RowState::Interrupted;
    // Each outcome is listed and there is no default, so that a compiler can warn when a new one
    // is added without a row state. Working and Port never come from here: they are not states of
    // a finished visit.
    switch (r.outcome) {
    case station::Outcome::Done:
        return RowState::Done;
    case station::Outcome::DownloadedNotReady:
        return RowState::DownloadedOnly;
    case station::Outcome::Interrupted:
        // Plugged in again it continues, the steps included.
        return RowState::Interrupted;
    case station::Outcome::Failed:
        return RowState::Failed;
    case station::Outcome::Stopped:
        return RowState::Stopped;
    case station::Outcome::Unknown:
        // Plugged in again it is looked at afresh.
        return RowState::Interrupted;
    }
    return RowState::Failed;
}

// The special cases have to come before the switch. A visit that waits for the store and one left
// unknown both have the state Interrupted, so the switch would call them "Interrupted: plug it in
// again" and the real reason would be lost. The study's cases come next, because their states have
// plainer words below.
QString outcomeWords(const station::Visit &r)
{
    if (r.waitingForStore)
        return QLatin1String(station::NOT_ERASED_WAITING_FOR_STORE);
    // The steps done before it are in the details.
    if (r.outcome == station::Outcome::Unknown) {
        // The shared phrase starts in lower case for use inside a line; here it opens one.
        // unknownWhy() takes the same phrase off the reason, so the result reads "Unknown: plug it
        // in again (WHY)" and says it once.
        QString words = QLatin1String(station::UNKNOWN_PLUG_IN_AGAIN);
        words[0] = words[0].toUpper();
        return QStringLiteral("%1 (%2)").arg(words, station::unknownWhy(r));
    }
    if (ready(r)) {
        const QString &label = r.readiness->label;
        QString words = QStringLiteral("Ready for %1").arg(r.readiness->study);
        if (!label.isEmpty())
            words += QStringLiteral(" (%1)").arg(label);
        // With a label and two steps this gives "Ready for S (L): A, B: safe to unplug"; without
        // steps the middle part is left out.
        const QStringList done = doneWords(r.stepsDone);
        if (!done.isEmpty())
            words += QStringLiteral(": ") + done.join(QStringLiteral(", "));
        return words + QStringLiteral(": safe to unplug");
    }
    if (notReady(r))
        return QStringLiteral("Downloaded, NOT ready: ") + notReadyWhy(r);
    switch (stateOf(r)) {
    case RowState::Done:
        // "Done" is the first item of the list, so a visit without steps reads "Done: safe to
        // unplug" and one with two steps "Done, A, B: safe to unplug".
        return (QStringList{QStringLiteral("Done")} + doneWords(r.stepsDone)).join(QStringLiteral(", "))
               + QStringLiteral(": safe to unplug");
    case RowState::DownloadedOnly: {
        QStringList words{QStringLiteral("Downloaded")};
        words << doneWords(r.stepsDone);
        // Names just the first step that was not done; reportFacts() lists them all. It is empty
        // when a step's failure was noted although every step asked is among those done, and the
        // reason then stands alone.
        const QString missing = station::firstMissingStep(r);
        if (!missing.isEmpty())
            words << notDoneWord(missing);
        return words.join(QStringLiteral(", ")) + QStringLiteral(": ") + why(r);
    }
    case RowState::Interrupted:
        return QStringLiteral("Interrupted: plug it in again");
    case RowState::Failed:
        return QStringLiteral("Failed: ") + why(r);
    case RowState::Stopped:
        // Once the files are complete there is just the rest to do, the steps after the download,
        // and the text says so.
        return r.downloaded ? QStringLiteral("Stopped after the download: plug it in again for the rest")
                            : QStringLiteral("Stopped: plug it in again to continue");
    case RowState::Working:
    case RowState::Port:
        break;
    }
    return QString();
}

// Goes by the state alone, so it also serves a row that has no visit behind it. It is empty while
// a logger is at work and for a row about a port, where there is nothing to do for a logger.
QString toDoWords(RowState state)
{
    switch (state) {
    case RowState::Done:
        return QStringLiteral("to do: unplug it");
    case RowState::Interrupted:
    case RowState::Stopped:
        return QStringLiteral("to do: plug it in again");
    case RowState::DownloadedOnly:
    case RowState::Failed:
        return QStringLiteral("to do: call someone");
    case RowState::Working:
    case RowState::Port:
        break;
    }
    return QString();
}

QString toDoWords(const station::Visit &r)
{
    // Its data is safe; it must not go out as it is.
    if (notReady(r))
        return QStringLiteral("to do: unplug it, keep it back");
    return toDoWords(stateOf(r));
}

QString clockOffsetWords(qint64 seconds)
{
    if (seconds == 0)
        return QStringLiteral("the same as the PC's");
    // The sign is set aside for the last line, and the amount is given in the two largest units
    // that fit, the remainder cut off and not rounded. An offset of -75 gives "1 min 15 s behind
    // the PC", 3725 gives "1 h 2 min ahead of the PC" and 183600 gives "2 days 3 h ahead of the
    // PC".
    const qint64 s = seconds < 0 ? -seconds : seconds;
    QString amount;
    if (s < 60)
        amount = QStringLiteral("%1 s").arg(s);
    else if (s < 3600)
        amount = QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    else if (s < 86400)
        amount = QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
    else
        amount = QStringLiteral("%1 days %2 h").arg(groupedNumber(s / 86400)).arg((s % 86400) / 3600);
    return seconds > 0 ? QStringLiteral("%1 ahead of the PC").arg(amount)
                       : QStringLiteral("%1 behind the PC").arg(amount);
}

// Lists the details from the most urgent down: the outcome and what to do about it, then the
// reason, the download and the steps, then the study, and last what the logger told about itself.
// Facts that are empty are mostly left out, so the number of lines differs from visit to visit.
QStringList reportFacts(const station::Visit &r)
{
    QStringList out;
    out << QStringLiteral("Outcome: %1").arg(outcomeWords(r));
    switch (stateOf(r)) {
    case RowState::Done:
        out << QStringLiteral("To do: unplug it.");
        break;
    case RowState::DownloadedOnly:
        if (notReady(r))
            out << QStringLiteral("To do: its files are safe, but it is NOT ready for %1: %2. Unplug it and keep it "
                                  "back until that is put right.")
                       .arg(r.readiness->study, notReadyWhy(r));
        else
            out << QStringLiteral("To do: its files are safe, but it was not made ready to go out again. Unplug it "
                                  "and call someone to look at it.");
        break;
    case RowState::Interrupted:
        out << QStringLiteral("To do: plug it in again, on any port: it continues where it stopped.");
        break;
    case RowState::Failed:
        out << QStringLiteral("To do: call someone. Plugged in again it is tried once more.");
        break;
    case RowState::Stopped:
        out << QStringLiteral("To do: plug it in again once the station runs: it continues where it stopped.");
        break;
    case RowState::Working:
    case RowState::Port:
        break;
    }
    // A logger NOT ready for its study: its reason is said above, and under "Check failed".
    const auto saidAlready = [&r](const QString &line) {
        // The failure may hold the bare reason or the same reason after "NOT ready: "; both count
        // as said. For a visit that is not held back by a study nothing does, and its lines are
        // kept.
        return notReady(r) && (line == notReadyWhy(r) || line == QStringLiteral("NOT ready: ") + notReadyWhy(r));
    };
    if (r.exitCode != 0 && !r.failure.isEmpty() && !saidAlready(r.failure))
        out << QStringLiteral("Why: %1").arg(r.failure);
    out << (r.downloaded ? QStringLiteral("Download: every file complete, compared with the logger and on the disk")
                         : QStringLiteral("Download: not complete"));
    if (!r.stepsAsked.isEmpty()) {
        QStringList steps;
        // Goes by the steps asked and not by those done, so each one is told either way. Unlike in
        // the outcome column, logging switched off is listed even when it was switched on again.
        for (const QString &step : r.stepsAsked)
            steps << (r.stepsDone.contains(step) ? doneWord(step) : notDoneWord(step));
        out << QStringLiteral("Steps after the download: %1").arg(steps.join(QStringLiteral(", ")));
    }
    if (!r.stepFailure.isEmpty() && !saidAlready(r.stepFailure))
        out << QStringLiteral("Step not done: %1").arg(r.stepFailure);
    if (!r.detail.isEmpty())
        out << QStringLiteral("Note: %1").arg(r.detail);
    if (r.readiness) {
        const station::Readiness &s = *r.readiness;
        out << QStringLiteral("Study: %1").arg(s.study);
        if (!s.label.isEmpty())
            out << QStringLiteral("Label: %1").arg(s.label);
        if (!s.rosterColumns.isEmpty())
            out << QStringLiteral("On the roster also: %1").arg(s.rosterColumns.join(QStringLiteral(", ")));
        if (!s.settings.isEmpty())
            out << QStringLiteral("Settings: %1").arg(s.settings);
        // Always told for a study, with "not set" for an empty time, because a clock left alone is
        // something the reader needs to know.
        out << QStringLiteral("Clock set at: %1")
                   .arg(s.clockSetAtUtc.isEmpty() ? QStringLiteral("not set") : s.clockSetAtUtc);
        if (s.memoryDays)
            out << QStringLiteral("Memory lasts: %1 days at these settings").arg(study::daysFigure(*s.memoryDays));
        if (!s.failedCheck.isEmpty())
            out << QStringLiteral("Check failed: %1: %2").arg(s.failedCheck, s.failedWhy);
    }
    // The time and its offset may each be known without the other. The comma is added just when
    // both are there.
    if (!r.loggerTimeUtc.isEmpty() || r.clockOffsetSeconds) {
        QString clock = QStringLiteral("Logger's clock at retrieval: ");
        if (!r.loggerTimeUtc.isEmpty())
            clock += r.loggerTimeUtc + (r.clockOffsetSeconds ? QStringLiteral(", ") : QString());
        if (r.clockOffsetSeconds)
            clock += clockOffsetWords(*r.clockOffsetSeconds);
        out << clock;
    }
    if (!r.battery.isEmpty())
        out << QStringLiteral("Battery: %1").arg(r.battery);
    if (!r.firmware.isEmpty())
        out << QStringLiteral("Firmware: %1").arg(r.firmware);
    if (!r.infoFile.isEmpty())
        out << QStringLiteral("Info file: %1").arg(r.infoFile);
    if (r.sharedId)
        out << QStringLiteral("Another logger answered with the same ID while this one worked: "
                              "check both loggers' files");
    return out;
}

// One short phrase for each kind of notice, for the outcome column; portActivity() gives the next
// step and portAdvice() the full explanation. A new kind needs a case in all three, and in
// portColour() if it is not to be red.
QString portOutcome(const station::PortNotice &n)
{
    switch (n.kind) {
    case station::PortNotice::Busy:
        return QStringLiteral("Held by another program");
    case station::PortNotice::NoAccess:
        return QStringLiteral("Not allowed to open this port");
    case station::PortNotice::CannotOpen:
        return QStringLiteral("Cannot be opened");
    case station::PortNotice::NotALogger:
        return QStringLiteral("A device that does not answer as a logger");
    }
    return QString();
}

QString portActivity(const station::PortNotice &n)
{
    switch (n.kind) {
    case station::PortNotice::Busy:
        return QStringLiteral("close the other program; tried again by itself");
    case station::PortNotice::NoAccess:
        return QStringLiteral("this user needs the right to use serial ports; tried again by itself");
    case station::PortNotice::CannotOpen:
        return QStringLiteral("unplug it and plug it in again; tried again by itself");
    case station::PortNotice::NotALogger:
        // probedOn decides what is promised: a port that is still being tried says so, any other
        // says that it is left alone. portAdvice() makes the same choice, so the row and its
        // explanation agree.
        return n.probedOn ? QStringLiteral("check its firmware, battery and cable; tried again by itself")
                          : QStringLiteral("left alone: check its firmware, battery and cable");
    }
    return QString();
}

QString portAdvice(const station::PortNotice &n)
{
    QStringList out;
    switch (n.kind) {
    case station::PortNotice::Busy:
        out << QStringLiteral("%1 is held by another program (a terminal, the service tool, another station).")
                   .arg(n.port)
            << QStringLiteral("Close that program. The station tries the port again by itself.");
        break;
    case station::PortNotice::NoAccess:
        out << QStringLiteral("The system does not let this user open %1.").arg(n.port)
            << QStringLiteral("Ask whoever looks after this PC to give this user the right to use serial ports "
                              "(on Linux: membership of the dialout group), then log out and in again.");
        break;
    case station::PortNotice::CannotOpen:
        out << QStringLiteral("%1 cannot be opened.").arg(n.port)
            << QStringLiteral("Unplug the device and plug it in again. If this stays, try another USB socket or "
                              "cable, and if that does not help, call someone.");
        break;
    case station::PortNotice::NotALogger:
        // The number of tries is told just when it is above 0, so the text never says "after 0
        // tries".
        out << (n.tries > 0 ? QStringLiteral("A device is on %1, but after %2 tries nothing answered as a Tolmir "
                                             "Motion logger.")
                                  .arg(n.port)
                                  .arg(n.tries)
                            : QStringLiteral("A device is on %1, but nothing answered as a Tolmir Motion logger.")
                                  .arg(n.port))
            << QStringLiteral("Check: is it a Tolmir Motion logger? Is its battery charged? Is its firmware one this "
                              "station knows (old firmware does not answer)? Is the cable good (try another)?")
            << (n.probedOn ? QStringLiteral("The port is named as a logger's, so the station goes on trying it.")
                           : QStringLiteral("The station leaves this port alone until the device is unplugged and "
                                            "plugged in again."));
        break;
    }
    // The system's own message comes last, after the advice, on a line of its own.
    if (!n.detail.isEmpty())
        out << QStringLiteral("The system says: %1").arg(n.detail);
    return out.join(QLatin1Char('\n'));
}

// Amber is for a port held by another program or a device that does not answer as a logger; a port
// that cannot be opened, for want of rights or otherwise, falls through to red.
ColourRole portColour(const station::PortNotice &n)
{
    switch (n.kind) {
    case station::PortNotice::Busy:
    case station::PortNotice::NotALogger:
        return ColourRole::Amber;
    case station::PortNotice::NoAccess:
    case station::PortNotice::CannotOpen:
        break;
    }
    return ColourRole::Red;
}

QString storeWaitingText(int files, qint64 bytes)
{
    // Three files of 1234567 bytes in all read "3 files (1,234,567 bytes) wait for the store". The
    // texts go in together, so none of them is searched for places to fill.
    return QStringLiteral("%1 %2 (%3 bytes) wait for the store")
        .arg(groupedNumber(files), files == 1 ? QStringLiteral("file") : QStringLiteral("files"),
             groupedNumber(bytes));
}

QString stationNoticeText(const station::StationNotice &n)
{
    // Brings its own space and brackets, so that the sentences below stay whole when there is no
    // detail.
    const QString because = n.detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(n.detail);
    switch (n.kind) {
    case station::StationNotice::RecordUnwritable:
        return QStringLiteral("The record file %1 cannot be written%2. Loggers are still downloaded, but the "
                              "record misses them until this is fixed: free some space or call someone.")
            .arg(n.path, because);
    case station::StationNotice::FolderUnusable:
        return QStringLiteral("The folder %1 cannot take files%2. No new logger is started; loggers at work "
                              "finish. Free some space or bring the folder back, or stop and choose another.")
            .arg(n.path, because);
    case station::StationNotice::StoreRefused:
        return QStringLiteral("The store %1 cannot be used%2. Loggers are still downloaded into the folder, but "
                              "none is erased until its files are in the store: check the store's keys and bucket.")
            .arg(n.path, because);
    }
    return QString();
}

QString notificationText(const StationRow &row)
{
    // A row about a port has no logger to name, so the port stands alone in front of its outcome.
    if (row.state == RowState::Port)
        return QStringLiteral("%1: %2").arg(row.port, row.outcome);
    return QStringLiteral("%1 (%2): %3").arg(portName(row), row.port, row.outcome);
}

QString allDoneText(const StationCounts &c)
{
    return QStringLiteral("All loggers done. %1").arg(c.text());
}

QString overallText(const StationCounts &c, std::optional<qint64> secondsLeft)
{
    // Handled first so that the text does not start as "0 of 0 done".
    if (c.seen == 0)
        return QStringLiteral("No logger yet");
    // Done means green: a logger that ended otherwise is no part of it, and is said apart.
    // Readied for a study, done means ready.
    const bool allReady = c.ready + c.notReady > 0 && c.ready == c.done;
    // The word "ready" needs at least one visit with a study behind it, and every one that is done
    // must be ready: 3 done and 3 ready out of 5 seen give "3 of 5 ready". With 3 done but just 2
    // ready it stays "3 of 5 done", since the third was not readied for a study.
    QString text = (allReady ? QStringLiteral("%1 of %2 ready") : QStringLiteral("%1 of %2 done"))
                       .arg(groupedNumber(c.done), groupedNumber(c.seen));
    // Stopped loggers are not counted among those that need a person.
    const int waiting = c.downloadedOnly + c.interrupted + c.failed;
    if (waiting == 1)
        text += QStringLiteral(", 1 needs a person");
    else if (waiting > 1)
        text += QStringLiteral(", %1 need a person").arg(groupedNumber(waiting));
    // A time is given just while a logger is at work and an estimate exists. Minutes are rounded
    // up, so the wait is not told too short: 60 s gives "about 1 min left", and 61 s gives (61 +
    // 59) / 60 = 2.
    if (c.working > 0 && secondsLeft) {
        if (*secondsLeft < 60)
            text += QStringLiteral(", less than a minute left");
        else
            text += QStringLiteral(", about %1 min left").arg(groupedNumber((*secondsLeft + 59) / 60));
    }
    return text;
}

QString windowTitle(bool erasing)
{
    return erasing ? QStringLiteral("TolmirStation - ERASING each logger after its download")
                   : QStringLiteral("TolmirStation");
}

QString eraseBannerText()
{
    return QStringLiteral("Each logger is ERASED after its download");
}

QString studyBannerText(const study::Study &s, const station::ThenSteps &steps,
                        const std::optional<study::Roster> &roster)
{
    QString text = QStringLiteral("Study %1: %2").arg(s.name, study::studySummary(s));
    QStringList after;
    // The order here is the order in the sentence: with both steps it reads "ERASED and configured
    // after download". With neither, this part is left out, and other steps are not mentioned.
    if (steps.has(station::Step::Erase))
        after << QStringLiteral("ERASED");
    if (steps.has(station::Step::Configure))
        after << QStringLiteral("configured");
    if (!after.isEmpty())
        text += QStringLiteral("; %1 after download").arg(after.join(QStringLiteral(" and ")));
    if (roster) {
        // A roster without entries is still told, as "roster of 0 loggers"; just the absence of a
        // roster is passed over.
        const int n = roster->entries.size();
        text += n == 1 ? QStringLiteral("; roster of 1 logger")
                       : QStringLiteral("; roster of %1 loggers").arg(groupedNumber(n));
    }
    return text;
}

QString studyProblemText(const QString &studyError, const QString &rosterError)
{
    // Both files are reported at once, the study first, so the person can put both right in one
    // go. Empty when neither has an error.
    QStringList lines;
    if (!studyError.isEmpty())
        lines << QStringLiteral("The study file cannot be used: %1").arg(studyError);
    if (!rosterError.isEmpty())
        lines << QStringLiteral("The roster cannot be used: %1").arg(rosterError);
    return lines.join(QLatin1Char('\n'));
}

QString naturalKey(const QString &text)
{
    // Each run of digits padded to a fixed width compares as a number.
    QString key;
    for (int i = 0; i < text.size();) {
        if (!text.at(i).isDigit()) {
            key += text.at(i).toLower();
            ++i;
            continue;
        }
        int end = i;
        while (end < text.size() && text.at(end).isDigit())
            ++end;
        // "COM9" becomes "com000000000009" and "COM10" becomes "com000000000010", so 9 sorts
        // before 10; as plain text "com10" would come first. A run longer than 12 digits is kept
        // whole, so the order by number holds up to that length. "COM7" and "COM07" get the same
        // key, as do names that differ just in case, so the key is for sorting and not for telling
        // names apart.
        key += text.mid(i, end - i).rightJustified(12, QLatin1Char('0'));
        // Goes on behind the whole run. The character at i was a digit, so `end` is at least one
        // further and the loop always moves on.
        i = end;
    }
    return key;
}

} // namespace stationview
