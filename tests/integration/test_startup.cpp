// The program as a user starts it: its process id comes first on standard output.
#include <QProcess>
#include <QtTest>

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void processIdIsTheFirstLine()
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        tool.setProcessEnvironment(env);
        tool.start(TOLMIR_EXE, QStringList());
        QVERIFY(tool.waitForStarted());
        QTRY_VERIFY(tool.canReadLine());
        const QByteArray first = tool.readLine().trimmed();
        QCOMPARE(first, QByteArray::number(tool.processId()));
        tool.terminate();
        QVERIFY(tool.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
