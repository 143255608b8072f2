// The computer is kept awake while any download runs, and only then: one
// hold shared by every thread's downloads, taken by the first and given back
// by the last, whichever thread that is.
#include "download/download_loop.h"
#include "download/keep_awake.h"
#include "scripted_logger.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr int LIGHT = 4;

// Records the switch's moves instead of the platform's hold.
struct SwitchLog {
    std::mutex mutex;
    QVector<bool> moves;
    KeepAwake::Switch previous;
    SwitchLog()
    {
        previous = KeepAwake::setSwitch([this](bool on) {
            std::lock_guard<std::mutex> guard(mutex);
            moves << on;
        });
    }
    ~SwitchLog() { KeepAwake::setSwitch(previous); }
    QVector<bool> taken()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return moves;
    }
};
} // namespace

class TestKeepAwake : public QObject {
    Q_OBJECT
private slots:
    // Downloads ending in any way hold the computer awake while they run and
    // give it back at the end.
    void downloadHoldsWhileItRuns_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("outcome");
        QTest::newRow("complete") << int(Fault::None) << int(DownloadOutcome::Complete);
        QTest::newRow("link lost") << int(Fault::BreakLink) << int(DownloadOutcome::LinkLost);
    }
    void downloadHoldsWhileItRuns()
    {
        QFETCH(int, fault);
        QFETCH(int, outcome);
        SwitchLog log;
        QTemporaryDir dir;
        ScriptedLogger logger(LIGHT, 3);
        if (Fault(fault) != Fault::None)
            logger.faults = {{2, 1, Fault(fault)}};
        int heldWhileLogging = 0;
        int texts = 0;
        const DownloadOutcome got = runDownload(DownloadJob{LIGHT, 1, QStringLiteral("258"), dir.filePath("d.bin")},
                                                logger, [&](const QString &) {
                                                    ++texts;
                                                    heldWhileLogging += KeepAwake::holders() > 0 ? 1 : 0;
                                                });
        QCOMPARE(int(got), outcome);
        QVERIFY(texts > 0);
        QCOMPARE(heldWhileLogging, texts);
        QCOMPARE(KeepAwake::holders(), 0);
        QCOMPARE(log.taken(), (QVector<bool>{true, false}));
    }

    // Several ports' downloads on threads of their own: one hold, taken
    // once, given back once when the last one ends, not when the first does.
    void threadsShareOneHold()
    {
        SwitchLog log;
        constexpr int THREADS = 4;
        std::mutex mutex;
        std::condition_variable changed;
        int holding = 0;
        bool release = false;
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i)
            threads.emplace_back([&] {
                const KeepAwake awake;
                std::unique_lock<std::mutex> lock(mutex);
                ++holding;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return holding == THREADS; });
        }
        QCOMPARE(KeepAwake::holders(), THREADS);
        QCOMPARE(log.taken(), QVector<bool>{true});
        {
            // The first guard goes on another thread than the one that took it.
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
        for (std::thread &t : threads)
            t.join();
        QCOMPARE(KeepAwake::holders(), 0);
        QCOMPARE(log.taken(), (QVector<bool>{true, false}));
    }

    // The platform's own hold, taken and given back again and again (on
    // Windows a thread of its own that must come and go).
    void platformHoldComesAndGoes()
    {
        for (int i = 0; i < 3; ++i) {
            const KeepAwake awake;
            QCOMPARE(KeepAwake::holders(), 1);
        }
        QCOMPARE(KeepAwake::holders(), 0);
    }
};

QTEST_GUILESS_MAIN(TestKeepAwake)
#include "test_keep_awake.moc"
