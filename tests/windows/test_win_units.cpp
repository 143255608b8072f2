// The parts of the Win32 serial layer that need no port, under Wine: the
// line settings a port gets whatever the driver or the last program left.
#include "protocol/serial_link.h"
#include "protocol/win_line_settings.h"

#include <QtTest>

#include <cstring>

class TestWinUnits : public QObject {
    Q_OBJECT
private slots:
    // A DCB as a driver or another program may leave it: flow control on,
    // equal XON and XOFF characters (SetCommState refuses those), limits
    // beyond any buffer, odd special characters.
    void lineSettingsOverwriteWhatWasLeft_data()
    {
        QTest::addColumn<int>("fill");
        QTest::newRow("all bits set") << 0xff;
        QTest::newRow("all zero") << 0x00;
        QTest::newRow("XON equals XOFF") << 0x13;
    }
    void lineSettingsOverwriteWhatWasLeft()
    {
        QFETCH(int, fill);
        DCB dcb;
        std::memset(&dcb, fill, sizeof dcb);
        setLinkLineSettings(dcb);
        QCOMPARE(dcb.DCBlength, DWORD(sizeof dcb));
        QCOMPARE(dcb.BaudRate, DWORD(SerialLink::BAUD_RATE));
        QCOMPARE(int(dcb.ByteSize), 8);
        QCOMPARE(int(dcb.Parity), NOPARITY);
        QCOMPARE(int(dcb.StopBits), ONESTOPBIT);
        QCOMPARE(int(dcb.fBinary), 1);
        QCOMPARE(int(dcb.fParity), 0);
        // No flow control of any kind.
        QCOMPARE(int(dcb.fOutxCtsFlow), 0);
        QCOMPARE(int(dcb.fOutxDsrFlow), 0);
        QCOMPARE(int(dcb.fOutX), 0);
        QCOMPARE(int(dcb.fInX), 0);
        QCOMPARE(int(dcb.fDsrSensitivity), 0);
        QCOMPARE(int(dcb.fDtrControl), DTR_CONTROL_ENABLE);
        QCOMPARE(int(dcb.fRtsControl), RTS_CONTROL_ENABLE);
        QCOMPARE(int(dcb.fAbortOnError), 0);
        QCOMPARE(int(dcb.fErrorChar), 0);
        QCOMPARE(int(dcb.fNull), 0);
        // Still the XON/XOFF fields are the standard ones, and limits a
        // driver's buffer holds, so that SetCommState takes the DCB.
        QCOMPARE(int(dcb.XonChar), 0x11);
        QCOMPARE(int(dcb.XoffChar), 0x13);
        QVERIFY(dcb.XonLim > 0 && dcb.XoffLim > 0);
        QVERIFY(dcb.XonLim + dcb.XoffLim <= 4096);
        QCOMPARE(int(dcb.EofChar), 0);
        QCOMPARE(int(dcb.EvtChar), 0);
        QCOMPARE(int(dcb.ErrorChar), 0);
    }
};

QTEST_GUILESS_MAIN(TestWinUnits)
#include "test_win_units.moc"
