// The command line's download progress: figures from block times, and the
// line that shows them.

#include "download/progress_meter.h"

#include <QtTest>

namespace {

// Replays block arrivals with made-up times into a progress meter and compares its figures, then
// checks separately how figures are worded and how often a plain line is due. No real clock is
// involved: each row names its times in milliseconds, so results are exact. The wording rows fill
// the figures by hand, so an error in the meter's arithmetic cannot show up there. Qt Test runs
// each `_data` slot before the slot of the same name, and each fetched name and type must match a
// column.
struct Event {
    qint64 ms;
    qint64 block;
};
using Events = QVector<Event>;

// `n` blocks from `firstBlock` on, one every `stepMs` after `fromMs`.
Events steady(qint64 fromMs, qint64 stepMs, qint64 firstBlock, int n)
{
    Events out;
    // The first block comes one step after the start, not at it: steady(0, 100, 1, 20) puts block
    // 1 at 100 ms and block 20 at 2000 ms.
    for (int i = 0; i < n; ++i)
        out.append({fromMs + (i + 1) * stepMs, firstBlock + i});
    return out;
}

} // namespace

// A test column needs a type known to Qt's meta-type system, and this macro must stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Events)

class TestProgressMeter : public QObject {
    Q_OBJECT
private slots:
    void figures_data();
    void figures();
    void text_data();
    void text();
    void lineSchedule();
};

// 1 KiB blocks, a 10-second window; the meter starts at 0 ms.
void TestProgressMeter::figures_data()
{
    QTest::addColumn<qint64>("startDone");
    QTest::addColumn<qint64>("total"); // -1: never known
    QTest::addColumn<Events>("events");
    QTest::addColumn<qint64>("queryMs");
    QTest::addColumn<qint64>("done");
    // -1 means no rate can be given yet, while 0.0 is a real result: nothing arrived in the
    // window.
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("secondsLeft");

    QTest::newRow("nothing yet") << qint64(0) << qint64(100) << Events{} << qint64(0) << qint64(0) << -1.0 << qint64(-1);
    // The ninth block arrives at 900 ms, so blocks are already counted while the rate is still
    // withheld at 999 ms.
    QTest::newRow("no rate within the first second") << qint64(0) << qint64(100) << steady(0, 100, 1, 9) << qint64(999)
                                                     << qint64(9) << -1.0 << qint64(-1);
    // 20 blocks of 1024 bytes in 2 s make 10240 bytes/s, so the divisor is the time elapsed until
    // a full window has passed. The 80 blocks left take 8 s.
    QTest::newRow("ten blocks a second, 80 to go") << qint64(0) << qint64(100) << steady(0, 100, 1, 20) << qint64(2000)
                                                   << qint64(20) << 10240.0 << qint64(8);
    QTest::newRow("total not known") << qint64(0) << qint64(-1) << steady(0, 100, 1, 20) << qint64(2000) << qint64(20)
                                     << 10240.0 << qint64(-1);
    // One block at ten a second needs 0.1 s, which is rounded up to 1, so 0 is kept for a finished
    // download.
    QTest::newRow("a part second left counts as a second") << qint64(0) << qint64(21) << steady(0, 100, 1, 20)
                                                           << qint64(2000) << qint64(20) << 10240.0 << qint64(1);
    QTest::newRow("all done") << qint64(0) << qint64(20) << steady(0, 100, 1, 20) << qint64(2000) << qint64(20)
                              << 10240.0 << qint64(0);
    // Counting the 100 earlier blocks would give 120 blocks in 2 s, six times the true rate.
    QTest::newRow("resumed at block 101: only new blocks count") << qint64(100) << qint64(200)
                                                                 << steady(0, 100, 101, 20) << qint64(2000) << qint64(120) << 10240.0 << qint64(8);
    // 20 s at a block a second, then 10 s at ten a second: the last ten
    // seconds say 10 blocks/s, where the whole run would say 4.
    QTest::newRow("the recent window, not the whole run") << qint64(0) << qint64(220)
                                                          << (steady(0, 1000, 1, 20) + steady(20000, 100, 21, 100)) << qint64(30000) << qint64(120) << 10240.0
                                                          << qint64(10);
    // 50 blocks in 5 s, then nothing: the rate falls with time and time left
    // is unknown once nothing arrives in the window.
    QTest::newRow("stalled: half the rate 5 s on") << qint64(0) << qint64(100) << steady(0, 100, 1, 50) << qint64(10000)
                                                   << qint64(50) << 5120.0 << qint64(10);
    // The last block came at 5000 ms, exactly one window before the query, and no longer counts. A
    // zero rate allows no estimate, hence -1.
    QTest::newRow("stalled for a whole window") << qint64(0) << qint64(100) << steady(0, 100, 1, 50) << qint64(15000)
                                                << qint64(50) << 0.0 << qint64(-1);
    QTest::newRow("clock before the start") << qint64(0) << qint64(100) << Events{} << qint64(-5000) << qint64(0)
                                            << -1.0 << qint64(-1);
}

void TestProgressMeter::figures()
{
    QFETCH(qint64, startDone);
    QFETCH(qint64, total);
    QFETCH(Events, events);
    QFETCH(qint64, queryMs);
    QFETCH(qint64, done);
    QFETCH(double, rate);
    QFETCH(qint64, secondsLeft);

    ProgressMeter meter(1024);
    meter.start(0, startDone);
    // With no total set, the meter itself must report -1, which the comparison of totals below
    // checks.
    if (total >= 0)
        meter.setTotal(total);
    for (const Event &e : events)
        meter.blockDone(e.ms, e.block);
    const ProgressFigures f = meter.figures(queryMs);
    QCOMPARE(f.done, done);
    QCOMPARE(f.total, total);
    // The tolerance is absolute because Qt's relative comparison of doubles is of no use against
    // an expected 0.0.
    QVERIFY2(qAbs(f.bytesPerSecond - rate) < 1e-6, qPrintable(QString::number(f.bytesPerSecond)));
    QCOMPARE(f.secondsLeft, secondsLeft);
}

void TestProgressMeter::text_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<QString>("text");

    QTest::newRow("everything known") << qint64(12) << qint64(340) << 1.0e6 << qint64(320)
                                      << "12/340 blocks  1.0 MB/s  5 min 20 s left";
    // Unknown values are left out of the text altogether: no total, no rate, no time.
    QTest::newRow("before the count") << qint64(0) << qint64(-1) << -1.0 << qint64(-1) << "0 blocks";
    QTest::newRow("first second") << qint64(3) << qint64(340) << -1.0 << qint64(-1) << "3/340 blocks";
    QTest::newRow("stalled") << qint64(50) << qint64(340) << 0.0 << qint64(-1) << "50/340 blocks  0 B/s";
    QTest::newRow("bytes") << qint64(1) << qint64(2) << 999.4 << qint64(59) << "1/2 blocks  999 B/s  59 s left";
    // The unit is chosen after rounding: 999.5 would print as 1000 B/s, so it moves up to 1.0
    // kB/s. Units step by 1000, not 1024.
    QTest::newRow("bytes round up to kilobytes") << qint64(1) << qint64(2) << 999.5 << qint64(60)
                                                 << "1/2 blocks  1.0 kB/s  1 min 0 s left";
    QTest::newRow("kilobytes") << qint64(1) << qint64(2) << 12345.0 << qint64(3599)
                               << "1/2 blocks  12.3 kB/s  59 min 59 s left";
    // 999.96 kB/s would round to 1000.0 at one decimal, so the megabyte form takes over.
    QTest::newRow("kilobytes round up to megabytes") << qint64(1) << qint64(2) << 999960.0 << qint64(3600)
                                                     << "1/2 blocks  1.0 MB/s  1 h 0 min left";
    // 359999 s is the last value written out in full; one second more, in the next row, gives the
    // capped text.
    QTest::newRow("hours drop the seconds") << qint64(1) << qint64(2) << 2.5e6 << qint64(99 * 3600 + 59 * 60 + 59)
                                            << "1/2 blocks  2.5 MB/s  99 h 59 min left";
    QTest::newRow("beyond 99 hours") << qint64(1) << qint64(2) << 1.0 << qint64(100 * 3600)
                                     << "1/2 blocks  1 B/s  over 99 h left";
    QTest::newRow("done") << qint64(340) << qint64(340) << 11000.0 << qint64(0) << "340/340 blocks  11.0 kB/s  0 s left";
}

void TestProgressMeter::text()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(double, rate);
    QFETCH(qint64, secondsLeft);
    QFETCH(QString, text);

    ProgressFigures f;
    f.done = done;
    f.total = total;
    f.bytesPerSecond = rate;
    f.secondsLeft = secondsLeft;
    QCOMPARE(progressText(f), text);
    QCOMPARE(plainProgressLine(f), text + QStringLiteral("\n"));
    // The carriage return goes back to the start of the line so the new text overwrites the old,
    // and the escape sequence erases what a longer earlier text left behind.
    QCOMPARE(terminalProgressLine(f), QStringLiteral("\r") + text + QStringLiteral("\x1b[K"));
}

void TestProgressMeter::lineSchedule()
{
    LineSchedule schedule(PLAIN_LINE_INTERVAL_MS);
    QList<bool> due;
    // The calls must run in time order, since a line that is due restarts the interval: 7000 is
    // due as the first call, 11999 is 1 ms early, 12000 is due, and 12001 counts from 12000.
    for (qint64 ms : {qint64(7000), qint64(7001), qint64(11999), qint64(12000), qint64(12001), qint64(30000)})
        due << schedule.due(ms);
    QCOMPARE(due, (QList<bool>{true, false, false, true, false, true}));
}

QTEST_APPLESS_MAIN(TestProgressMeter)
#include "test_progress_meter.moc"
