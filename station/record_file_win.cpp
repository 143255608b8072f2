#include "record_file.h"

#include <windows.h>

namespace station {
namespace {

QString lastErrorText()
{
    const DWORD code = GetLastError();
    wchar_t *buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = length > 0 && buffer ? QString::fromWCharArray(buffer, int(length)).simplified() : QString();
    if (buffer)
        LocalFree(buffer);
    return text.isEmpty() ? QStringLiteral("Windows error %1").arg(code) : text;
}

} // namespace

RecordFile::~RecordFile()
{
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool RecordFile::open(const QString &path, const QByteArray &header, QString *error)
{
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end
    // of the file as it is then, even when another station appends to it too.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = lastErrorText();
        return false;
    }
    handle_ = reinterpret_cast<qintptr>(h);
    LARGE_INTEGER size{};
    QString headerError;
    if (!header.isEmpty() && GetFileSizeEx(h, &size) && size.QuadPart == 0)
        // A header that cannot be written is no reason to refuse the file:
        // the lines that cannot be written either are said as they come.
        appendLine(header, &headerError);
    return true;
}

bool RecordFile::appendLine(const QByteArray &line, QString *error)
{
    // A text file for the platform's own editor.
    const QByteArray bytes = line + "\r\n";
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.constData(), DWORD(bytes.size()), &written, nullptr)) {
        *error = lastErrorText();
        return false;
    }
    if (written != DWORD(bytes.size())) {
        *error = QStringLiteral("only %1 of %2 bytes written").arg(written).arg(bytes.size());
        return false;
    }
    return true;
}

} // namespace station
