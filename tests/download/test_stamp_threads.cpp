// The time stamps of file names and texts, made on several threads at once
// right after a process starts, as several port threads do: none may come out
// without its digits. The first use of Qt's date formatting in a process used
// to race with itself that way, so this test starts many processes, each of
// which makes its stamps on several threads released together.
#include "download/dump_file.h"
#include "protocol/record_decoder.h"
#include "views/info_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const char CHILD_ARG[] = "--stamps-on-threads";
constexpr int THREADS = 16;

// The child: every thread waits until all are ready, then makes the three
// stamps, each thread beginning with another one so that each is somewhere
// the first of the process. One stamp a line on standard output.
int childMain()
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<QStringList> made(THREADS);
    std::vector<std::thread> threads;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int k = 0; k < 3; ++k) {
                switch ((t + k) % 3) {
                case 0:
                    made[size_t(t)] << dumpFileName(QStringLiteral("4712"), 4, now);
                    break;
                case 1:
                    made[size_t(t)] << info::infoFileName(QStringLiteral("4712"), now);
                    break;
                default:
                    made[size_t(t)] << records::deviceTimeText(789012345);
                    break;
                }
            }
        });
    }
    while (ready.load() < THREADS)
        std::this_thread::yield();
    go = true;
    for (std::thread &t : threads)
        t.join();
    for (const QStringList &lines : made)
        for (const QString &line : lines)
            std::printf("%s\n", qPrintable(line));
    return 0;
}

} // namespace

class TestStampThreads : public QObject {
    Q_OBJECT
private slots:
    void noStampLosesItsDigits()
    {
        // TOLMIR_STAMP_RUNS raises the count for a longer hunt.
        const int runs = qEnvironmentVariableIsSet("TOLMIR_STAMP_RUNS") ? qEnvironmentVariableIntValue("TOLMIR_STAMP_RUNS")
                                                                        : 300;
        constexpr int AT_ONCE = 4;
        const QRegularExpression wellFormed(QStringLiteral("^(TolmirMotion4712_Light_Data_\\d{14}\\.bin"
                                                           "|Info_Motion4712_\\d{14}\\.txt"
                                                           "|\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d)$"));
        int started = 0;
        int badRuns = 0;
        QStringList badLines;
        std::vector<std::unique_ptr<QProcess>> running;
        // A child that crashed or hung counts as bad as one that made a bad stamp.
        const auto reap = [&](QProcess &p) {
            const bool finished = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
            // Windows ends a printed line with "\r\n".
            QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).remove(QLatin1Char('\r')).split('\n');
            if (lines.last().isEmpty())
                lines.removeLast();
            bool bad = !finished || lines.size() != THREADS * 3;
            for (const QString &line : lines)
                if (!wellFormed.match(line).hasMatch()) {
                    bad = true;
                    badLines << (line.isEmpty() ? QStringLiteral("<empty>") : line);
                }
            badRuns += bad ? 1 : 0;
        };
        while (started < runs || !running.empty()) {
            while (started < runs && int(running.size()) < AT_ONCE) {
                auto p = std::make_unique<QProcess>();
                p->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(CHILD_ARG)});
                running.push_back(std::move(p));
                ++started;
            }
            reap(*running.front());
            running.erase(running.begin());
        }
        QVERIFY2(badRuns == 0, qPrintable(QStringLiteral("%1 of %2 processes made a stamp without its digits: %3")
                                              .arg(badRuns)
                                              .arg(runs)
                                              .arg(badLines.mid(0, 5).join(QStringLiteral(" | ")))));
    }
};

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], CHILD_ARG) == 0)
        return childMain();
    QCoreApplication app(argc, argv);
    TestStampThreads test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_stamp_threads.moc"
