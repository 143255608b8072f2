/*
 * Writes, reads, removes and checks the SHA-256 line kept beside a dump file. Writing and checking
 * each come in two forms, by path and by a held FileLock, which differ only in where the bytes are
 * read from and then meet in writeChecksumLine or compareWithChecksumFile. Failures come back as
 * false, an empty optional or a verdict, with the reason as text. Nothing is remembered between
 * calls, and no lock is taken here: a caller that needs one passes it in.
 */
#include "file_checksum.h"

#include "file_guard.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <functional>

namespace {
// Bounds the memory used whatever the file's size: 2.5 MiB is hashed as 1 MiB, 1 MiB and 0.5 MiB.
// It is qint64 because qMin needs both arguments of one type.
constexpr qint64 READ_PIECE_BYTES = 1 << 20;
constexpr int SHA256_HEX_DIGITS = 64;
} // namespace

QString checksumPathFor(const QString &dumpPath) { return dumpPath + QStringLiteral(".sha256"); }

std::optional<QByteArray> fileSha256Hex(const QString &path, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = file.errorString();
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The size now, so that a short read (a failing disk) is not taken for the end.
    const qint64 size = file.size();
    qint64 done = 0;
    // An empty file skips the loop and still gets a valid digest, that of no bytes. Bytes appended
    // after the size was taken are not hashed.
    while (done < size) {
        const QByteArray piece = file.read(qMin(READ_PIECE_BYTES, size - done));
        if (piece.isEmpty()) {
            // read() returns an empty array both on an error and at the end, so error() tells them
            // apart. A file cut from 3 MiB to 1 MiB meanwhile ends here with no error set.
            if (why)
                *why = file.error() != QFileDevice::NoError ? file.errorString()
                                                            : QStringLiteral("it ended before its size");
            return std::nullopt;
        }
        hash.addData(piece);
        done += piece.size();
    }
    return hash.result().toHex();
}

namespace {

// Writes "<digest>  NAME" to the checksum file beside `dumpPath`.
bool writeChecksumLine(const QString &dumpPath, const std::optional<QByteArray> &digest, const QString &digestProblem,
                       QString *why)
{
    const auto fail = [&](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    // Stops before the target is opened, so an older checksum file stays as it was.
    if (!digest)
        return fail(QStringLiteral("%1: %2").arg(dumpPath, digestProblem));
    QString reason;
    const QString target = checksumPathFor(dumpPath);
    // QSaveFile writes beside the target under another name and renames it
    // over the target on commit, once every byte is written.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1: %2").arg(target, out.errorString()));
    // The bare file name, without its folder, lets `sha256sum -c` work from the dump's own folder,
    // even after that folder is moved.
    const QByteArray line = *digest + "  " + QFileInfo(dumpPath).fileName().toUtf8() + "\n";
    if (out.write(line) != line.size() || !out.flush())
        return fail(QStringLiteral("%1: %2").arg(target, out.errorString()));
    if (!out.commit())
        return fail(QStringLiteral("%1: %2").arg(target, out.errorString()));
    // The rename has already happened, so a failure here returns false with the new, complete
    // checksum file in place. The data is synced before the folder entry that names it.
    if (!syncFileToDisk(target, &reason) || !syncFolderOf(target, &reason))
        return fail(QStringLiteral("%1: %2").arg(target, reason));
    return true;
}

} // namespace

bool writeChecksumFile(const QString &dumpPath, QString *why)
{
    QString reason;
    const std::optional<QByteArray> digest = fileSha256Hex(dumpPath, &reason);
    return writeChecksumLine(dumpPath, digest, reason, why);
}

bool removeChecksumFile(const QString &dumpPath, QString *why)
{
    QFile sidecar(checksumPathFor(dumpPath));
    if (!sidecar.exists() || sidecar.remove())
        return true;
    if (why)
        *why = QStringLiteral("%1: %2").arg(sidecar.fileName(), sidecar.errorString());
    return false;
}

std::optional<QByteArray> readChecksumFile(const QString &dumpPath, QString *why, ChecksumCheck *problem)
{
    const auto none = [&](ChecksumCheck kind, const QString &reason) -> std::optional<QByteArray> {
        if (problem)
            *problem = kind;
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QFile sidecar(checksumPathFor(dumpPath));
    if (!sidecar.exists())
        return none(ChecksumCheck::Missing, QString());
    if (!sidecar.open(QIODevice::ReadOnly))
        return none(ChecksumCheck::Unreadable, QStringLiteral("%1: %2").arg(sidecar.fileName(), sidecar.errorString()));
    // "<hex>  NAME" or, as sha256sum writes in binary mode, "<hex> *NAME".
    // Only the digest counts: the file may have been renamed with it.
    const QString text = QString::fromUtf8(sidecar.read(4096));
    // The digest must open the file and be followed by a space at once: 63 or 65 hex digits do not
    // match. A name cut off by the 4096-byte read does no harm.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\A([0-9A-Fa-f]{%1}) [ *]").arg(SHA256_HEX_DIGITS)).match(text);
    if (!m.hasMatch())
        return none(ChecksumCheck::Differs, QStringLiteral("%1 holds no SHA-256 checksum").arg(sidecar.fileName()));
    // Lowercase, because the comparison is byte for byte against toHex(), which gives lowercase.
    return m.captured(1).toLower().toLatin1();
}

namespace {

// The SHA-256 of the held file as lowercase hex, read through its handle.
std::optional<QByteArray> heldSha256Hex(const FileLock &lock, QString *why)
{
    const qint64 size = lock.size();
    // size() is negative when the lock holds nothing. `why` is written without a null test here,
    // so callers must pass a real string.
    if (size < 0) {
        *why = QStringLiteral("its length cannot be told");
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 done = 0;
    while (done < size) {
        const std::optional<QByteArray> piece = lock.readAt(done, qMin(READ_PIECE_BYTES, size - done), why);
        if (!piece)
            return std::nullopt;
        if (piece->isEmpty()) {
            *why = QStringLiteral("it ended before its size");
            return std::nullopt;
        }
        hash.addData(*piece);
        done += piece->size();
    }
    return hash.result().toHex();
}

// Compares the digest `digestOf` gives with the checksum file beside `dumpPath`.
ChecksumVerdict compareWithChecksumFile(const QString &dumpPath,
                                        const std::function<std::optional<QByteArray>(QString *)> &digestOf)
{
    ChecksumVerdict verdict;
    // Read first, so that a dump with nothing to compare against is not hashed at all. On success
    // `result` still says Missing, so each path below must set it.
    const std::optional<QByteArray> recorded = readChecksumFile(dumpPath, &verdict.why, &verdict.result);
    if (!recorded)
        return verdict;
    QString reason;
    const std::optional<QByteArray> digest = digestOf(&reason);
    if (!digest) {
        verdict.result = ChecksumCheck::Unreadable;
        verdict.why = QStringLiteral("%1: %2").arg(dumpPath, reason);
        return verdict;
    }
    if (*digest == *recorded) {
        verdict.result = ChecksumCheck::Matches;
        return verdict;
    }
    verdict.result = ChecksumCheck::Differs;
    verdict.why = QStringLiteral("its SHA-256 is %1, its checksum file says %2")
                      .arg(QString::fromLatin1(*digest), QString::fromLatin1(*recorded));
    return verdict;
}

} // namespace

ChecksumVerdict checkAgainstChecksum(const QString &dumpPath)
{
    return compareWithChecksumFile(dumpPath, [&](QString *why) { return fileSha256Hex(dumpPath, why); });
}

ChecksumVerdict checkAgainstChecksum(const FileLock &lock)
{
    return compareWithChecksumFile(lock.path(), [&](QString *why) { return heldSha256Hex(lock, why); });
}

bool writeChecksumFile(const FileLock &lock, QString *why)
{
    QString reason;
    const std::optional<QByteArray> digest = heldSha256Hex(lock, &reason);
    return writeChecksumLine(lock.path(), digest, reason, why);
}
