/*
 * Runs one store command from start to exit status. Both commands first check the target and the
 * folder, then bring the folder's completed dumps into the queue. Status prints the pending items
 * and their totals and stops there; push goes on to load credentials, send the queue through a
 * client and print what is left. Results go through console.result, while the command's own errors
 * carry its name as a prefix.
 */
#include "store_command.h"

#include "store/upload_queue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace cli {

using station::Command;

int runStoreCommand(Console &console, const station::Invocation &inv)
{
    const char *name = inv.command == Command::StorePush ? "store push" : "store status";
    const auto say = [&](const QString &line) { console.message(QLatin1String(name) + QStringLiteral(": ") + line); };
    const store::TargetResult target = store::parseTarget(inv.store, inv.storeEndpoint, inv.storeRegion);
    if (!target.target) {
        say(target.error);
        return station::EXIT_USAGE;
    }
    if (!QFileInfo(inv.dir).isDir()) {
        say(QStringLiteral("%1: no such folder").arg(inv.dir));
        return station::EXIT_FILE;
    }
    store::UploadQueue queue(inv.dir);
    QString why;
    // A negative return is the failure; zero lets the command go on.
    if (queue.enqueueCompletedDumps(&why) < 0) {
        say(why);
        return station::EXIT_FILE;
    }

    if (inv.command == Command::StoreStatus) {
        for (const store::QueueItem &item : queue.pending())
            console.result(QStringLiteral("%1\t%2\t%3")
                               .arg(store::objectKey(*target.target, item.key))
                               .arg(item.size)
                               .arg(QDir::toNativeSeparators(item.path)));
        const store::QueueTotals t = queue.totals();
        console.result(QStringLiteral("%1 files, %2 bytes wait for %3")
                           .arg(t.files)
                           .arg(t.bytes)
                           .arg(target.target->describe()));
        return station::EXIT_OK;
    }

    // Loaded only once status has returned, so listing the queue needs no credentials in the
    // environment.
    const store::CredentialsResult credentials = store::loadCredentials(QProcessEnvironment::systemEnvironment());
    if (!credentials.credentials) {
        say(credentials.error);
        return station::EXIT_USAGE;
    }
    store::S3Client client(*target.target, *credentials.credentials);
    store::PushEvents events;
    // Both callbacks hold the console by reference, so they must not be called after this function
    // returns.
    events.confirmed = [&](const store::QueueItem &, const store::UploadResult &r) { console.result(r.line()); };
    events.failed = [&](const store::QueueItem &, const QString &line) { console.message(line); };
    QElapsedTimer clock;
    clock.start();
    const store::PushReport report = store::pushPending(queue, client, events);
    // Dividing by 1000.0 keeps the fraction: 2340 ms becomes 2.34 and prints as 2.3.
    const double seconds = double(clock.elapsed()) / 1000.0;
    if (report.ended)
        console.message(report.ended.line);
    if (report.skipped > 0)
        say(QStringLiteral("%1 objects are being uploaded by another uploader on this folder; left to it")
                .arg(report.skipped));
    // Totals are taken again after the push, so they count what still waits.
    const store::QueueTotals left = queue.totals();
    console.result(QStringLiteral("%1 confirmed, %2 bytes sent in %3 s; %4 files, %5 bytes wait for %6")
                       .arg(report.confirmed)
                       .arg(report.bytesSent)
                       .arg(seconds, 0, 'f', 1)
                       .arg(left.files)
                       .arg(left.bytes)
                       .arg(target.target->describe()));
    // An ended run outranks failed objects: with both, the status is EXIT_STORE. Skipped objects
    // alone still give EXIT_OK.
    if (report.ended)
        return station::EXIT_STORE;
    return report.failed > 0 ? station::EXIT_FILE : station::EXIT_OK;
}

} // namespace cli
