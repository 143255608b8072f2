/*
 * Decides whether a logger may go out for a study and records why not in the outcome.
 * readyAgainJob runs the checks once before its proof and steps, then passes each step's end
 * through here, so the readiness stored by the first call is what the later ones fill in or mark
 * failed. Without a study the checks pass and a step's failure is worded plainly. The info file
 * note works apart from the outcome.
 */
#include "readiness.h"

#include "study/memory_budget.h"

#include <QFile>

namespace station {

QString notReadyLine(const QString &why) { return QStringLiteral("NOT ready: ") + why; }

namespace {

// The outcome's readiness must already be set, as it is dereferenced unchecked. Two failures with
// texts A and B give the reason "A; B" and the failure "NOT ready: A; B".
void failWith(JobOutcome &outcome, const QList<study::CheckFailure> &failures)
{
    QStringList words, texts;
    for (const study::CheckFailure &failure : failures) {
        words << study::checkWord(failure.check);
        texts << failure.text;
    }
    outcome.readiness->failedCheck = words.join(QStringLiteral(", "));
    outcome.readiness->failedWhy = texts.join(QStringLiteral("; "));
    outcome.exitCode = EXIT_LINK;
    outcome.failure = notReadyLine(outcome.readiness->failedWhy);
    outcome.failureTold = false;
    outcome.stepFailure = outcome.failure;
}

} // namespace

bool readinessBeforeSteps(JobOutcome &outcome, const ReadyAgainRequest &request)
{
    if (!request.study)
        return true;
    const study::Study &s = *request.study;
    Readiness readiness;
    readiness.study = s.name;
    const QString loggerId =
        outcome.snapshot && outcome.snapshot->qv_device_tl_id ? *outcome.snapshot->qv_device_tl_id : QString();
    QList<study::CheckFailure> failures;
    if (request.roster) {
        if (const study::RosterEntry *entry = request.roster->find(loggerId)) {
            readiness.label = entry->label;
            readiness.rosterColumns = entry->extra;
        } else if (const auto miss = study::checkRoster(s, *request.roster, loggerId)) {
            failures << *miss;
        }
    }
    // Nothing is erased yet at this point, so a planned erase is judged by the empty memory it
    // will leave, not by what is free now.
    const bool erased = request.then.has(Step::Erase);
    if (outcome.snapshot) {
        readiness.memoryDays = study::memoryDays(s.settings, erased ? study::emptyMemory()
                                                                    : study::freeMemory(*outcome.snapshot));
        failures << study::checkBeforeDeparture(s, *outcome.snapshot,
                                                erased ? study::MemoryAtDeparture::Erased
                                                       : study::MemoryAtDeparture::AsIs);
    }
    // Stored before the verdict, so that a refused logger still carries its label and memory days,
    // and failWith has a readiness to write to.
    outcome.readiness = readiness;
    if (!outcome.snapshot) {
        outcome.exitCode = EXIT_LINK;
        outcome.failure = outcome.stepFailure = notReadyLine(QStringLiteral("the logger's configuration is not known"));
        outcome.failureTold = false;
        return false;
    }
    if (failures.isEmpty())
        return true;
    failWith(outcome, failures);
    return false;
}

QString readinessAfterStep(JobOutcome &outcome, Step step, const StepEnd &end, const ReadyAgainRequest &request)
{
    if (!outcome.readiness || !request.study)
        return end.done() ? QString() : stepNotDoneLine(step, end.why);
    if (end.check) {
        failWith(outcome, {*end.check});
        // Replaces the link status failWith has just set with the step's own.
        outcome.exitCode = end.exitCode;
        return outcome.failure;
    }
    if (!end.done())
        return stepNotDoneLine(step, end.why);
    if (step == Step::Configure)
        outcome.readiness->settings = study::settingsSummary(request.study->settings);
    if (!end.clockSetAtUtc.isEmpty())
        outcome.readiness->clockSetAtUtc = end.clockSetAtUtc;
    return QString();
}

bool noteStudyInInfoFile(const QString &path, const study::Study &s, const study::Roster *roster,
                         const QString &loggerId, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        *error = file.errorString();
        return false;
    }
    // One CRLF anywhere in the file makes the added lines end in CRLF too; an empty file gets
    // plain newlines.
    const QByteArray eol = file.readAll().contains("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
    const study::RosterEntry *entry = roster ? roster->find(loggerId) : nullptr;
    QByteArray lines = eol + "Study: " + s.name.toUtf8() + eol + "Study settings: "
                       + study::studySummary(s).toUtf8() + eol;
    if (roster)
        lines += "Label: " + (entry ? entry->label.toUtf8() : QByteArray("- (not on the roster)")) + eol;
    // A short write or a failed flush also counts as failure, though part of the lines may then be
    // in the file.
    if (!file.seek(file.size()) || file.write(lines) != lines.size() || !file.flush()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace station
