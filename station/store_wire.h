#pragma once
// A station's files to the store (--store): which files of a visit go there,
// the uploader for the station's folder, and the erase's wait for them. The
// uploads run on the uploader's own thread; nothing here holds a port.

#include "invocation.h"
#include "visit.h"

#include "store/uploader.h"

#include <memory>

namespace station {

// The folder whose files go to the store: --dir, or the Documents folder.
QString storeFolderOf(const Invocation &invocation);

// The uploader for `invocation`'s store and folder, not started; null, with
// why in *error, when the target does not parse or there are no keys (the
// request check says so before anything starts).
std::unique_ptr<store::StoreUploader> makeStoreUploader(const Invocation &invocation, QString *error = nullptr);

// The files of a download that the store is to hold: each sensor's
// completed dump and its checksum file, and the info file.
QStringList storeFilesOf(const QList<SensorResult> &sensors, const QString &infoFile);

// Queues the visit's files and, when not empty, its record line as an
// object of its own; the lines of what could not be queued.
QStringList queueVisitForStore(store::UploadQueue &queue, const Visit &visit, const QString &recordLine);

// What the erase says when its files are not all confirmed in the store.
extern const char NOT_ERASED_WAITING_FOR_STORE[];

} // namespace station
