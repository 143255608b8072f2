#include "dump_file.h"

#include "file_guard.h"

#include "protocol/memory_map.h"
#include "protocol/platform_texts.h"
#include "protocol/utc_text.h"

#include <QDir>
#include <QFileInfo>

namespace {
const char MAGIC[] = "TOLMIR MOTION ";
constexpr int MAGIC_BYTES = 14;
constexpr int LOGGER_ID_OFFSET = 14;
constexpr int SENSOR_BYTE_OFFSET = 18;
} // namespace

QByteArray dumpHeader(quint32 loggerId, quint8 sensorByte)
{
    QByteArray header(DUMP_HEADER_BYTES, char(0xFF));
    header.replace(0, MAGIC_BYTES, MAGIC, MAGIC_BYTES);
    for (int i = 0; i < 4; ++i)
        header[LOGGER_ID_OFFSET + i] = char((loggerId >> (8 * i)) & 0xFF);
    header[SENSOR_BYTE_OFFSET] = char(sensorByte);
    return header;
}

bool parseDumpHeader(const QByteArray &bytes, quint32 *loggerId, quint8 *sensorByte)
{
    if (bytes.size() <= SENSOR_BYTE_OFFSET || !bytes.startsWith(QByteArray::fromRawData(MAGIC, MAGIC_BYTES)))
        return false;
    quint32 id = 0;
    for (int i = 0; i < 4; ++i)
        id |= quint32(quint8(bytes[LOGGER_ID_OFFSET + i])) << (8 * i);
    if (loggerId)
        *loggerId = id;
    if (sensorByte)
        *sensorByte = quint8(bytes[SENSOR_BYTE_OFFSET]);
    return true;
}

namespace {

QString dumpFileNamePrefix(const QString &loggerIdText, const SensorRegion &region)
{
    return QStringLiteral("TolmirMotion") + loggerIdText + QLatin1String(region.file_infix);
}

const QString DUMP_FILE_SUFFIX = QStringLiteral(".bin");

// Seconds tried after a taken name before giving up: far more downloads of
// one logger's sensor than a folder sees, yet a bound on a folder that
// answers every name as taken.
constexpr int NAME_SECONDS_TRIED = 100000;

} // namespace

QString dumpFileName(const QString &loggerIdText, int sensorNumber, const QDateTime &utc)
{
    const SensorRegion *region = sensorRegion(sensorNumber);
    // Made without Qt's date formatting, which may return nothing on the
    // first use in a process when several threads get there at once.
    const QString stamp = utc::stamp(utc);
    if (!region || stamp.size() != utc::STAMP_DIGITS)
        return QString();
    return dumpFileNamePrefix(loggerIdText, *region) + stamp + DUMP_FILE_SUFFIX;
}

bool isDumpFileNameOf(const QString &fileName, const QString &loggerIdText, int sensorNumber, QString *stamp)
{
    const SensorRegion *region = sensorRegion(sensorNumber);
    if (!region)
        return false;
    const QString prefix = dumpFileNamePrefix(loggerIdText, *region);
    if (fileName.size() != prefix.size() + utc::STAMP_DIGITS + DUMP_FILE_SUFFIX.size() || !fileName.startsWith(prefix)
        || !fileName.endsWith(DUMP_FILE_SUFFIX))
        return false;
    const QString digits = fileName.mid(prefix.size(), utc::STAMP_DIGITS);
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    if (stamp)
        *stamp = digits;
    return true;
}

QString missingFolderAdvice(const QString &filePath)
{
    const QString folder = QDir::toNativeSeparators(QFileInfo(filePath).absolutePath());
    if (QFileInfo(folder).isDir())
        return QString();
    return QStringLiteral("The folder %1 does not exist; create it (%2), then try again.")
        .arg(folder, QString::fromLatin1(platform::makeFolderCommand()).arg(folder));
}

bool parseLoggerId(const QString &text, quint32 *id)
{
    if (text.isEmpty())
        return false;
    quint32 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // Wrapping arithmetic keeps exactly the low-order 32 bits of the
        // decimal number, however long the text.
        value = value * 10u + quint32(c.unicode() - '0');
    }
    if (id)
        *id = value;
    return true;
}

QString DumpFileWriter::path() const { return QDir::toNativeSeparators(m_file.fileName()); }

DumpFileWriter::~DumpFileWriter()
{
    close();
}

bool DumpFileWriter::create(const QString &path, const QByteArray &header)
{
    bool taken = false;
    if (createExclusive(path, header, &taken))
        return true;
    if (taken)
        m_errorText = QDir::toNativeSeparators(path) + QStringLiteral(": the file exists; a dump file is never replaced");
    return false;
}

bool DumpFileWriter::createNamed(const QString &folder, const QString &loggerIdText, int sensorNumber,
                                 const QDateTime &utc, const QByteArray &header)
{
    const QDir dir(folder);
    QString firstTaken;
    for (int second = 0; second < NAME_SECONDS_TRIED; ++second) {
        const QString name = dumpFileName(loggerIdText, sensorNumber, utc.addSecs(second));
        if (name.isEmpty()) {
            close();
            m_file.setFileName(QString());
            m_errorText = QStringLiteral("%1: no dump file name with a time stamp for logger %2, sensor %3 "
                                         "(the time is invalid or outside the years 1 to 9999)")
                              .arg(folder, loggerIdText, QString::number(sensorNumber));
            return false;
        }
        bool taken = false;
        // A path a person reads: in the platform's own separators.
        const QString path = QDir::toNativeSeparators(dir.filePath(name));
        if (createExclusive(path, header, &taken))
            return true;
        if (!taken)
            return false;
        if (firstTaken.isEmpty())
            firstTaken = path;
    }
    m_errorText = QStringLiteral("%1: this name and the next %2 seconds' names are all taken")
                      .arg(firstTaken, QString::number(NAME_SECONDS_TRIED - 1));
    return false;
}

bool DumpFileWriter::createExclusive(const QString &path, const QByteArray &header, bool *taken)
{
    close();
    m_errorText.clear();
    *taken = false;
    m_file.setFileName(path);
    // NewOnly is an exclusive create: the system refuses it when anything
    // is at `path`, so an existing file is never opened, let alone
    // truncated. Unbuffered: every write reaches the operating system at
    // once, so its error belongs to that write and nothing is left to flush
    // at close.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        const QFileInfo there(path);
        *taken = there.exists() || there.isSymLink();
        fail();
        return false;
    }
    if (!writeAll(header)) {
        fail();
        m_file.close();
        return false;
    }
    m_size = header.size();
    m_created = true;
    // Locked at once, before anyone could take the new file for one to continue.
    if (!lockFile(path, {})) {
        m_file.close();
        return false;
    }
    return true;
}

bool DumpFileWriter::lockFile(const QString &given, std::shared_ptr<FileLock> lock)
{
    const QString path = QDir::toNativeSeparators(given);
    if (lock && lock->isLocked() && QDir::toNativeSeparators(lock->path()) == path) {
        m_lock = std::move(lock);
    } else {
        auto own = std::make_shared<FileLock>();
        switch (own->lock(path)) {
        case FileLock::Result::Locked:
            break;
        case FileLock::Result::HeldElsewhere:
            m_errorText = path + QStringLiteral(": another download is writing this file");
            return false;
        case FileLock::Result::Failed:
            m_errorText = path + QStringLiteral(": ") + own->errorText();
            return false;
        }
        m_lock = std::move(own);
    }
    if (!m_lock->writable()) {
        m_errorText = path + QStringLiteral(": the file cannot be opened for writing");
        m_lock.reset();
        return false;
    }
    return true;
}

bool DumpFileWriter::openForAppend(const QString &path, const QByteArray &header, int blockBytes, qint64 expectedSize,
                                   std::shared_ptr<FileLock> lock)
{
    close();
    m_errorText.clear();
    m_created = false;
    m_file.setFileName(path);
    if (!lockFile(path, std::move(lock)))
        return false;
    // ExistingOnly: resuming never makes a file that was not there.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
        fail();
        return false;
    }
    const qint64 size = m_file.size();
    QString refusal;
    if (m_file.read(header.size()) != header)
        refusal = QStringLiteral("does not begin with this logger's and sensor's header");
    else if (blockBytes <= 0 || (size - header.size()) % blockBytes != 0)
        refusal = QStringLiteral("ends in a partial block");
    else if (expectedSize >= 0 && size != expectedSize)
        refusal = QStringLiteral("is %1 bytes long, not the %2 bytes it had when it was compared with the logger "
                                 "(changed by someone else meanwhile)")
                      .arg(size)
                      .arg(expectedSize);
    if (!refusal.isEmpty() || !m_file.seek(size)) {
        if (refusal.isEmpty())
            fail();
        else
            m_errorText = QDir::toNativeSeparators(path) + QStringLiteral(": ") + refusal;
        m_file.close();
        m_lock.reset();
        return false;
    }
    m_size = size;
    return true;
}

bool DumpFileWriter::append(const QByteArray &block)
{
    if (!m_file.isOpen()) {
        m_errorText = path() + QStringLiteral(": file is not open");
        return false;
    }
    if (writeAll(block)) {
        m_size += block.size();
        return true;
    }
    fail();
    // Drop the torn part; a device such as /dev/full refuses, which is harmless.
    m_file.resize(m_size);
    return false;
}

bool DumpFileWriter::close()
{
    if (!m_file.isOpen()) {
        m_lock.reset();
        return true;
    }
    const bool flushed = m_file.flush();
    if (!flushed)
        fail();
    m_file.close();
    // On the disk before anyone hears that the file is done: the logger may
    // be erased next. The lock is held until then, so no other writer comes
    // between the last block and the flush.
    QString why;
    const bool synced = flushed && syncFileToDisk(path(), &why) && (!m_created || syncFolderOf(path(), &why));
    if (flushed && !synced)
        m_errorText = path() + QStringLiteral(": could not be flushed to the disk: ") + why;
    m_created = false;
    if (flushed && synced && m_lock)
        m_lock->setDurableSize(m_size);
    m_lock.reset();
    return flushed && synced;
}

bool DumpFileWriter::writeAll(const QByteArray &bytes)
{
    m_file.unsetError();
    qint64 done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes (a file size limit, say);
        // the next one then reports why it could not go on.
        const qint64 n = m_file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return m_file.flush();
}

void DumpFileWriter::fail()
{
    QString reason = m_file.errorString();
    if (m_file.error() == QFileDevice::NoError || reason.isEmpty())
        reason = QStringLiteral("write failed");
    m_errorText = path() + QStringLiteral(": ") + reason;
}
