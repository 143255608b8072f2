// The log terminal fed through the locked queue, from the GUI thread and from another thread.
#include "app/GUI_C.h"
#include "ui/ui_TolmirLogger.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>
#include <thread>

// Feeds a GUI_C's log terminal through println_log and compares the widget's text with what was
// queued. Text sent from the GUI thread is checked straight after the call. Text from a producer
// thread is awaited with QTRY_COMPARE, which runs the event loop so that the GUI thread can show
// it.
class TestLogTerminal : public QObject {
    Q_OBJECT
private slots:
    void linesFromAnotherThreadKeepTheirOrder()
    {
        GUI_C w;
        w.println_log("!!CLEAR!!");
        constexpr int LINES = 5000;
        QString expected;
        for (int i = 0; i < LINES; ++i)
            expected += QStringLiteral("line %1\n").arg(i);
        std::thread producer([&w] {
            for (int i = 0; i < LINES; ++i)
                w.println_log(QStringLiteral("line %1\n").arg(i));
        });
        producer.join();
        // Waiting on the size keeps the polling cheap; the full comparison below then catches
        // reordered lines, which leave the size unchanged.
        QTRY_COMPARE(w.ui->log_terminal->toPlainText().size(), expected.size());
        QCOMPARE(w.ui->log_terminal->toPlainText(), expected);
        QVERIFY(w.print_logdata_list.isEmpty());
    }

    void sentinelClearsOnlyAsAnExactEntry()
    {
        GUI_C w;
        std::thread producer([&w] {
            w.println_log("before\n");
            w.println_log("!!CLEAR!!");
            w.println_log("!!CLEAR!!\n"); // not exact: shown as text
            // An entry gets no line break of its own, so "a" and "b\n" end up as the single line
            // "ab".
            w.println_log("a");
            w.println_log("b\n");
        });
        producer.join();
        QTRY_COMPARE(w.ui->log_terminal->toPlainText(), QString("!!CLEAR!!\nab\n"));
    }

    void newestTextIsInView()
    {
        GUI_C w;
        w.println_log("!!CLEAR!!");
        for (int i = 0; i < 200; ++i)
            w.println_log(QStringLiteral("line %1\n").arg(i));
        QScrollBar *bar = w.ui->log_terminal->verticalScrollBar();
        // Without a range to scroll, value and maximum would both be 0 and the next check would
        // prove nothing.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        // A drain with nothing queued changes neither text nor position.
        bar->setValue(3);
        const QString before = w.ui->log_terminal->toPlainText();
        w.terminals_thred();
        QCOMPARE(w.ui->log_terminal->toPlainText(), before);
        QCOMPARE(bar->value(), 3);
    }

    void textGoesAtTheEndWhateverTheCursor()
    {
        GUI_C w;
        w.println_log("!!CLEAR!!");
        w.println_log("first line\n");
        QTextCursor c = w.ui->log_terminal->textCursor();
        // Position 2 is inside "first": inserting at the cursor would give "fisecond\nrst line\n".
        c.setPosition(2);
        w.ui->log_terminal->setTextCursor(c);
        w.println_log("second\n");
        QCOMPARE(w.ui->log_terminal->toPlainText(), QString("first line\nsecond\n"));
    }
};

QTEST_MAIN(TestLogTerminal)
#include "test_log_terminal.moc"
