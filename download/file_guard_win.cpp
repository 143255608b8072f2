#include "file_guard.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace {

// Far beyond any dump file's end: a lock there keeps other lockers out
// without stopping reads and writes of the data itself, even through this
// process's other handles (Windows makes locked bytes unwritable to them).
constexpr DWORD LOCK_OFFSET_HIGH = 0x40000000u;

QString systemText(DWORD error) { return qt_error_string(int(error)).trimmed(); }

HANDLE openFile(const QString &path, DWORD access)
{
    const QString native = QDir::toNativeSeparators(path);
    // Others may read and write while we hold it: the lock, not the share
    // mode, keeps writers apart, and a reader such as `verify` stays welcome.
    return CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool isLink(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

FileLock::~FileLock()
{
    unlock();
}

FileLock::Result FileLock::lock(const QString &path)
{
    unlock();
    m_path = path;
    m_errorText.clear();
    m_writable = true;
    HANDLE h = openFile(path, GENERIC_READ | GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        // A file kept read-only may still be compared and left alone.
        m_writable = false;
        h = openFile(path, GENERIC_READ);
    }
    if (h == INVALID_HANDLE_VALUE) {
        m_errorText = systemText(GetLastError());
        return Result::Failed;
    }
    if (isLink(h)) {
        CloseHandle(h);
        m_errorText = QStringLiteral("it is a symbolic link, not a dump file");
        return Result::Failed;
    }
    OVERLAPPED at = {};
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            return Result::HeldElsewhere;
        m_errorText = systemText(error);
        return Result::Failed;
    }
    m_handle = reinterpret_cast<std::intptr_t>(h);
    m_durableSize = qMax<qint64>(size(), 0);
    return Result::Locked;
}

bool FileLock::stillAtPath() const
{
    if (m_handle == INVALID)
        return false;
    HANDLE named = openFile(m_path, FILE_READ_ATTRIBUTES);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    const bool same = GetFileInformationByHandle(reinterpret_cast<HANDLE>(m_handle), &a)
                      && GetFileInformationByHandle(named, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber
                      && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

qint64 FileLock::size() const
{
    LARGE_INTEGER length;
    if (m_handle == INVALID || !GetFileSizeEx(reinterpret_cast<HANDLE>(m_handle), &length))
        return -1;
    return qint64(length.QuadPart);
}

std::optional<QByteArray> FileLock::readAt(qint64 offset, qint64 bytes, QString *why) const
{
    if (m_handle == INVALID) {
        if (why)
            *why = QStringLiteral("the file is not held");
        return std::nullopt;
    }
    QByteArray out(int(qMax<qint64>(bytes, 0)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < out.size()) {
        // An offset of its own with each read: the handle's position is left alone.
        OVERLAPPED at = {};
        at.Offset = DWORD(quint64(offset + done) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(quint64(offset + done) >> 32);
        DWORD n = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), out.data() + done, DWORD(out.size() - done), &n, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            if (why)
                *why = systemText(error);
            return std::nullopt;
        }
        if (n == 0)
            break;
        done += n;
    }
    out.truncate(int(done));
    return out;
}

bool FileLock::flush(QString *why)
{
    if (m_handle == INVALID || !m_writable) {
        if (why)
            *why = QStringLiteral("the file is not held for writing");
        return false;
    }
    const qint64 length = size();
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(m_handle))) {
        if (why)
            *why = systemText(GetLastError());
        return false;
    }
    if (length >= 0)
        m_durableSize = length;
    return true;
}

bool FileLock::cutTo(qint64 bytes, QString *why)
{
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = bytes;
    if (m_handle == INVALID || !m_writable
        || !SetFileInformationByHandle(reinterpret_cast<HANDLE>(m_handle), FileEndOfFileInfo, &end, sizeof end)) {
        if (why)
            *why = m_handle == INVALID || !m_writable ? QStringLiteral("the file is not held for writing")
                                                      : systemText(GetLastError());
        return false;
    }
    return true;
}

void FileLock::unlock()
{
    if (m_handle == INVALID)
        return;
    // Closing the handle releases its locks.
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = INVALID;
}

bool syncFileToDisk(const QString &path, QString *why)
{
    // The cache belongs to the file, not the handle: flushing through a
    // handle of our own writes out what any handle wrote.
    HANDLE h = openFile(path, GENERIC_READ | GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) {
        if (why)
            *why = systemText(GetLastError());
        return false;
    }
    const bool ok = FlushFileBuffers(h);
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok && why)
        *why = systemText(error);
    return ok;
}

bool syncFolderOf(const QString &, QString *)
{
    // NTFS journals its folders: a created file's name survives a power cut
    // once the file's own data has been flushed.
    return true;
}
