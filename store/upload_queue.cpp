/*
 * Keeps a queue of uploads on disk, in a folder inside the folder it serves, and sends what waits
 * there to the store. Enqueuing writes a small JSON marker under pending; pushPending claims each
 * marker by a lock, uploads its bytes and, once the store confirmed them, has the claim write a
 * record under done and then remove the marker. That order means an interruption leaves the item
 * waiting rather than lost. Files stay where they are and are read at upload time, while queued
 * texts are kept beside their marker.
 */
#include "store/upload_queue.h"

#include "download/file_checksum.h"
#include "download/file_guard.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace store {

namespace {

// An item has the same id in both subfolders, so its marker and its done record share a file name.
const char PENDING[] = "pending";
const char DONE[] = "done";
const char MARKER_SUFFIX[] = ".json";
const char TEXT_SUFFIX[] = ".txt";
// A file without a checksum file (a checksum file, an info file) is hashed
// whole to tell whether it is what the store confirmed; dumps, the large
// ones, carry their checksum.
constexpr int ID_HEX_DIGITS = 32;

// The name depends on the key alone: queuing a key again replaces its marker instead of adding a
// second one. Hex digits also keep the slashes of a key out of the file name.
QString idOf(const QString &relativeKey)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(relativeKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(ID_HEX_DIGITS));
}

QString nowIso() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate); }

// Written whole under a temporary name, on the disk, then renamed into place,
// so that a marker or record is never seen half made.
bool writeDurably(const QString &path, const QByteArray &bytes, QString *why)
{
    QSaveFile out(path);
    QString reason;
    // A short write counts as a failure too. Until commit() renames the new file, a file already
    // at path stays as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        reason = out.errorString();
    else if (!syncFileToDisk(path, &reason) || !syncFolderOf(path, &reason))
        ;
    else
        return true;
    if (why)
        *why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), reason);
    return false;
}

// A file that is missing, is not a JSON object or is cut off by the 64 KiB limit gives nullopt, so
// callers treat it as no marker or record at all.
std::optional<QJsonObject> readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(64 * 1024));
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool ensureDir(const QString &path, QString *why)
{
    if (QDir().mkpath(path))
        return true;
    if (why)
        *why = QStringLiteral("%1: the queue's folder cannot be made").arg(QDir::toNativeSeparators(path));
    return false;
}

// The SHA-256 that tells the file as it is now: its checksum file's, or its
// own bytes' for a file without one.
QByteArray currentSha256Hex(const QString &path)
{
    // Reading a recorded hash spares reading the whole file. If neither way works the result is
    // empty, which matches no hash in a done record.
    if (const auto recorded = readChecksumFile(path))
        return *recorded;
    return fileSha256Hex(path).value_or(QByteArray());
}

bool isCompletedDumpName(const QString &name) { return name.endsWith(QLatin1String(".bin")); }

} // namespace

// A line of 13:45:02 UTC on 1 May 2024 gets "records/2024-05-01/134502Z-" and 16 hex digits of its
// hash. The hash keeps different lines of the same second apart, while the same line and time give
// the same key.
QString recordLineKey(const QDateTime &utc, const QByteArray &line)
{
    const QDateTime t = utc.toUTC();
    return QStringLiteral("records/%1/%2Z-%3.csv")
        .arg(t.toString(QStringLiteral("yyyy-MM-dd")), t.toString(QStringLiteral("HHmmss")),
             QString::fromLatin1(sha256Hex(line).left(16)));
}

UploadQueue::UploadQueue(const QString &folder) : m_folder(QDir(folder).absolutePath()) {}

QString UploadQueue::queueDir() const { return m_folder + '/' + QLatin1String(QUEUE_FOLDER); }

QString UploadQueue::relativeKeyOf(const QString &path) const
{
    // A relative path is the caller's, as the files were named on its command line
    // (--dir loggers): resolved against the working folder, as the files were written.
    const QString absolute = QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath();
    // A path outside the folder comes back starting with "..", or absolute when it is on another
    // Windows drive. The queue's own folder is refused as well, so that markers are never queued.
    // Callers take an empty result as "not ours".
    const QString rel = QDir(m_folder).relativeFilePath(absolute);
    if (rel.isEmpty() || rel.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(rel)
        || rel.startsWith(QLatin1String(QUEUE_FOLDER)))
        return {};
    return rel;
}

bool UploadQueue::writeMarker(const QueueItem &item, QString *why)
{
    const QString dir = queueDir() + '/' + PENDING;
    if (!ensureDir(dir, why))
        return false;
    // JSON numbers are doubles, which hold whole sizes exactly up to 2^53 bytes. Either "text" or
    // "file" is written, and readMarker uses them to find the bytes again.
    QJsonObject o{{"key", item.key},
                  {"size", double(item.size)},
                  {"sha256", QString::fromLatin1(item.sha256Hex)},
                  {"queued", item.queuedUtc}};
    if (item.text)
        o.insert("text", true);
    else
        o.insert("file", item.key);
    return writeDurably(dir + '/' + item.id + MARKER_SUFFIX, QJsonDocument(o).toJson(QJsonDocument::Compact), why);
}

bool UploadQueue::enqueueFile(const QString &path, QString *why)
{
    const QString rel = relativeKeyOf(path);
    if (rel.isEmpty()) {
        if (why)
            *why = QStringLiteral("%1 is not in the folder %2")
                       .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(m_folder));
        return false;
    }
    const QString absolute = m_folder + '/' + rel;
    const QFileInfo info(absolute);
    if (!info.isFile()) {
        if (why)
            *why = QStringLiteral("%1: no such file to upload").arg(QDir::toNativeSeparators(absolute));
        return false;
    }
    QueueItem item;
    item.id = idOf(rel);
    item.key = rel;
    item.path = absolute;
    item.size = info.size();
    // Left empty without a checksum file, so that queuing does not have to hash the file;
    // digestFor does that at upload time.
    item.sha256Hex = readChecksumFile(absolute).value_or(QByteArray());
    item.queuedUtc = nowIso();
    // Already waiting as it is, or confirmed as it is: nothing to add.
    const QString dir = queueDir();
    // For a file without a checksum both hashes are empty and the size alone decides. The waiting
    // marker still serves, because the upload digests the file as it is then.
    if (const auto marker = readJson(dir + '/' + PENDING + '/' + item.id + MARKER_SUFFIX)) {
        if (qint64(marker->value("size").toDouble()) == item.size
            && marker->value("sha256").toString().toLatin1() == item.sha256Hex)
            return true;
    }
    // Asked after the marker, since it may hash the whole file.
    if (isConfirmed(absolute))
        return true;
    return writeMarker(item, why);
}

// The dump goes first. If queuing the checksum file fails, the result is false but the dump stays
// queued.
bool UploadQueue::enqueueDump(const QString &dumpPath, QString *why)
{
    return enqueueFile(dumpPath, why) && enqueueFile(checksumPathFor(dumpPath), why);
}

bool UploadQueue::enqueueText(const QString &relativeKey, const QByteArray &text, QString *why)
{
    QueueItem item;
    item.id = idOf(relativeKey);
    item.key = relativeKey;
    item.text = true;
    item.size = text.size();
    item.sha256Hex = sha256Hex(text);
    item.queuedUtc = nowIso();
    // A readable done record for the key is enough here; the text is not compared with what was
    // stored.
    if (isKeyConfirmed(relativeKey))
        return true;
    const QString dir = queueDir() + '/' + PENDING;
    // The payload first: a marker always has its bytes.
    return ensureDir(dir, why) && writeDurably(dir + '/' + item.id + TEXT_SUFFIX, text, why)
           && writeMarker(item, why);
}

// Returns the number of files newly queued, so a dump with its checksum file counts as two, or -1
// on an error. What was queued before the error stays queued.
int UploadQueue::enqueueCompletedDumps(QString *why)
{
    QDir dir(m_folder);
    if (!dir.exists()) {
        if (why)
            *why = QStringLiteral("%1: no such folder").arg(QDir::toNativeSeparators(m_folder));
        return -1;
    }
    int queued = 0;
    const QStringList names = dir.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    // Listed once before the loop, so that files already waiting are passed over by key without
    // reading their content again.
    QList<QueueItem> waiting = pending();
    QStringList waitingKeys;
    for (const QueueItem &i : waiting)
        waitingKeys << i.key;
    for (const QString &name : names) {
        // Only a dump with its checksum file beside it counts as complete.
        if (!isCompletedDumpName(name) || !names.contains(name + QLatin1String(".sha256")))
            continue;
        for (const QString &rel : {name, name + QLatin1String(".sha256")}) {
            if (waitingKeys.contains(rel) || isConfirmed(m_folder + '/' + rel))
                continue;
            if (!enqueueFile(m_folder + '/' + rel, why))
                return -1;
            ++queued;
        }
    }
    return queued;
}

namespace {

// Rebuilds the path from the folder in use now, since the marker holds only a relative name. A
// marker without a key, or one for a file without the file's name, is ignored.
std::optional<QueueItem> readMarker(const QString &folder, const QString &pendingDir, const QString &id)
{
    const auto o = readJson(pendingDir + '/' + id + MARKER_SUFFIX);
    if (!o)
        return std::nullopt; // gone, being replaced right now, or not ours
    QueueItem item;
    item.id = id;
    item.key = o->value("key").toString();
    item.text = o->value("text").toBool();
    item.path = item.text ? pendingDir + '/' + id + TEXT_SUFFIX : folder + '/' + o->value("file").toString();
    item.size = qint64(o->value("size").toDouble());
    item.sha256Hex = o->value("sha256").toString().toLatin1();
    item.queuedUtc = o->value("queued").toString();
    if (item.key.isEmpty() || (!item.text && o->value("file").toString().isEmpty()))
        return std::nullopt;
    return item;
}

} // namespace

// A snapshot taken without locks: an item may be gone or changed by the time it is used, which is
// why claim() reads the marker again. Sorting by key puts "a.bin" ahead of "a.bin.sha256".
QList<QueueItem> UploadQueue::pending() const
{
    QList<QueueItem> items;
    const QString dir = queueDir() + '/' + PENDING;
    const QStringList markers =
        QDir(dir).entryList({QStringLiteral("*") + MARKER_SUFFIX}, QDir::Files | QDir::NoSymLinks);
    for (const QString &name : markers)
        if (const auto item = readMarker(m_folder, dir, name.left(name.size() - int(qstrlen(MARKER_SUFFIX)))))
            items << *item;
    std::sort(items.begin(), items.end(), [](const QueueItem &a, const QueueItem &b) { return a.key < b.key; });
    return items;
}

QueueTotals UploadQueue::totals() const
{
    QueueTotals t;
    for (const QueueItem &i : pending()) {
        ++t.files;
        // The size noted when the item was queued, not the file's size now.
        t.bytes += i.size;
    }
    return t;
}

bool UploadQueue::isKeyConfirmed(const QString &relativeKey) const
{
    return readJson(queueDir() + '/' + DONE + '/' + idOf(relativeKey) + MARKER_SUFFIX).has_value();
}

// True only while the file is still what the store confirmed. The cheap comparisons of key and
// size come first, because the hash may need the whole file; a file changed since then counts as
// unconfirmed.
bool UploadQueue::isConfirmed(const QString &path) const
{
    const QString rel = relativeKeyOf(path);
    if (rel.isEmpty())
        return false;
    const auto done = readJson(queueDir() + '/' + DONE + '/' + idOf(rel) + MARKER_SUFFIX);
    const QFileInfo info(m_folder + '/' + rel);
    if (!done || !info.isFile() || done->value("key").toString() != rel
        || qint64(done->value("size").toDouble()) != info.size())
        return false;
    return done->value("sha256").toString().toLatin1() == currentSha256Hex(info.filePath());
}

QStringList UploadQueue::unconfirmed(const QStringList &paths) const
{
    QStringList out;
    for (const QString &p : paths)
        if (!isConfirmed(p))
            out << p;
    return out;
}

UploadQueue::Claim::~Claim() = default;

std::unique_ptr<UploadQueue::Claim> UploadQueue::claim(const QString &id) const
{
    const QString marker = queueDir() + '/' + PENDING + '/' + id + MARKER_SUFFIX;
    auto lock = std::make_unique<FileLock>();
    // writeDurably replaces a marker by renaming a new file over it, so a lock could be held on a
    // file that is no longer at this path. Both checks must pass, or the caller gets null and
    // leaves the item alone.
    if (lock->lock(marker) != FileLock::Result::Locked || !lock->stillAtPath())
        return nullptr;
    // Read under the lock: what the marker says now.
    const auto item = readMarker(m_folder, queueDir() + '/' + PENDING, id);
    if (!item)
        return nullptr;
    auto c = std::unique_ptr<Claim>(new Claim);
    c->m_item = *item;
    c->m_lock = std::move(lock);
    c->m_queueDir = queueDir();
    return c;
}

// Call only for a confirmed result, as pushPending does: nothing here checks it. The record is
// written before the marker is removed, so a stop in between leaves both, and the next run finds
// the bytes in the store and sends nothing.
bool UploadQueue::Claim::finish(const UploadResult &result, const FileDigest &digest, QString *why)
{
    const QString doneDir = m_queueDir + '/' + DONE;
    if (!ensureDir(doneDir, why))
        return false;
    // "key" is the queue's relative key, which isConfirmed compares; "stored" is the full object
    // key, with the prefix, and is the conflict key when the name held other bytes.
    const QJsonObject o{{"key", m_item.key},
                        {"stored", result.key},
                        {"size", double(digest.size)},
                        {"sha256", QString::fromLatin1(digest.sha256Hex())},
                        {"md5", QString::fromLatin1(digest.md5Hex())},
                        {"confirmed", nowIso()}};
    if (!writeDurably(doneDir + '/' + m_item.id + MARKER_SUFFIX, QJsonDocument(o).toJson(QJsonDocument::Compact),
                      why))
        return false;
    // Removed while still held (the lock opens the file to be deleted on
    // every platform), so that no other uploader takes it meanwhile.
    const QString pendingDir = m_queueDir + '/' + PENDING + '/';
    if (m_item.text)
        QFile::remove(pendingDir + m_item.id + TEXT_SUFFIX);
    QFile marker(pendingDir + m_item.id + MARKER_SUFFIX);
    if (!marker.remove()) {
        if (why)
            *why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(marker.fileName()), marker.errorString());
        return false;
    }
    m_lock->unlock();
    return true;
}

namespace {

// The digest to upload with: a known SHA-256 (a text's, or a dump's checksum
// file's) with the MD5 and size from one read, so that the store itself
// checks the bytes against what was downloaded. A dump about to change has
// its checksum file removed first (file_checksum.h), so one that is there
// describes the download.
FileDigest digestFor(const QueueItem &item)
{
    const QByteArray known = item.text ? item.sha256Hex : readChecksumFile(item.path).value_or(QByteArray());
    // A SHA-256 is 64 hex digits. With any other length, such as none for a file without a
    // checksum, both digests are made from the file's bytes.
    if (known.size() != 64)
        return digestFile(item.path);
    return digestFileWithSha256(item.path, QByteArray::fromHex(known));
}

} // namespace

// Goes once through the items that wait at the start. A failed item keeps its marker for a later
// run, and its id goes into failedIds, which a caller can pass back as skipIds.
PushReport pushPending(UploadQueue &queue, S3Client &client, const PushEvents &events, const QStringList &skipIds)
{
    PushReport report;
    for (const QueueItem &listed : queue.pending()) {
        if (events.stop && events.stop())
            break;
        if (skipIds.contains(listed.id))
            continue;
        // Held until the end of this pass, so the item stays locked through the upload and
        // finish(). No claim means it is busy or gone, which counts as skipped, not failed.
        const auto claim = queue.claim(listed.id);
        if (!claim) {
            ++report.skipped;
            continue;
        }
        // Taken from the claim and not from the list, because the marker may have been rewritten
        // since it was listed.
        const QueueItem &item = claim->item();
        const auto fail = [&](const QString &line) {
            ++report.failed;
            report.failedIds << item.id;
            if (events.failed)
                events.failed(item, line);
        };
        if (events.started)
            events.started(item);
        const QString key = objectKey(client.target(), item.key);
        if (key.isEmpty()) {
            fail(QStringLiteral("%1: not a key the store takes").arg(item.key));
            continue;
        }
        const FileDigest digest = digestFor(item);
        if (!digest.error.isEmpty()) {
            fail(digest.error);
            continue;
        }
        const UploadResult r = client.upload(key, item.path, digest);
        if (!r.confirmed) {
            const ErrorKind kind = r.error.kind;
            // These concern the store as a whole, and the next item would meet them too, so the
            // run ends. The current item is not counted as failed and stays pending.
            if (kind == ErrorKind::CredentialsRefused || kind == ErrorKind::BucketMissing
                || kind == ErrorKind::Unreachable) {
                report.ended = r.error;
                break;
            }
            if (r.error.code == QLatin1String("XAmzContentSHA256Mismatch"))
                fail(QStringLiteral("%1 no longer matches its checksum file: not uploaded (%2)")
                         .arg(QDir::toNativeSeparators(item.path), r.error.line));
            else
                fail(r.line());
            continue;
        }
        // An object that was already there adds 0. Bytes put under a conflict key are confirmed as
        // well and count like any other upload.
        report.bytesSent += r.bytesSent;
        QString why;
        // The marker may still be there, so the item is reported as failed although its bytes are
        // stored; a later run can find them there and note it.
        if (!claim->finish(r, digest, &why)) {
            fail(QStringLiteral("%1 is in the store, but the queue could not note it: %2").arg(key, why));
            continue;
        }
        ++report.confirmed;
        if (events.confirmed)
            events.confirmed(item, r);
    }
    return report;
}

} // namespace store
