// The window on a real COM port: under Wine, a port mapped to a simulated
// logger that the caller started (scripts/windows/wine_with_sim.sh), named by
// TOLMIR_TEST_COM_PORT. Shown on the platform's own window system, as a user
// sees it. Skipped when no port is named.
#include "app/GUI_C.h"
#include "common/fake_interaction.h"
#include "ui/ui_TolmirLogger.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TestWindowOnCom : public QObject {
    Q_OBJECT
private slots:
    void connectReadsTheLogger()
    {
        const QString port = qEnvironmentVariable("TOLMIR_TEST_COM_PORT");
        if (port.isEmpty())
            QSKIP("TOLMIR_TEST_COM_PORT names no port with a logger on it");
        FakeInteraction fake;
        GUI_C w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // R lists the ports as the system knows them: the mapped port must be among them.
        w.ui->R->click();
        QVERIFY2(w.ui->Port->findText(port) >= 0, qPrintable("the port list lacks " + port));
        w.ui->Port->setCurrentIndex(w.ui->Port->findText(port));
        w.ui->Connect_Disconnect->click();
        QVERIFY2(fake.shown.isEmpty(), fake.shown.isEmpty() ? "" : qPrintable(fake.shown.first().text));
        QCOMPARE(w.Status, QString("Connected"));
        QCOMPARE(w.ui->device_tl_id->text(), QString("4711"));
        QCOMPARE(w.ui->firmware_version->text(), QString("1.2.10"));
        w.ui->Connect_Disconnect->click();
        QCOMPARE(w.Status, QString("Not Connected"));
    }
};

QTEST_MAIN(TestWindowOnCom)
#include "test_window_on_com.moc"
