/*
 * Runs a study's two jobs on a connected logger. Both start from one snapshot and return its
 * outcome at once when it did not succeed. The check job holds the snapshot against the study and
 * gathers the failures before it gives a verdict; the save job puts the snapshot's settings into a
 * copy of a given study and writes that out once nothing speaks against it. Lines for the person
 * go to the sink on the way, and the verdict is in the returned outcome.
 */
#include "study_jobs.h"

#include "info_report.h"
#include "job_common.h"

#include "study/memory_budget.h"

#include <QFileInfo>

namespace station {

JobOutcome studyCheckJob(SerialLink &link, const JobSink &sink, const study::Study &study,
                         study::MemoryAtDeparture memory, const study::Roster *roster, const std::atomic<bool> *stop,
                         const DeviceSnapshot *known)
{
    DeviceSnapshot s;
    JobOutcome outcome = snapshotOnce(link, s, sink, known, stop);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    // A logger missing from the roster does not end the check: its failure is gathered with those
    // from checkBeforeDeparture(), so one run tells everything that has to be put right.
    QList<study::CheckFailure> failures;
    QString as;
    if (roster) {
        if (const std::optional<study::CheckFailure> f = study::checkRoster(study, *roster, *s.qv_device_tl_id))
            failures << *f;
        else
            as = QStringLiteral(" as ") + roster->find(*s.qv_device_tl_id)->label;
    }
    failures << study::checkBeforeDeparture(study, s, memory);
    if (failures.isEmpty()) {
        // The days are reckoned on the memory the logger goes out with: when it is to be erased
        // first, an empty memory counts and not what the snapshot shows in use.
        const study::FreeMemory free =
            memory == study::MemoryAtDeparture::Erased ? study::emptyMemory() : study::freeMemory(s);
        const std::optional<double> days = study::memoryDays(study.settings, free);
        QStringList facts;
        facts << QStringLiteral("battery %1").arg(study::voltsText(s.main_voltage_mv.value_or(0)));
        facts << QStringLiteral("firmware %1").arg(s.qv_firmware_version.value_or(QStringLiteral("unknown")));
        facts << QStringLiteral("the memory lasts %1 days at these rates, the study plans %2")
                     .arg(days ? study::daysFigure(*days) : QStringLiteral("?"))
                     .arg(study.days);
        sink.result(QStringLiteral("fit for study %1%2: %3").arg(study.name, as, facts.join(QStringLiteral(", "))));
        return outcome;
    }
    // The full sentences go out as messages, while the outcome carries just the short words. Two
    // failures end as "2 checks failed (A, B)", one as "1 check failed (A)".
    QStringList words;
    for (const study::CheckFailure &f : failures) {
        sink.message(f.text);
        words << study::checkWord(f.check);
    }
    return JobOutcome::failed(EXIT_LINK, QStringLiteral("not fit for study %1: %2 check%3 failed (%4)")
                                             .arg(study.name)
                                             .arg(failures.size())
                                             .arg(failures.size() == 1 ? QString() : QStringLiteral("s"))
                                             .arg(words.join(QStringLiteral(", "))));
}

JobOutcome saveStudyJob(SerialLink &link, const JobSink &sink, const study::Study &base, const QString &path,
                        const std::atomic<bool> *stop, const DeviceSnapshot *known)
{
    DeviceSnapshot s;
    JobOutcome outcome = snapshotOnce(link, s, sink, known, stop);
    if (outcome.exitCode != EXIT_OK)
        return outcome;
    // The settings are shown before anything can be refused, so the person sees what the logger
    // holds even when no study is saved.
    for (const QString &line : settingsLines(s))
        sink.result(line);
    QString why;
    const std::optional<study::Settings> settings = study::settingsOf(s, &why);
    if (!settings)
        return JobOutcome::failed(EXIT_LINK, QStringLiteral("no study saved: ") + why);
    // Name, days and the rest come from `base`; just the settings are replaced. The test for
    // problems runs on the combined study, because settings that are fine alone may not fit the
    // days planned.
    study::Study made = base;
    made.settings = *settings;
    const QString problem = study::problem(made);
    if (!problem.isEmpty())
        return JobOutcome::failed(EXIT_USAGE, QStringLiteral("no study saved: the logger's settings make no study: ") + problem);
    if (QFileInfo::exists(path))
        return JobOutcome::failed(EXIT_FILE, QStringLiteral("no study saved: %1 exists already; give another file").arg(path));
    QString error;
    if (!study::saveStudy(made, path, &error))
        return JobOutcome::failed(EXIT_FILE, QStringLiteral("no study saved: ") + error);
    outcome.file = path;
    sink.result(QStringLiteral("study saved: ") + path);
    return outcome;
}

} // namespace station
