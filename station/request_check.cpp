/*
 * Decides whether a request may start, and returns the first problem found or a default JobOutcome
 * when there is none. The order of the tests therefore decides which message a user sees when
 * several things are wrong. The steps come first, then study and roster, sensor names and store,
 * and last the folder or the file to continue.
 */
#include "request_check.h"

#include "download/dump_file.h"
#include "download/dump_inspect.h"
#include "protocol/memory_map.h"
#include "store/credentials.h"
#include "store/store_target.h"
#include "views/info_text.h"

#include <QDir>

namespace station {

JobOutcome checkRequest(const Invocation &inv)
{
    const QString steps = stepsProblem(inv);
    if (!steps.isEmpty())
        return JobOutcome::failed(EXIT_USAGE, steps);
    // A study is read whole before anything starts: nothing goes to a logger on a file not read.
    if (inv.command == Command::Download && !inv.studyFile.isEmpty() && !inv.study)
        return JobOutcome::failed(EXIT_FILE, QStringLiteral("%1: the study file was not read; nothing sent").arg(inv.studyFile));
    // A roster that was named but not loaded is a file error; the next two tests deal with loaded
    // ones, where the combination is wrong, and give the usage status.
    if (inv.command == Command::Download && !inv.rosterFile.isEmpty() && !inv.roster)
        return JobOutcome::failed(EXIT_FILE, QStringLiteral("%1: the roster was not read; nothing sent").arg(inv.rosterFile));
    if (inv.command == Command::Download && inv.roster && !inv.study)
        return JobOutcome::failed(EXIT_USAGE, QStringLiteral("a roster is a study's: give the study with it"));
    if (inv.command == Command::Download && inv.study && !inv.allPorts)
        return JobOutcome::failed(EXIT_USAGE, QStringLiteral("a study readies the loggers of --port all or watch"));
    // Applies to whatever command is asked; an empty list passes.
    for (const QString &name : inv.sensors)
        if (!sensorRegionByName(name))
            return JobOutcome::failed(EXIT_USAGE, QStringLiteral("unknown sensor \"%1\"").arg(name));

    // A store is checked before anything starts: its target parses and keys
    // are there (the error names where they were looked for, never a secret).
    if (!inv.store.isEmpty()) {
        // Parsed before the keys are looked up, so a mistyped target is reported even when the
        // keys are missing too. Both results are dropped after the check.
        const store::TargetResult target = store::parseTarget(inv.store, inv.storeEndpoint, inv.storeRegion);
        if (!target.target)
            return JobOutcome::failed(EXIT_USAGE, QStringLiteral("--store: ") + target.error);
        const store::CredentialsResult keys = store::loadCredentials(QProcessEnvironment::systemEnvironment());
        if (!keys.credentials)
            return JobOutcome::failed(EXIT_USAGE, QStringLiteral("--store: ") + keys.error);
    }

    // missingFolderAdvice takes the path of a file, so a placeholder name is added: the folder
    // /data is tested as /data/file. Empty advice means the folder will do.
    const auto folderCheck = [](const QString &folder, const QString &what) {
        const QString advice = missingFolderAdvice(QDir(folder).filePath(QStringLiteral("file")));
        return advice.isEmpty() ? JobOutcome() : JobOutcome::failed(EXIT_FILE, QStringLiteral("cannot write %1: ").arg(what) + advice);
    };
    // The same fallback as in Station::folderUsable, so both look at the same folder.
    const QString folder = inv.dir.isEmpty() ? info::documentsFolder() : inv.dir;
    // Setting the time writes an info file unless told not to; the info command writes one only
    // when asked.
    if ((inv.command == Command::SetTime && !inv.noInfoFile) || (inv.command == Command::Info && inv.infoFile))
        return folderCheck(folder, QStringLiteral("the info file"));
    if (inv.command != Command::Download)
        return JobOutcome();
    // A new download needs the folder. One that continues a file is judged by that file instead.
    if (inv.resume.isEmpty())
        return folderCheck(folder, QStringLiteral("the dump file"));
    // A dump that ends inside a block can still be continued, so PartialBlock passes along with
    // Ok.
    const DumpFileInfo file = inspectDumpFile(inv.resume);
    if (file.verdict != DumpVerdict::Ok && file.verdict != DumpVerdict::PartialBlock)
        return JobOutcome::failed(EXIT_FILE, QStringLiteral("cannot resume: %1: %2").arg(inv.resume, dumpVerdictText(file)));
    return JobOutcome();
}

} // namespace station
