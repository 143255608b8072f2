#include "request_check.h"

#include "download/dump_file.h"
#include "download/dump_inspect.h"
#include "protocol/memory_map.h"
#include "views/info_text.h"

#include <QDir>

namespace station {

JobOutcome checkRequest(const Invocation &inv)
{
    const QString steps = stepsProblem(inv);
    if (!steps.isEmpty())
        return JobOutcome::failed(EXIT_USAGE, steps);
    for (const QString &name : inv.sensors)
        if (!sensorRegionByName(name))
            return JobOutcome::failed(EXIT_USAGE, QStringLiteral("unknown sensor \"%1\"").arg(name));

    const auto folderCheck = [](const QString &folder, const QString &what) {
        const QString advice = missingFolderAdvice(QDir(folder).filePath(QStringLiteral("file")));
        return advice.isEmpty() ? JobOutcome() : JobOutcome::failed(EXIT_FILE, QStringLiteral("cannot write %1: ").arg(what) + advice);
    };
    const QString folder = inv.dir.isEmpty() ? info::documentsFolder() : inv.dir;
    if ((inv.command == Command::SetTime && !inv.noInfoFile) || (inv.command == Command::Info && inv.infoFile))
        return folderCheck(folder, QStringLiteral("the info file"));
    if (inv.command != Command::Download)
        return JobOutcome();
    if (inv.resume.isEmpty())
        return folderCheck(folder, QStringLiteral("the dump file"));
    const DumpFileInfo file = inspectDumpFile(inv.resume);
    if (file.verdict != DumpVerdict::Ok && file.verdict != DumpVerdict::PartialBlock)
        return JobOutcome::failed(EXIT_FILE, QStringLiteral("cannot resume: %1: %2").arg(inv.resume, dumpVerdictText(file)));
    return JobOutcome();
}

} // namespace station
