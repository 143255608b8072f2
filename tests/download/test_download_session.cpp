// The download session: the download runs on a thread of its own that owns
// the link meanwhile, the link comes back before finished(), and a stop that
// closes the link ends the download at a block boundary.

#include "download/download_session.h"
#include "download/dump_file.h"
#include "scripted_logger.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QDir>
#include <QtTest>

#include <mutex>

// Drives a DownloadSession against a simulated logger that counts calls made from a thread it was
// not handed to. Each test starts a job, waits in the event loop for finished(), and then checks
// the signal's arguments, what the callbacks and the logger recorded, and the size of the file on
// disk. The callbacks write into locals of the test, which are read after finished() has arrived.
// The metatype declaration lets a DownloadOutcome travel in the QVariant that QSignalSpy keeps for
// a signal argument.
Q_DECLARE_METATYPE(DownloadOutcome)

namespace {

// A scripted logger that insists on being used only by the thread it was
// last handed to, as a QSerialPort must be.
class ThreadBoundLogger : public ScriptedLogger {
public:
    using ScriptedLogger::ScriptedLogger;

    void moveToThread(QThread *thread) override
    {
        // Shares the mutex with checkOwner(), which may run on another thread while the owner
        // changes.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_owner = thread;
        moves << thread;
    }
    QByteArray read(qint64 n) override
    {
        checkOwner();
        return ScriptedLogger::read(n);
    }
    bool write(const QByteArray &bytes) override
    {
        checkOwner();
        return ScriptedLogger::write(bytes);
    }

    QList<QThread *> moves;
    // Wrong-thread calls are counted, not failed on the spot, since they may come from the worker;
    // the test compares the count with 0 afterwards.
    std::atomic<int> usedByStranger{0};

private:
    void checkOwner()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (QThread::currentThread() != m_owner)
            ++usedByStranger;
    }
    std::mutex m_mutex;
    // Starts as the creating thread, so a read or write by the worker before moveToThread() would
    // be counted too.
    QThread *m_owner = QThread::currentThread();
};

} // namespace

class TestDownloadSession : public QObject {
    Q_OBJECT
private slots:
    // Run-time registration, needed wherever Qt has to copy the outcome by its type name, as in a
    // queued signal between threads.
    void initTestCase() { qRegisterMetaType<DownloadOutcome>(); }

    void runsOnItsOwnThreadAndHandsTheLinkBack()
    {
        QTemporaryDir dir;
        ThreadBoundLogger logger(4, 3);
        DownloadSession session;
        QSignalSpy finished(&session, &DownloadSession::finished);

        QStringList texts;
        QSet<QThread *> textThreads;
        std::mutex textsMutex;
        quint32 total = 0;
        QList<qint64> accepted;
        DownloadProgress progress;
        progress.countKnown = [&](quint32 n) { total = n; };
        progress.blockAccepted = [&](qint64 number, quint32) { accepted << number; };

        const DownloadJob job{4, 1, QStringLiteral("258"), dir.filePath(QStringLiteral("d.bin"))};
        QVERIFY(session.start(
            job, &logger,
            [&](const QString &t) {
                std::lock_guard<std::mutex> lock(textsMutex);
                texts << t;
                textThreads << QThread::currentThread();
            },
            progress));
        QVERIFY(session.isRunning());
        // The refused call must leave the running download alone: the checks below still expect
        // one finished() and two moves of the link.
        QVERIFY(!session.start(job, &logger, {})); // one at a time

        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].value<DownloadOutcome>(), DownloadOutcome::Complete);
        QCOMPARE(finished[0][1].toBool(), false);
        QVERIFY(!session.isRunning());

        QCOMPARE(logger.usedByStranger.load(), 0);
        // One move to the worker and one back. A third would mean the refused second start() had
        // touched the link.
        QCOMPARE(logger.moves.size(), 2);
        QVERIFY(logger.moves[0] != QThread::currentThread());
        QCOMPARE(logger.moves[1], QThread::currentThread());
        QVERIFY(!logger.closed);
        QCOMPARE(textThreads.size(), 1);
        QVERIFY(!textThreads.contains(QThread::currentThread()));
        QCOMPARE(texts.last(), QStringLiteral("Binary Path:\n") + QDir::toNativeSeparators(job.path) + QStringLiteral("\n"));
        QCOMPARE(total, quint32(3));
        QCOMPARE(accepted, (QList<qint64>{1, 2, 3}));

        QFile file(job.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Three accepted blocks of 1024 bytes make 3072 bytes after the header.
        QCOMPARE(file.size(), qint64(DUMP_HEADER_BYTES + 3 * 1024));
    }

    void stopThatClosesTheLinkEndsAtABlockBoundary()
    {
        QTemporaryDir dir;
        ThreadBoundLogger logger(4, 5);
        DownloadSession session;
        QSignalSpy finished(&session, &DownloadSession::finished);
        DownloadProgress progress;
        QStringList failures;
        progress.failed = [&](const QString &line) { failures << line; };
        // Asked from the worker thread, as a signal handler's request would be.
        progress.blockAccepted = [&](qint64 number, quint32) {
            // The request comes while block 2 is being reported, so block 2 is kept and block 3 is
            // the first one not read: two block reads, two blocks in the file, and a message
            // naming 3/5.
            if (number == 2)
                session.requestStop(true);
        };
        const DownloadJob job{4, 1, QStringLiteral("258"), dir.filePath(QStringLiteral("d.bin"))};
        QVERIFY(session.start(job, &logger, {}, progress));

        QVERIFY(finished.wait(10000));
        QCOMPARE(finished[0][0].value<DownloadOutcome>(), DownloadOutcome::Stopped);
        QCOMPARE(finished[0][1].toBool(), true);
        QVERIFY(logger.closed);
        // The wish to close the link is cleared once the download has finished, or it would carry
        // over to the next one.
        QVERIFY(!session.closesLinkAfter());
        QCOMPARE(logger.blockReads, (QList<int>{1, 2}));
        QCOMPARE(failures, QStringList{QStringLiteral("Download stopped by the user before block 3/5")});
        QFile file(job.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), qint64(DUMP_HEADER_BYTES + 2 * 1024));

        // The next download starts afresh: no stop left over from the last.
        ThreadBoundLogger again(4, 2);
        DownloadJob next = job;
        next.path = dir.filePath(QStringLiteral("d2.bin"));
        // No progress is passed: the earlier blockAccepted would ask for a stop again at block 2.
        // The same spy goes on counting, so this outcome is entry 1.
        QVERIFY(session.start(next, &again, {}));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished[1][0].value<DownloadOutcome>(), DownloadOutcome::Complete);
        QCOMPARE(finished[1][1].toBool(), false);
    }
};

// Creates a QCoreApplication without a GUI; finished.wait() needs its event loop.
QTEST_GUILESS_MAIN(TestDownloadSession)
#include "test_download_session.moc"
