#include "record_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace station {

RecordFile::~RecordFile()
{
    if (handle_ >= 0)
        ::close(int(handle_));
}

bool RecordFile::open(const QString &path, const QByteArray &header, QString *error)
{
    // O_APPEND: every write lands at the end of the file as it is then, even
    // when another station appends to it too.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    handle_ = fd;
    struct stat st {};
    QString headerError;
    if (!header.isEmpty() && ::fstat(fd, &st) == 0 && st.st_size == 0)
        // A header that cannot be written is no reason to refuse the file:
        // the lines that cannot be written either are said as they come.
        appendLine(header, &headerError);
    return true;
}

bool RecordFile::appendLine(const QByteArray &line, QString *error)
{
    const QByteArray bytes = line + '\n';
    for (;;) {
        const ssize_t n = ::write(int(handle_), bytes.constData(), size_t(bytes.size()));
        if (n == bytes.size())
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        // A part of a line is not written again: it would be two pieces that
        // other writers may come between. The line counts as not written.
        *error = n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                       : QStringLiteral("only %1 of %2 bytes written").arg(n).arg(bytes.size());
        return false;
    }
}

} // namespace station
