// Which file of a folder a download continues, leaves alone or passes over:
// a new recording is never taken for the old one, a file has one writer, and
// the folder's names do not decide alone.

#include "download/dump_file.h"
#include "download/dump_folder.h"
#include "download/file_guard.h"
#include "protocol/memory_map.h"
#include "scripted_logger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int LIGHT = 4;
constexpr int BLOCK = 1024;
const QString ID = QStringLiteral("4711");
const QDateTime NOW(QDate(2026, 12, 1), QTime(12, 0, 0), Qt::UTC);

// Block `n` of recording `r` ('A', 'B', ...); '-' is a blank block, '0' a
// block of zeros (a sensor that saw nothing).
QByteArray block(char r, int n)
{
    if (r == '-')
        return QByteArray(BLOCK, char(0xFF));
    if (r == '0')
        return QByteArray(BLOCK, char(0));
    QByteArray b(BLOCK, Qt::Uninitialized);
    for (int j = 0; j < BLOCK; ++j)
        b[j] = char((r * 31 + n * 7 + j) % 251);
    return b;
}

// "AA-" is block 1 and 2 of recording A, then a blank one; `first` is the
// number of the first block.
QList<QByteArray> blocks(const QString &pattern, int first = 1)
{
    QList<QByteArray> out;
    for (int i = 0; i < pattern.size(); ++i)
        out << block(pattern[i].toLatin1(), first + i);
    return out;
}

QString writeDump(const QString &folder, const QString &stamp, const QList<QByteArray> &data)
{
    const QString path = QDir::toNativeSeparators(
        QDir(folder).filePath(QStringLiteral("TolmirMotion%1_Light_Data_%2.bin").arg(ID, stamp)));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(dumpHeader(4711, sensorRegion(LIGHT)->sensorByte()));
    for (const QByteArray &b : data)
        f.write(b);
    return path;
}

struct Logger {
    ScriptedLogger link;
    explicit Logger(const QString &memory) : link(LIGHT, quint32(memory.size()))
    {
        const QList<QByteArray> data = blocks(memory);
        link.content = [data](int n) { return data.value(n - 1); };
    }
};

FolderPlan plan(Logger &logger, const QString &folder, int first = 1)
{
    return planSensorInFolder(logger.link, listDumpFiles(folder, ID), ID, LIGHT, first, NOW);
}

} // namespace

class TestDumpFolder : public QObject {
    Q_OBJECT
private slots:
    void recordingCompared_data();
    void recordingCompared();
    void stopDuringASlowComparison();
    void newestMatchingFileNotNewestName();
    void aFileHasOneWriter();
    void aFileThatCannotBeWrittenIsNotContinued();
    void linksAreNotDumpFiles();
};

void TestDumpFolder::recordingCompared_data()
{
    QTest::addColumn<QString>("file");   // the file's blocks, from block `made` on
    QTest::addColumn<QString>("logger"); // the logger's memory, from block 1
    QTest::addColumn<int>("made");       // the first block of the file's download
    QTest::addColumn<int>("first");      // the first block of this download
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("reads"); // blocks fetched to compare
    QTest::addColumn<QString>("why");

    // A new recording whose last block is blank like the old one's: only
    // the first block tells them apart.
    QTest::newRow("anew, same length, last blank") << "AA-"
                                                   << "BB-" << 1 << 1 << int(FolderPlan::New) << 1
                                                   << "the logger's block 1 differs from the file's first block";
    QTest::newRow("anew, longer, last blank") << "AA-"
                                              << "BB-BB" << 1 << 1 << int(FolderPlan::New) << 1
                                              << "the logger's block 1 differs from the file's first block";
    // First and last blank: a block between them decides.
    QTest::newRow("anew, first and last blank") << "-AAA-"
                                                << "-BBB-B" << 1 << 1 << int(FolderPlan::New) << 3
                                                << "the logger's block 3 differs from the file's block 3";
    QTest::newRow("same, continued") << "AAA"
                                     << "AAAAA" << 1 << 1 << int(FolderPlan::Continue) << 2 << "";
    QTest::newRow("same, complete") << "AAA"
                                    << "AAA" << 1 << 1 << int(FolderPlan::Complete) << 2 << "";
    QTest::newRow("same, one block") << "A"
                                     << "AAA" << 1 << 1 << int(FolderPlan::Continue) << 1 << "";
    // Uniform blocks tell no recording apart: when every block sampled is
    // one, every block is compared, and only all of them alike make a match.
    QTest::newRow("blank throughout") << "----------"
                                      << "------------" << 1 << 1 << int(FolderPlan::Continue)
                                      << 10 << "";
    QTest::newRow("zeros throughout, complete") << "0000000000"
                                                << "0000000000" << 1 << 1
                                                << int(FolderPlan::Complete) << 10 << "";
    // A complete file of zeros; the logger recorded anew, zeros but for two
    // blocks the sample does not look at: the first of them tells.
    QTest::newRow("zeros, recorded anew with two blocks apart") << QString(40, '0')
                                                                << QString(12, '0') + "BB" + QString(26, '0') << 1 << 1 << int(FolderPlan::New) << 16
                                                                << "the logger's block 13 differs from the file's block 13";
    QTest::newRow("fewer blocks on the logger") << "AAAA"
                                                << "BB" << 1 << 1 << int(FolderPlan::New) << 0
                                                << "the file holds blocks 1 to 4, the logger only 2";
    // A file begun at block 1, looked at by a download from block 3.
    QTest::newRow("--from differs") << "AAA"
                                    << "AAAAAA" << 1 << 3 << int(FolderPlan::New) << 1
                                    << "differs from the file's first block (the file was begun at another block than 3";
    QTest::newRow("--from matches") << "AA"
                                    << "AAAAAA" << 3 << 3 << int(FolderPlan::Continue) << 2 << "";
}

void TestDumpFolder::recordingCompared()
{
    QFETCH(QString, file);
    QFETCH(QString, logger);
    QFETCH(int, made);
    QFETCH(int, first);
    QFETCH(int, action);
    QFETCH(int, reads);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = writeDump(dir.path(), QStringLiteral("20261101000000"), blocks(file, made));
    const QByteArray before = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    Logger l(logger);
    const FolderPlan p = plan(l, dir.path(), first);
    QCOMPARE(int(p.action), action);
    QCOMPARE(l.link.blockReads.size(), reads);
    QVERIFY2(p.why.contains(why), qPrintable(p.why));
    QCOMPARE(p.path, path);
    if (p.action == FolderPlan::Continue) {
        QCOMPARE(p.startBlock, first + file.size());
        QCOMPARE(p.sizeAfterCut, qint64(DUMP_HEADER_BYTES + file.size() * BLOCK));
        QVERIFY(p.lock && p.lock->isLocked());
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly) && f.readAll() == before);
}

// A comparison of every block of a long blank file takes as long as a
// download: a stop ends it at the next block read, and nothing is planned.
void TestDumpFolder::stopDuringASlowComparison()
{
    QTemporaryDir dir;
    writeDump(dir.path(), QStringLiteral("20261101000000"), blocks(QString(10, '0')));
    Logger l(QString(12, '0'));
    l.link.faults = {{5, 1, Fault::SetStop}};
    const FolderPlan p = planSensorInFolder(l.link, listDumpFiles(dir.path(), ID), ID, LIGHT, 1, NOW, &l.link.stop);
    QCOMPARE(int(p.action), int(FolderPlan::Failed));
    QVERIFY(p.stopped);
    QVERIFY2(p.why.contains("stopped by the user"), qPrintable(p.why));
    QCOMPARE(l.link.blockReads.last(), 5);
    QVERIFY(l.link.blockReads.size() < 10);
}

// A name stamped by a clock that ran ahead does not win for ever: the newest
// file that matches the logger is continued, and the stamp is pointed out.
void TestDumpFolder::newestMatchingFileNotNewestName()
{
    QTemporaryDir dir;
    const QString future = writeDump(dir.path(), QStringLiteral("20991231235959"), blocks("BBB"));
    const QString current = writeDump(dir.path(), QStringLiteral("20261130080000"), blocks("AA"));
    writeDump(dir.path(), QStringLiteral("20261001080000"), blocks("CCCC"));
    Logger l("AAAAA");
    const FolderPlan p = plan(l, dir.path());
    QCOMPARE(int(p.action), int(FolderPlan::Continue));
    QCOMPARE(p.path, current);
    QCOMPARE(p.startBlock, 3);
    QCOMPARE(p.notes.size(), 1);
    QVERIFY2(p.notes.first().startsWith(future + " is stamped 2099-12-31 23:59:59 UTC, in the future"), qPrintable(p.notes.first()));
    // The logger's block 1 is fetched once for both files, then block 2 for the match.
    QCOMPARE(l.link.blockReads, (QList<int>{1, 2}));
}

// A file another download holds is someone else's: a new file, and the
// writer that holds it keeps it; a continued file that changed size since it
// was compared is refused.
void TestDumpFolder::aFileHasOneWriter()
{
    QTemporaryDir dir;
    const QString path = writeDump(dir.path(), QStringLiteral("20261130080000"), blocks("AA"));
    Logger first("AAAA");
    FolderPlan held = plan(first, dir.path());
    QCOMPARE(int(held.action), int(FolderPlan::Continue));

    Logger second("AAAA");
    const FolderPlan other = plan(second, dir.path());
    QCOMPARE(int(other.action), int(FolderPlan::New));
    QCOMPARE(other.why, QStringLiteral("another download is writing it"));
    QVERIFY(second.link.blockReads.isEmpty());

    const QByteArray header = dumpHeader(4711, sensorRegion(LIGHT)->sensorByte());
    DumpFileWriter intruder;
    QVERIFY(!intruder.openForAppend(path, header, BLOCK));
    QVERIFY2(intruder.errorText().endsWith("another download is writing this file"), qPrintable(intruder.errorText()));

    {
        // The holder's own writer takes the lock over, and refuses a file
        // that grew since the check.
        QFile grow(path);
        QVERIFY(grow.open(QIODevice::Append) && grow.write(block('A', 3)) == BLOCK);
        grow.close();
        DumpFileWriter writer;
        QVERIFY(!writer.openForAppend(path, header, BLOCK, held.sizeAfterCut, held.lock));
        QVERIFY2(writer.errorText().contains("not the 2560 bytes it had when it was compared"), qPrintable(writer.errorText()));
        QVERIFY(writer.openForAppend(path, header, BLOCK, held.sizeAfterCut + BLOCK, held.lock));
        QVERIFY(writer.append(block('A', 4)));
        QVERIFY(writer.close());
    }
    // Closed: the lock went with it, and a new writer of the file may come.
    FileLock after;
    QCOMPARE(int(after.lock(path)), int(FileLock::Result::HeldElsewhere)); // the plan still holds its share
    held.lock.reset();
    QCOMPARE(int(after.lock(path)), int(FileLock::Result::Locked));
}

// A file that may be read but not written: compared, and left alone when
// complete, but never the file a download continues.
void TestDumpFolder::aFileThatCannotBeWrittenIsNotContinued()
{
#ifdef Q_OS_LINUX
    QTemporaryDir dir;
    const QString path = writeDump(dir.path(), QStringLiteral("20261130080000"), blocks("AA"));
    // Permissions do not bind root; the immutable flag does, where the file
    // system has it.
    bool immutable = false;
    if (::geteuid() == 0) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
    } else {
        QFile::setPermissions(path, QFile::ReadOwner);
    }
    QFile probe(path);
    if (probe.open(QIODevice::ReadWrite))
        QSKIP("this file system lets the file be written however it is marked");
    const auto release = qScopeGuard([&] {
        if (!immutable)
            return;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    });

    Logger more("AAAA");
    const FolderPlan p = plan(more, dir.path());
    QCOMPARE(int(p.action), int(FolderPlan::New));
    QCOMPARE(p.why, QStringLiteral("it cannot be opened for writing"));

    Logger same("AA");
    QCOMPARE(int(plan(same, dir.path()).action), int(FolderPlan::Complete));
#else
    QSKIP("permissions are a Unix fixture");
#endif
}

void TestDumpFolder::linksAreNotDumpFiles()
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir, elsewhere;
    const QString target = writeDump(elsewhere.path(), QStringLiteral("20261130080000"), blocks("AA"));
    QVERIFY(QFile::link(target, QDir(dir.path()).filePath(QFileInfo(target).fileName())));
    QVERIFY(listDumpFiles(dir.path(), ID).isEmpty());
    FileLock lock;
    QCOMPARE(int(lock.lock(QDir(dir.path()).filePath(QFileInfo(target).fileName()))), int(FileLock::Result::Failed));
    QCOMPARE(lock.errorText(), QStringLiteral("it is a symbolic link, not a dump file"));
#else
    QSKIP("symbolic links need privileges on Windows");
#endif
}

QTEST_APPLESS_MAIN(TestDumpFolder)
#include "test_dump_folder.moc"
