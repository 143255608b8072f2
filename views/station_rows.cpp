/*
 * Keeps the rows of the station's table, one for a logger or for a port with a problem, and puts
 * their state into words, colours and totals. The station's events arrive as calls: loggerStarted
 * opens or reuses a row, progress, messages and result lines fill it, and loggerFinished replaces
 * its state, files and facts from the report. An event for a logger without a row starts one
 * first, so a missing start loses nothing. The free functions derive state, outcome and advice
 * from a report or notice, and the rows store the finished texts. Changes are announced to a
 * listener if there is one; counts and time left are worked out from the rows when asked for.
 */
#include "station_rows.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace stationview {

namespace {

// A pace over less time than this says little of the time left.
constexpr qint64 LEAST_ESTIMATE_MS = 5000;

// The step names as they appear in stepsAsked and stepsDone. They are compared exactly, and the
// wording functions below depend on them.
const QString STOP = QStringLiteral("stop");
const QString ERASE = QStringLiteral("erase");
const QString SET_TIME = QStringLiteral("set-time");
const QString START = QStringLiteral("start");

// A step done, in the outcome column's words.
QString doneWord(const QString &step)
{
    if (step == STOP)
        return QStringLiteral("logging off");
    if (step == ERASE)
        return QStringLiteral("erased");
    if (step == SET_TIME)
        return QStringLiteral("clock set");
    if (step == START)
        return QStringLiteral("logging on");
    // A step without words of its own is shown under its name instead of being dropped.
    return step;
}

QString notDoneWord(const QString &step)
{
    if (step == STOP)
        return QStringLiteral("logging NOT off");
    if (step == ERASE)
        return QStringLiteral("NOT erased");
    if (step == SET_TIME)
        return QStringLiteral("clock NOT set");
    if (step == START)
        return QStringLiteral("logging NOT on");
    return QStringLiteral("%1 NOT done").arg(step);
}

// The steps done as the outcome column lists them. Logging switched off
// before an erase and on again after it leaves the logger logging: only the
// last word about logging is said.
QStringList doneWords(const QStringList &done)
{
    // Done steps "stop", "erase", "start" give "erased", "logging on".
    QStringList words;
    for (const QString &step : done) {
        // Without a "start" done, "logging off" stays in the list, because that is how the logger
        // was left.
        if (step == STOP && done.contains(START))
            continue;
        words << doneWord(step);
    }
    return words;
}

// The first step asked that was not done; with logging not switched off
// the erase it comes before is what the person misses.
QString firstMissing(const station::LoggerReport &r)
{
    // With "stop", "erase" and "start" asked and nothing done the answer is "erase"; with "stop"
    // done as well it is still "erase". Empty means that no asked step is missing, which includes
    // that none was asked.
    for (const QString &step : r.stepsAsked) {
        if (r.stepsDone.contains(step))
            continue;
        if (step == STOP && r.stepsAsked.contains(ERASE))
            return ERASE;
        return step;
    }
    return QString();
}

// The reason of a step goes before that of the whole run. The fallback keeps the outcome from
// ending in a bare colon.
QString why(const station::LoggerReport &r)
{
    if (!r.stepFailure.isEmpty())
        return r.stepFailure;
    if (!r.failure.isEmpty())
        return r.failure;
    return QStringLiteral("no reason given");
}

// Worded to begin a sentence. A logger that has not told its ID can only be named by its port.
QString portName(const StationRow &row)
{
    return row.loggerId.isEmpty() ? QStringLiteral("The logger on %1").arg(row.port)
                                  : QStringLiteral("Logger %1").arg(row.loggerId);
}

// Turns an sRGB value of 0 to 255 into linear light from 0 to 1. The curve has a straight piece
// near black, hence the two cases.
double channel(int v)
{
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance: the weights add up to 1, so black gives 0 and white gives 1.
double luminance(const Rgb &c)
{
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

} // namespace

QString groupedNumber(qint64 n)
{
    // The system's locale would group differently or not at all, and may
    // have other digits; the table reads the same on every station PC.
    const bool negative = n < 0;
    // The sign is taken off first, or -123456 would come out as "-,123,456".
    QString digits = QString::number(negative ? -n : n);
    // Works from the right, so a comma put in does not shift the places still to come: 1234567
    // becomes "1234,567", then "1,234,567".
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return negative ? QLatin1Char('-') + digits : digits;
}

// Interrupted and Stopped are settled first, whatever was downloaded or left undone, because such
// a logger is to be plugged in again. Working and Port do not come from a report.
RowState stateOf(const station::LoggerReport &r)
{
    switch (r.outcome) {
    case station::Outcome::Interrupted:
        // Plugged in again it continues, the steps included.
        return RowState::Interrupted;
    case station::Outcome::Stopped:
        return RowState::Stopped;
    case station::Outcome::Done:
    case station::Outcome::Failed:
        break;
    }
    // Once the files are complete, a missing step or a step failure outweighs the reported
    // outcome. A failed run then counts as DownloadedOnly, since its data is there, and so does
    // one reported as Done.
    if (r.downloaded && (!firstMissing(r).isEmpty() || !r.stepFailure.isEmpty()))
        return RowState::DownloadedOnly;
    return r.outcome == station::Outcome::Done ? RowState::Done : RowState::Failed;
}

// The sentence for the outcome column, built on stateOf and not on the raw outcome, so that words
// and colour agree.
QString outcomeWords(const station::LoggerReport &r)
{
    switch (stateOf(r)) {
    case RowState::Done:
        // With "erase" and "start" done this reads "Done, erased, logging on: safe to unplug".
        // markUnplugged looks for the ending from the colon on, so the two texts must change
        // together.
        return (QStringList{QStringLiteral("Done")} + doneWords(r.stepsDone)).join(QStringLiteral(", "))
               + QStringLiteral(": safe to unplug");
    case RowState::DownloadedOnly: {
        QStringList words{QStringLiteral("Downloaded")};
        words << doneWords(r.stepsDone);
        // With "stop" done and "erase" failed the row reads "Downloaded, logging off, NOT erased:
        // " and the reason. Nothing is missing when a step failure alone led to this state; then
        // only the reason follows.
        const QString missing = firstMissing(r);
        if (!missing.isEmpty())
            words << notDoneWord(missing);
        return words.join(QStringLiteral(", ")) + QStringLiteral(": ") + why(r);
    }
    case RowState::Interrupted:
        return QStringLiteral("Interrupted: plug it in again");
    case RowState::Failed:
        return QStringLiteral("Failed: ") + why(r);
    case RowState::Stopped:
        // StationRows::stopped writes the second text itself for loggers that were still at work;
        // keep both alike.
        return r.downloaded ? QStringLiteral("Stopped after the download: plug it in again for the rest")
                            : QStringLiteral("Stopped: plug it in again to continue");
    // Named so that the switch covers the whole enum and the compiler can point out a state added
    // later.
    case RowState::Working:
    case RowState::Port:
        break;
    }
    return QString();
}

// The short form for the activity column, set once a logger has ended. Working and Port rows get
// their activity elsewhere, so they have no words here.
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

// Positive seconds mean that the logger's clock is ahead. At most two units are shown and the rest
// is cut off, not rounded: 3725 gives "1 h 2 min ahead of the PC", -75 gives "1 min 15 s behind
// the PC".
QString clockOffsetWords(qint64 seconds)
{
    if (seconds == 0)
        return QStringLiteral("the same as the PC's");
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

// The lines for the details of a finished logger, in a fixed order. Outcome, advice and download
// are stated for each report; the other facts appear only when the report has them.
QStringList reportFacts(const station::LoggerReport &r)
{
    QStringList out;
    out << QStringLiteral("Outcome: %1").arg(outcomeWords(r));
    switch (stateOf(r)) {
    case RowState::Done:
        out << QStringLiteral("To do: unplug it.");
        break;
    case RowState::DownloadedOnly:
        out << QStringLiteral("To do: its files are safe, but it was not made ready to go out again. Unplug it and "
                              "call someone to look at it.");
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
    // Left out for a run reported as Done. A step's own failure has its separate line further
    // down.
    if (r.outcome != station::Outcome::Done && !r.failure.isEmpty())
        out << QStringLiteral("Why: %1").arg(r.failure);
    out << (r.downloaded ? QStringLiteral("Download: every file complete, compared with the logger and on the disk")
                         : QStringLiteral("Download: not complete"));
    if (!r.stepsAsked.isEmpty()) {
        QStringList steps;
        // Unlike the outcome column this goes through each step asked, so "logging off" is listed
        // even when logging was switched on again.
        for (const QString &step : r.stepsAsked)
            steps << (r.stepsDone.contains(step) ? doneWord(step) : notDoneWord(step));
        out << QStringLiteral("Steps after the download: %1").arg(steps.join(QStringLiteral(", ")));
    }
    if (!r.stepFailure.isEmpty())
        out << QStringLiteral("Step not done: %1").arg(r.stepFailure);
    // Either half may be missing, and the comma is set only between two. The optional is tested,
    // not its number: an offset of 0 is known and reads "the same as the PC's".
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

// The short text for a port's outcome column; portActivity and portAdvice give the next step and
// the full explanation for the same kinds. A new kind needs a case in all three and in portColour.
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
        // probedOn decides whether the station goes on trying the port or leaves it alone until
        // the device is plugged in again. portAdvice makes the same distinction.
        return n.probedOn ? QStringLiteral("check its firmware, battery and cable; tried again by itself")
                          : QStringLiteral("left alone: check its firmware, battery and cable");
    }
    return QString();
}

QString portAdvice(const station::PortNotice &n)
{
    // Each entry is one line of the details. portNotice splits the joined text at the line breaks
    // again.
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
        // The number of tries is mentioned only when there is one above zero, to avoid "after 0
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
    // The system's own message comes last, for the person who is called, and only when there is
    // one.
    if (!n.detail.isEmpty())
        out << QStringLiteral("The system says: %1").arg(n.detail);
    return out.join(QLatin1Char('\n'));
}

// Used by StationRow::colour, so that a port row takes its colour from its notice and not from its
// state.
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

QString stationNoticeText(const station::StationNotice &n)
{
    // Brings its own leading space and brackets, so the sentence reads properly with and without a
    // reason.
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
    }
    return QString();
}

QString notificationText(const StationRow &row)
{
    // A port row has no logger to name, so it starts with the port.
    if (row.state == RowState::Port)
        return QStringLiteral("%1: %2").arg(row.port, row.outcome);
    return QStringLiteral("%1 (%2): %3").arg(portName(row), row.port, row.outcome);
}

QString allDoneText(const StationCounts &c)
{
    return QStringLiteral("All loggers done. %1").arg(c.text());
}

// Ten loggers seen, seven done, one failed and one interrupted give "7 of 10 done, 2 need a
// person". The time is added only while a logger is at work.
QString overallText(const StationCounts &c, std::optional<qint64> secondsLeft)
{
    if (c.seen == 0)
        return QStringLiteral("No logger yet");
    // Done means green: a logger that ended otherwise is no part of it, and is said apart.
    QString text = QStringLiteral("%1 of %2 done").arg(groupedNumber(c.done), groupedNumber(c.seen));
    // Stopped loggers and problem ports are not counted here; StationCounts::text names both.
    const int waiting = c.downloadedOnly + c.interrupted + c.failed;
    if (waiting == 1)
        text += QStringLiteral(", 1 needs a person");
    else if (waiting > 1)
        text += QStringLiteral(", %1 need a person").arg(groupedNumber(waiting));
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

// Text colours in two sets, light ones for a dark table and dark ones for a light table. `dark`
// should come from isDark of the background the text stands on.
Rgb outcomeColour(ColourRole role, bool dark)
{
    switch (role) {
    case ColourRole::Green:
        return dark ? Rgb{0x8f, 0xf0, 0xaa} : Rgb{0x0f, 0x5c, 0x25};
    case ColourRole::Amber:
        return dark ? Rgb{0xff, 0xc9, 0x78} : Rgb{0x7a, 0x44, 0x00};
    case ColourRole::Red:
        return dark ? Rgb{0xff, 0xb0, 0xb0} : Rgb{0x9b, 0x11, 0x1a};
    case ColourRole::Neutral:
        break;
    }
    return dark ? Rgb{0xff, 0xff, 0xff} : Rgb{0, 0, 0};
}

// Lays the role's text colour thinly over the table's base colour. The result is an opaque colour,
// so it can be passed to contrastRatio as it is.
Rgb outcomeBackground(ColourRole role, const Rgb &base)
{
    const Rgb fg = outcomeColour(role, isDark(base));
    // A weighted mean per channel: an alpha of 0 would leave the base as it is, 255 would give the
    // full text colour. Since the weights add up to 255 the result stays within 0 to 255.
    const auto mix = [](int f, int b) {
        return int(std::lround((f * OUTCOME_TINT_ALPHA + b * (255 - OUTCOME_TINT_ALPHA)) / 255.0));
    };
    return Rgb{mix(fg.r, base.r), mix(fg.g, base.g), mix(fg.b, base.b)};
}

// The contrast ratio of the web accessibility guidelines: 1 for equal colours, 1.05 / 0.05 = 21
// for black on white. The order of the arguments does not matter, and the added 0.05 keeps the
// divisor above zero.
double contrastRatio(const Rgb &a, const Rgb &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDark(const Rgb &base)
{
    // The limit is on linear light, not on the colour value: a middle grey of 128 has about 0.22
    // and already counts as light.
    return luminance(base) < 0.2;
}

Rgb bannerText()
{
    return Rgb{0xff, 0xff, 0xff};
}

Rgb bannerBackground()
{
    return Rgb{0xa4, 0x16, 0x1a};
}

// A sort key, not a text to show. Letters are made lower case, so case does not affect the order.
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
        // "COM3" becomes "com000000000003" and sorts before "COM10", "com000000000010". A run
        // longer than 12 digits is kept whole and then compares as text.
        key += text.mid(i, end - i).rightJustified(12, QLatin1Char('0'));
        i = end;
    }
    return key;
}

QString StationRow::filesText() const
{
    if (files.isEmpty())
        return QString();
    qint64 blocks = 0;
    // A negative count means unknown. Without this flag files of unknown size would be reported as
    // "0 blocks"; with it the blocks are left out until at least one count is known.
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
    // The data is safe, but the logger is not ready for its next deployment:
    // as much a person's work as a failure.
    case RowState::DownloadedOnly:
    case RowState::Failed:
        return ColourRole::Red;
    case RowState::Port:
        // The notice is optional, so it is tested before use; a port row without one is amber.
        return notice ? portColour(*notice) : ColourRole::Amber;
    case RowState::Working:
    case RowState::Stopped:
        break;
    }
    return ColourRole::Neutral;
}

// Counts problem ports as well as loggers. A stopped logger is left out, as in overallText: it
// only waits for the station to run again.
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

// Files first, then the facts, then the logger's messages, as one text with line breaks.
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
        // An empty line goes between two blocks only, so the text does not begin with one when
        // there are no files.
        if (!out.isEmpty())
            out << QString();
        out << part;
    }
    return out.join(QLatin1Char('\n'));
}

QString StationCounts::text() const
{
    // Done, interrupted and failed are named even at zero, the other states only when they occur:
    // "3 loggers: 2 done, 0 interrupted, 1 failed".
    QStringList parts{QStringLiteral("%1 done").arg(groupedNumber(done))};
    if (working > 0)
        parts << QStringLiteral("%1 at work").arg(groupedNumber(working));
    if (downloadedOnly > 0)
        parts << QStringLiteral("%1 downloaded only").arg(groupedNumber(downloadedOnly));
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

StationCounts StationRows::counts() const
{
    StationCounts c;
    for (const StationRow &r : rows_) {
        // Ports are counted apart, so that `seen` equals the sum of the six logger states.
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
            break;
        case RowState::DownloadedOnly:
            ++c.downloadedOnly;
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

std::optional<qint64> StationRows::secondsLeft() const
{
    // Stays empty when no row has a pace to judge by, which is different from 0 seconds left.
    std::optional<qint64> longest;
    const qint64 t = now();
    for (const StationRow &r : rows_) {
        // A block count above zero is also what the division below needs.
        if (r.state != RowState::Working || r.total <= 0 || r.block <= 0 || t - r.startedMs < LEAST_ESTIMATE_MS)
            continue;
        // Its own pace so far, for the blocks it has yet to send.
        const double elapsed = double(t - r.startedMs) / 1000.0;
        // 100 of 400 blocks in 20 seconds leave 20 * 300 / 100 = 60 seconds. The total covers only
        // the sensors reported so far, so the estimate can rise when another one begins.
        const qint64 left = qint64(std::ceil(elapsed * double(r.total - r.block) / double(r.block)));
        // The loggers work side by side, so the slowest one decides and the times are not added
        // up.
        longest = std::max(longest.value_or(0), left);
    }
    return longest;
}

qint64 StationRows::now() const
{
    // A clock set from outside replaces the timer. Otherwise the milliseconds run from the first
    // call in the process, shared by all objects, so only differences between two readings mean
    // something.
    if (clock_)
        return clock_();
    static QElapsedTimer steady;
    if (!steady.isValid())
        steady.start();
    return steady.elapsed();
}

int StationRows::loggerRow(const QString &port, const QString &loggerId) const
{
    // Searched from the end to find the newest row. Loggers without an ID can leave several
    // finished rows on one port, and events belong to the latest.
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

// There is at most one such row for a port, because portNotice overwrites the one it finds.
int StationRows::portRow(const QString &port) const
{
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i].state == RowState::Port && rows_[i].port == port)
            return i;
    return -1;
}

// The listener is told before and after the change, the order a Qt item model needs for its begin
// and end calls. The new row goes to the end, so the indexes of the others stay valid.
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

// Later rows move up by one, so an index found before this call must be looked up again.
void StationRows::remove(int row)
{
    if (listener_)
        listener_->aboutToRemove(row);
    rows_.removeAt(row);
    if (listener_)
        listener_->removed();
}

// To be called after the row was altered. `progressOnly` tells the listener that nothing but the
// progress moved, so it can do less.
void StationRows::changed(int row, bool progressOnly)
{
    if (listener_)
        listener_->changed(row, progressOnly);
}

void StationRows::markUnplugged(const QString &port, const QString &exceptLoggerId)
{
    for (int i = 0; i < rows_.size(); ++i) {
        StationRow &r = rows_[i];
        // A logger at work is left alone; its end is reported by loggerFinished or stopped. Rows
        // already marked are skipped, so they are not announced twice.
        if (r.port != port || r.unplugged || r.state == RowState::Port || r.state == RowState::Working)
            continue;
        // The logger that is on the port now is not marked, because loggerStarted is about to
        // reuse its row.
        if (!exceptLoggerId.isEmpty() && r.loggerId == exceptLoggerId)
            continue;
        r.unplugged = true;
        // "Done, erased: safe to unplug" becomes "Done, erased, unplugged". Other outcomes keep
        // their words, as they still tell what is to be done.
        if (r.state == RowState::Done)
            r.outcome.replace(QStringLiteral(": safe to unplug"), QStringLiteral(", unplugged"));
        r.activity = QStringLiteral("unplugged");
        changed(i);
    }
}

void StationRows::portNotice(const station::PortNotice &notice)
{
    // The row is built anew for each notice, so nothing of an earlier problem on the port remains.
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

// The port is free again: its problem row goes, and loggers that finished on it are shown as
// unplugged.
void StationRows::portCleared(const QString &port)
{
    const int at = portRow(port);
    if (at >= 0)
        remove(at);
    markUnplugged(port, QString());
}

void StationRows::loggerStarted(const QString &port, const QString &loggerId)
{
    // A logger that answers settles the port's problem. The row is removed before loggerRow is
    // asked, since removing shifts the indexes.
    const int held = portRow(port);
    if (held >= 0)
        remove(held);
    // Another logger on this port means that the earlier one is gone. Without an ID there is no
    // exception, so each finished row on the port is marked.
    markUnplugged(port, loggerId);
    StationRow fresh;
    fresh.port = port;
    fresh.loggerId = loggerId;
    fresh.state = RowState::Working;
    fresh.activity = QStringLiteral("starting");
    fresh.startedMs = now();
    int at = loggerRow(port, loggerId);
    // A logger's ID names one logger on any port; a logger without one is
    // the same row only while it works on the same port.
    if (at >= 0 && (!loggerId.isEmpty() || rows_[at].state == RowState::Working)) {
        // Plugged in again: the same row, on the port it is on now. The files
        // of its last run stay listed until this run reports its own.
        fresh.files = rows_[at].files;
        fresh.run = rows_[at].run;
        // Whatever was not copied starts afresh: messages, facts, progress and the unplugged mark
        // of the last run are gone.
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
    // Progress for a row that has already ended means a new run, so the row is started again. The
    // index is looked up once more because loggerStarted may remove and insert rows.
    if (at < 0 || rows_[at].state != RowState::Working) {
        loggerStarted(port, loggerId);
        at = loggerRow(port, loggerId);
    }
    StationRow &r = rows_[at];
    // Read before the totals are overwritten. The first progress of a run is announced as a full
    // change, the later ones as progress only.
    const bool wasDownloading = r.total > 0;
    r.port = port;
    r.sensors[sensor] = qMakePair(block, total);
    // One bar over every sensor reported so far: it does not start from
    // nothing again with each sensor.
    r.block = r.total = 0;
    // With 100 of 400 blocks from one sensor and 50 of 200 from another the bar stands at 150 of
    // 600. A repeated report replaces its sensor's entry and is not added twice.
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
    // Unlike progress, a message does not restart a row that has ended: a late line is added to
    // the finished run.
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
    // The sensor is not known yet and -1 marks the block count as unknown. loggerFinished replaces
    // these entries with the report's.
    if (!known)
        r.files.append(RowFile{QString(), line, -1});
    changed(at);
}

// Returns the index of the finished row, which holds until a row is removed.
int StationRows::loggerFinished(const station::LoggerReport &report)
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
    r.report = report;
    r.activity = toDoWords(r.state);
    // Ends the progress bar and keeps old counts from leaking into a later run.
    r.block = r.total = 0;
    r.sensors.clear();
    // The report has the last word on the files; those kept from an earlier run and those from
    // result lines are dropped. Entries without a path are left out. The messages in `lines` are
    // kept.
    r.files.clear();
    for (const station::FileState &f : report.files)
        if (!f.path.isEmpty())
            r.files.append(RowFile{f.sensor, f.path, f.blocks});
    r.facts = reportFacts(report);
    changed(at);
    return at;
}

// The station has ended: problem ports are no longer watched, so their rows go, and loggers still
// at work become Stopped. Finished rows stay as they are.
void StationRows::stopped()
{
    // Backwards, so that a removal does not move rows that are still to be checked.
    for (int i = rows_.size() - 1; i >= 0; --i)
        if (rows_[i].state == RowState::Port)
            remove(i);
    for (int i = 0; i < rows_.size(); ++i) {
        StationRow &r = rows_[i];
        if (r.state != RowState::Working)
            continue;
        r.state = RowState::Stopped;
        r.outcome = QStringLiteral("Stopped: plug it in again to continue");
        r.activity = toDoWords(r.state);
        // Without progress the row no longer shows a half-filled bar.
        r.block = r.total = 0;
        r.sensors.clear();
        changed(i);
    }
}

} // namespace stationview
