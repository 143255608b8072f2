// A download is done only once its file is on the disk: the flush is made
// before the outcome, and a flush the system refuses (a full disk, a failing
// device) is a file error, never a complete download.
//
// This program stands in for the C library's fsync, as the file system would
// answer it, and counts the calls.

#include "download/download_loop.h"
#include "download/dump_file.h"
#include "scripted_logger.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<int> syncCalls{0};
std::atomic<bool> diskFull{false};
} // namespace

extern "C" int fsync(int fd)
{
    ++syncCalls;
    if (diskFull) {
        errno = ENOSPC;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

class TestDumpSync : public QObject {
    Q_OBJECT
private slots:
    void doneMeansOnTheDisk_data();
    void doneMeansOnTheDisk();
};

void TestDumpSync::doneMeansOnTheDisk_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("outcome");
    QTest::newRow("flushed") << false << int(DownloadOutcome::Complete);
    QTest::newRow("disk full at the flush") << true << int(DownloadOutcome::FileError);
}

void TestDumpSync::doneMeansOnTheDisk()
{
    QFETCH(bool, full);
    QFETCH(int, outcome);
    QTemporaryDir dir;
    ScriptedLogger logger(4, 3);
    DownloadJob job;
    job.sensorNumber = 4;
    job.logger_id = QStringLiteral("4711");
    job.folder = dir.path();
    job.file_time_utc = QDateTime(QDate(2026, 12, 1), QTime(12, 0, 0), Qt::UTC);
    QStringList log;
    syncCalls = 0;
    diskFull = full;
    const DownloadOutcome result = runDownload(job, logger, [&](const QString &s) { log << s; });
    diskFull = false;
    QCOMPARE(int(result), outcome);
    // The file, and for a new file its folder too.
    QVERIFY2(syncCalls >= (full ? 1 : 2), qPrintable(QString::number(syncCalls)));
    const QString all = log.join(QString());
    if (full)
        QVERIFY2(all.contains("could not be flushed to the disk: No space left on device"), qPrintable(all));
    else
        QVERIFY2(!all.contains("Cannot write"), qPrintable(all));
}

QTEST_APPLESS_MAIN(TestDumpSync)
#include "test_dump_sync.moc"
