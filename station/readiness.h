#pragma once
// A logger readied for a study: the checks before any step changes it, and
// what the steps' read-backs decide after. Internal to the station's jobs;
// the result is the outcome's `readiness`, which the visit carries.

#include "port_jobs.h"

namespace station {

// "NOT ready: WHY": the failure of a logger downloaded but not readied.
QString notReadyLine(const QString &why);

// With a study: the readiness begun (the study, the roster's label, the
// memory days as the logger goes out) and the checks before any step (the
// roster, then battery, firmware and memory, on the memory an erase leaves
// when one is asked, the logger's free part otherwise). False, with the
// outcome failed and every check that failed named, when one fails: the
// logger is then left as it was. True without a study.
bool readinessBeforeSteps(JobOutcome &outcome, const ReadyAgainRequest &request);

// After a step's end: its read-back facts into the readiness (the settings
// applied, the clock set at), or the check it failed. The line that says a
// step was not done, for the outcome's failure.
QString readinessAfterStep(JobOutcome &outcome, Step step, const StepEnd &end, const ReadyAgainRequest &request);

// The info file written with a download names the study the logger is
// readied for, and its label on the roster: lines appended to `path`.
// False with `error` set when the file cannot be written.
bool noteStudyInInfoFile(const QString &path, const study::Study &study, const study::Roster *roster,
                         const QString &loggerId, QString *error);

} // namespace station
