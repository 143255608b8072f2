/*
 * Connects a station's folder and its visits to the store uploader. makeStoreUploader() turns the
 * invocation into an uploader for the folder that storeFolderOf() picks, and queueVisitForStore()
 * hands a visit's files, as listed by storeFilesOf(), to the upload queue. Trouble comes back as
 * text: one error for the uploader, or a line for each thing the queue refused.
 */
#include "store_wire.h"

#include "download/file_checksum.h"
#include "views/info_text.h"

#include <QFileInfo>
#include <QProcessEnvironment>

namespace station {

const char NOT_ERASED_WAITING_FOR_STORE[] = "Downloaded, NOT erased: waiting for the store (the data is in the folder)";

QString storeFolderOf(const Invocation &inv) { return inv.dir.isEmpty() ? info::documentsFolder() : inv.dir; }

std::unique_ptr<store::StoreUploader> makeStoreUploader(const Invocation &inv, QString *error)
{
    // No store asked for is not an error: null comes back with *error untouched, which sets it
    // apart from the two refusals below.
    if (inv.store.isEmpty())
        return {};
    const store::TargetResult target = store::parseTarget(inv.store, inv.storeEndpoint, inv.storeRegion);
    if (!target.target) {
        if (error)
            *error = target.error;
        return {};
    }
    const store::CredentialsResult keys = store::loadCredentials(QProcessEnvironment::systemEnvironment());
    if (!keys.credentials) {
        if (error)
            *error = keys.error;
        return {};
    }
    return std::make_unique<store::StoreUploader>(storeFolderOf(inv), *target.target, *keys.credentials);
}

QStringList storeFilesOf(const QList<SensorResult> &sensors, const QString &infoFile)
{
    QStringList files;
    for (const SensorResult &r : sensors) {
        // A file cut short has no checksum yet: it goes once it is complete.
        if (r.file.isEmpty() || r.exitCode != EXIT_OK || r.action == SensorResult::Action::NotDone
            || r.action == SensorResult::Action::Skipped)
            continue;
        // The dump and its checksum file go as a pair. A file that was already complete before
        // this visit passes the test above too, so it is listed again.
        files << r.file << checksumPathFor(r.file);
    }
    if (!infoFile.isEmpty())
        files << infoFile;
    return files;
}

QStringList queueVisitForStore(store::UploadQueue &queue, const Visit &visit, const QString &recordLine)
{
    QStringList problems;
    QString why;
    for (const QString &file : storeFilesOf(visit.sensors, visit.infoFile))
        if (QFileInfo::exists(file) && !queue.enqueueFile(file, &why))
            problems << why;
    if (!recordLine.isEmpty()) {
        const QByteArray bytes = recordLine.toUtf8() + '\n';
        // The time goes into the object's key. A visit whose end was not noted yet has no valid
        // endedAt, so the present UTC time takes its place.
        const QDateTime at = visit.endedAt.isValid() ? visit.endedAt : QDateTime::currentDateTimeUtc();
        if (!queue.enqueueText(store::recordLineKey(at, bytes), bytes, &why))
            problems << why;
    }
    return problems;
}

} // namespace station
