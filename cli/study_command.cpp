/*
 * Writes or shows a study file, and fills an invocation's study and roster from their files.
 * Loading yields either a value or an error line, and the error goes to the console before the
 * failure is returned.
 */
#include "study_command.h"

#include <QFileInfo>

namespace cli {

using station::Command;

int runStudyFile(Console &console, const station::Invocation &inv)
{
    if (inv.command == Command::StudyNew) {
        if (QFileInfo::exists(inv.studyFile)) {
            console.message(QStringLiteral("study new: %1 exists already; give another file").arg(inv.studyFile));
            return station::EXIT_FILE;
        }
        QString error;
        // The study is dereferenced unchecked, so the caller must have set it for StudyNew.
        if (!study::saveStudy(*inv.study, inv.studyFile, &error)) {
            console.message(QStringLiteral("study new: ") + error);
            return station::EXIT_FILE;
        }
        console.result(inv.studyFile);
        return station::EXIT_OK;
    }
    const study::StudyLoad load = study::loadStudy(inv.studyFile);
    if (!load.study) {
        console.message(load.error);
        return station::EXIT_FILE;
    }
    for (const QString &line : study::studyLines(*load.study))
        console.result(line);
    return station::EXIT_OK;
}

bool readStudyFirst(Console &console, station::Invocation &inv)
{
    // A study already in the invocation is kept and its file is not read; an empty path is no
    // error.
    if (!inv.studyFile.isEmpty() && !inv.study) {
        const study::StudyLoad load = study::loadStudy(inv.studyFile);
        if (!load.study) {
            console.message(load.error);
            return false;
        }
        inv.study = load.study;
    }
    // When the roster fails, a study loaded above stays in the invocation.
    if (!inv.rosterFile.isEmpty() && !inv.roster) {
        const study::RosterLoad load = study::loadRoster(inv.rosterFile);
        if (!load.roster) {
            console.message(load.error);
            return false;
        }
        inv.roster = load.roster;
    }
    return true;
}

} // namespace cli
