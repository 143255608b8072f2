#pragma once
// A whole-file checksum kept beside each completed dump file, in the format
// of `sha256sum` ("<64 hex digits>  NAME.bin\n" in "NAME.bin.sha256"), so
// that anyone can check a file with `sha256sum -c` or PowerShell's
// Get-FileHash, and this program can tell a file that is still what was
// downloaded from one damaged since (a bad copy, a sync client, a disk).
// The dump file's own format is never touched.

#include <QByteArray>
#include <QString>

#include <optional>

class FileLock;

// "<path>.sha256".
QString checksumPathFor(const QString &dumpPath);

// The SHA-256 of the file's bytes as lowercase hex, read in pieces; nothing,
// with the reason in *why, when the file cannot be read whole.
std::optional<QByteArray> fileSha256Hex(const QString &path, QString *why = nullptr);

// Computes the file's checksum and writes its checksum file: to a temporary
// name, flushed to the disk, then renamed over any older one, so that the
// checksum file never describes a half-written file. False, with the reason
// in *why, when any of that fails (no checksum file is then left half made).
bool writeChecksumFile(const QString &dumpPath, QString *why = nullptr);
// The same for the file a lock holds, read through the lock's own handle;
// the checksum file goes beside lock.path().
bool writeChecksumFile(const FileLock &lock, QString *why = nullptr);

// Removes the checksum file, for a file about to change. True when none is
// left; false, with the reason, when one is there and could not be removed.
bool removeChecksumFile(const QString &dumpPath, QString *why = nullptr);

enum class ChecksumCheck {
    Matches,    // the file's bytes are those its checksum file describes
    Missing,    // no checksum file beside it
    Differs,    // the file no longer matches its checksum (or the checksum file holds none)
    Unreadable, // the file or its checksum file could not be read
};
// The SHA-256 the checksum file beside `dumpPath` holds, as lowercase hex;
// the file itself is not read. Nothing when there is none to read: then
// *problem is Missing (no checksum file), Differs (it holds no SHA-256) or
// Unreadable, with the reason in *why.
std::optional<QByteArray> readChecksumFile(const QString &dumpPath, QString *why = nullptr,
                                           ChecksumCheck *problem = nullptr);

struct ChecksumVerdict {
    ChecksumCheck result = ChecksumCheck::Missing;
    QString why; // for Differs and Unreadable: what was found
};
// Reads the file whole and compares it with its checksum file.
ChecksumVerdict checkAgainstChecksum(const QString &dumpPath);
// The same for the file a lock holds, read through the lock's own handle: the
// file that was written, whatever its name now leads to. Its checksum file is
// the one beside lock.path().
ChecksumVerdict checkAgainstChecksum(const FileLock &lock);
