#pragma once
// The steps that make a logger ready to go out again after its download, as
// one table: each step's word (on the command line and in the record), its
// words done and not done in the console and in the station window, the
// window's check box, what it must have before it may run, and its runner.
// The command line, the window, the record and the steps' own run all read
// this table; a new step is a row here and a runner.

#include "study/deployment_checks.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

class SerialLink;

namespace station {

struct Invocation;
struct JobSink;
struct ReadyAgainRequest;

// In the order they run. A new step goes where it runs.
enum class Step {
    StopLogging,  // logging switched off, found on before an erase
    Erase,        // all recorded data
    Configure,    // the study's user parameters written and read back
    SetClock,     // from the PC's clock
    StartLogging, // logging switched on
};

// How a step's runner ended: done (exit status 0), or not done with the exit
// status and why, in the job's own words.
struct StepEnd {
    int exitCode = 0;
    QString why;
    // The command was sent and what it did could not be read back.
    bool stateUnknown = false;
    // Done by its read-back although its acknowledgement was lost: what to tell.
    QString detail{};
    // With a study: the check its read-back failed (settings, clock); `why` is its text.
    std::optional<study::CheckFailure> check{};
    // With a study, set-time: when the clock was read back set (ISO 8601 UTC).
    QString clockSetAtUtc{};
    bool done() const { return exitCode == 0; }
};

// Runs one step on the logger behind `link`, telling its lines through `sink`;
// sends nothing once `stop` is set.
using StepRunner = StepEnd (*)(SerialLink &link, const JobSink &sink, const ReadyAgainRequest &request,
                               const std::atomic<bool> *stop);

// What a step must have before it runs; refused otherwise.
enum StepNeed : unsigned {
    NeedsNothing = 0,
    // Every block the logger holds is in a file proven whole, still there and
    // flushed, just before the step (readyAgainJob proves it).
    NeedsProvenFiles = 1u << 0,
    // The download began at block 1, or the files lack the blocks before it.
    NeedsFirstBlock = 1u << 1,
    // A study names the settings to write.
    NeedsStudy = 1u << 2,
};

struct StepRow {
    Step step;
    // On the command line (--then WORD) and in the record's steps and a
    // report's stepsAsked / stepsDone.
    const char *word;
    // The step may be asked for (--then, a check box); one that is not comes
    // with another (logging is switched off for an erase).
    bool askable;
    // The command line's help for it; nullptr while the command line cannot
    // give what it needs (it is then refused with the reason).
    const char *help;
    // The console's line once done, and its pattern of why not (%1: why).
    const char *consoleDone;
    const char *consoleNotDone;
    // The window's words in the outcome column and the details, done and not.
    const char *rowDone;
    const char *rowNotDone;
    // The window's check box: its label (with its shortcut) and object name;
    // nullptr: no check box of its own.
    const char *boxLabel;
    const char *boxName;
    // Asked with No as the default when its check box is ticked; nullptr: no question.
    const char *boxQuestionTitle;
    const char *boxQuestion;
    unsigned needs; // StepNeed flags
    // nullptr: run by readyAgainJob's proof, not in the steps' turn.
    StepRunner run;
};

// Every step, in the order they run.
const StepRow *stepRows();
int stepRowCount();
const StepRow &stepRow(Step step);
// The row of a step's word; nullptr when none has it.
const StepRow *stepByWord(const QString &word);
// The words --then offers (askable, with help), in the order they run.
QStringList offeredStepWords();

// The line that says a step was not done and why (the console's, the
// record's and the details'): the visit's failure.
QString stepNotDoneLine(Step step, const QString &why);

// Why the steps asked cannot be run for this request, or empty when they
// can: steps follow only a download by the station (watch, --port all, the
// station window), each step must be one that may be asked for, and each
// must have what it needs (an erase a download from block 1, configure a study).
QString stepsProblem(const Invocation &invocation);

} // namespace station
