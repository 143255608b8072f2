#pragma once
// What a folder still has to upload to the store, kept in the folder itself,
// so that a station that is closed, crashes or loses power uploads it when it
// starts again, and so does any other station PC on the same shared folder.
//
// FOLDER/.tolmir-store/pending/ID.json   one marker per object that waits:
//                                        its key, the file (or for a text,
//                                        ID.txt beside it), size, SHA-256
// FOLDER/.tolmir-store/done/ID.json      one record per object the store
//                                        confirmed: the key it is under, the
//                                        size and SHA-256 it confirmed
// ID is the first 32 hex digits of the SHA-256 of the object's relative key,
// so that queueing an object again finds its own marker. A marker is written
// to a temporary name and renamed into place; it is removed only after the
// store confirmed the bytes (S3Client::upload), and its done record is
// written before that. An uploader claims a marker with an exclusive lock on
// it (FileLock): the lock goes with the process, so a crash mid-upload leaves
// the marker waiting and free. Two uploaders on one folder never take the
// same marker at once, and the store's own rules (HEAD first, PUT only if
// absent) keep an object from being sent twice even across a gap.

#include "store/s3_client.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class FileLock;

namespace store {

// The hidden folder in the dump folder that holds the queue.
constexpr const char QUEUE_FOLDER[] = ".tolmir-store";

struct QueueItem {
    QString id;
    QString key;          // relative to the store's prefix, '/' between parts
    QString path;         // the bytes: the folder's file, or a queued text's payload
    bool text = false;    // a line of text queued as an object of its own
    qint64 size = 0;      // when queued
    QByteArray sha256Hex; // known when queued (a checksum file's), else empty
    QString queuedUtc;    // ISO 8601
};

struct QueueTotals {
    int files = 0;
    qint64 bytes = 0;
    bool operator==(const QueueTotals &o) const { return files == o.files && bytes == o.bytes; }
    bool operator!=(const QueueTotals &o) const { return !(*this == o); }
};

// A relative key for one record line: "records/YYYY-MM-DD/HHMMSSZ-<16 hex
// of the line's SHA-256>.csv", from the moment of the visit. The same line
// gets the same key, so that queueing it twice stores it once.
QString recordLineKey(const QDateTime &utc, const QByteArray &line);

class UploadQueue {
public:
    explicit UploadQueue(const QString &folder);
    QString folder() const { return m_folder; }

    // Queues a file of the folder (an absolute path inside it, or one
    // relative to it) under its path relative to the folder. A file with a
    // checksum file beside it (a completed dump) is queued with that file's
    // SHA-256. False, with the reason in *why.
    bool enqueueFile(const QString &path, QString *why = nullptr);
    // A completed dump: the file and its checksum file.
    bool enqueueDump(const QString &dumpPath, QString *why = nullptr);
    // `text` as an object of its own under `relativeKey` (recordLineKey for a
    // record line); the bytes are kept in the queue until confirmed.
    bool enqueueText(const QString &relativeKey, const QByteArray &text, QString *why = nullptr);
    // Queues every completed dump of the folder (a .bin with its checksum
    // file beside it) and its checksum file that neither waits nor is
    // confirmed with its present size: what a station that stopped between
    // a dump's checksum and its queueing, or a folder from before the store,
    // left behind. How many were queued; -1, with the reason, when the folder
    // cannot be read.
    int enqueueCompletedDumps(QString *why = nullptr);

    // What waits, by key.
    QList<QueueItem> pending() const;
    QueueTotals totals() const;

    // Whether the store confirmed `path` (a file of the folder) as it is now:
    // a done record of its key with its present size and, when it has a
    // checksum file, that file's SHA-256. Reads no file whole, asks no store.
    bool isConfirmed(const QString &path) const;
    bool isKeyConfirmed(const QString &relativeKey) const;
    // Those of `paths` that are not confirmed.
    QStringList unconfirmed(const QStringList &paths) const;

    // The file's key relative to the store's prefix; empty for a path
    // outside the folder.
    QString relativeKeyOf(const QString &path) const;

    // One marker claimed for upload; the claim ends with the object.
    class Claim {
    public:
        ~Claim();
        const QueueItem &item() const { return m_item; }
        // The store confirmed the bytes as `result`: the done record, then
        // the marker (and a text's payload) gone. False, with the reason.
        bool finish(const UploadResult &result, const FileDigest &digest, QString *why);

    private:
        friend class UploadQueue;
        QueueItem m_item;
        std::unique_ptr<FileLock> m_lock;
        QString m_queueDir;
    };
    // Claims the marker of `id` for this uploader; null when another holds
    // it or it is gone (done meanwhile).
    std::unique_ptr<Claim> claim(const QString &id) const;

private:
    QString queueDir() const;
    bool writeMarker(const QueueItem &item, QString *why);
    QString m_folder;
};

// One pass over what waits, on the caller's thread.
struct PushEvents {
    // Before an object is sent (or found there).
    std::function<void(const QueueItem &)> started;
    // An object confirmed (uploaded, already there, or under its conflict key).
    std::function<void(const QueueItem &, const UploadResult &)> confirmed;
    // An object not uploaded, with one line naming it and why.
    std::function<void(const QueueItem &, const QString &line)> failed;
    // Looked at before each object: true ends the pass.
    std::function<bool()> stop;
};

struct PushReport {
    int confirmed = 0; // objects confirmed in this pass
    int failed = 0;    // objects that failed (the pass may have gone on)
    int skipped = 0;   // held by another uploader
    qint64 bytesSent = 0;
    // Ends the pass: the store refuses the credentials or has no bucket (a
    // lasting state), or cannot be reached (worth a retry later).
    StoreError ended;
    QStringList failedIds; // for a caller that leaves them out of the next pass
};

// Uploads each waiting object the caller does not skip: HEAD, PUT signed with
// its SHA-256 and Content-MD5, HEAD to confirm; a dump's SHA-256 is its
// checksum file's (only its MD5 is read from the disk), so that the store
// itself refuses bytes that are no longer those downloaded: that object
// fails, "... no longer matches its checksum file", and stays queued.
PushReport pushPending(UploadQueue &queue, S3Client &client, const PushEvents &events = {},
                       const QStringList &skipIds = {});

} // namespace store
