// The platform-free parts of the port list and of the port errors: how COM
// ports are ordered and opened, what a USB adapter's IDs tell, the extra
// ports, and how a Windows error code reads to a person. Runs on Linux and,
// in the Windows build, under Wine.
#include "protocol/port_errors.h"
#include "protocol/port_list.h"
#include "protocol/serial_link.h"

#include <QtTest>

#include <algorithm>

class TestPortNames : public QObject {
    Q_OBJECT
private slots:
    void comPortsSortByNumber()
    {
        QStringList names{"COM10", "CNCA0", "COM3", "com2", "COMX", "COM", "COM1", "COM100", "COM03x"};
        std::sort(names.begin(), names.end(), comPortLess);
        // Numbers as numbers, not text; names that are not COMn last, by name.
        QCOMPARE(names, (QStringList{"COM1", "com2", "COM3", "COM10", "COM100", "CNCA0", "COM", "COM03x", "COMX"}));
        // A strict order: nothing is less than itself.
        QVERIFY(!comPortLess("COM3", "COM3"));
        QVERIFY(!comPortLess("COM3", "com3"));
    }

    void extraPorts_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("linux") << "/tmp/logger-1:/dev/pts/7" << QChar(':') << QStringList{"/tmp/logger-1", "/dev/pts/7"};
        QTest::newRow("empty entries") << "::/dev/pts/7:" << QChar(':') << QStringList{"/dev/pts/7"};
        QTest::newRow("unset") << "" << QChar(':') << QStringList{};
        // A drive letter's colon is no separator on Windows.
        QTest::newRow("windows") << R"(COM7;\\.\COM8;C:\ports\x;)" << QChar(';')
                                 << QStringList{"COM7", R"(\\.\COM8)", R"(C:\ports\x)"};
    }
    void extraPorts()
    {
        QFETCH(QString, value);
        QFETCH(QChar, separator);
        QFETCH(QStringList, paths);
        const QList<PortDescription> ports = ::extraPorts(value, separator);
        QStringList got;
        for (const PortDescription &p : ports) {
            QCOMPARE(p.name, p.path);
            QVERIFY(p.extra && p.named);
            QVERIFY(p.description.isEmpty() && p.usbId.isEmpty());
            got << p.path;
        }
        QCOMPARE(got, paths);
    }

    void win32PortPaths()
    {
        QCOMPARE(win32PortPath("COM5"), QString(R"(\\.\COM5)"));
        // Beyond COM9 a port opens only through the device path.
        QCOMPARE(win32PortPath("COM12"), QString(R"(\\.\COM12)"));
        QCOMPARE(win32PortPath(R"(\\.\COM5)"), QString(R"(\\.\COM5)"));
        QCOMPARE(win32PortPath(R"(\\?\USB#VID_0403&PID_6001#A1#{86e0d1e0})"),
                 QString(R"(\\?\USB#VID_0403&PID_6001#A1#{86e0d1e0})"));
    }

    // A port named in TOLMIR_EXTRA_PORTS that the system lists too is one port.
    void samePorts()
    {
        QVERIFY(samePort("COM5", "COM5"));
        QVERIFY(samePort("com5", "COM5"));
        QVERIFY(samePort(R"(\\.\COM5)", "COM5"));
        QVERIFY(!samePort("COM5", "COM51"));
        QVERIFY(!samePort("COM5", "COM6"));
        QVERIFY(samePort("/dev/ttyUSB0", "/dev/ttyUSB0"));
        QVERIFY(!samePort("/dev/ttyUSB0", "/dev/ttyusb0"));
        QVERIFY(!samePort("/dev/ttyUSB0", "/dev/ttyUSB1"));
    }

    void usbIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("usbId");
        QTest::addColumn<QString>("serial"); // as an instance ID
        QTest::newRow("usb serial") << R"(USB\VID_0403&PID_6001\A12345)"
                                    << "0403:6001"
                                    << "A12345";
        QTest::newRow("hardware id") << R"(USB\VID_0403&PID_6001&REV_0600)"
                                     << "0403:6001"
                                     << "";
        QTest::newRow("lower case") << R"(USB\Vid_10C4&Pid_EA60\0001)"
                                    << "10c4:ea60"
                                    << "0001";
        // Windows makes up an instance part (with '&') for a device without a serial number.
        QTest::newRow("made-up serial") << R"(USB\VID_2341&PID_0043\5&2B1A3C&0&3)"
                                        << "2341:0043"
                                        << "";
        QTest::newRow("interface of a composite device") << R"(USB\VID_2341&PID_8036&MI_00\6&1A2B&0&0000)"
                                                         << "2341:8036"
                                                         << "";
        QTest::newRow("maker's own bus") << R"(FTDIBUS\VID_0403+PID_6001+A12345A\0000)"
                                         << "0403:6001"
                                         << "";
        QTest::newRow("built-in port") << R"(ACPI\PNP0501\1)"
                                       << ""
                                       << "";
        QTest::newRow("vendor only") << R"(USB\VID_0403\X1)"
                                     << ""
                                     << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void usbIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, usbId);
        QFETCH(QString, serial);
        QCOMPARE(usbIdFromDeviceId(id), usbId);
        QCOMPARE(usbSerialFromInstanceId(id), serial);
    }

    // Only a port on USB carries a vendor:product, whatever else names one.
    void usbIdOfComDevice_data()
    {
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QStringList>("hardware");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("usbId");
        QTest::newRow("usbser.sys, composite") << R"(USB\VID_2341&PID_8036&MI_00\6&1A2B&0&0000)"
                                               << QStringList{R"(USB\VID_2341&PID_8036&REV_0100&MI_00)"}
                                               << R"(USB\VID_2341&PID_8036\5&3C&0&2)"
                                               << "2341:8036";
        QTest::newRow("maker's bus below the USB device") << R"(FTDIBUS\VID_0403+PID_6001+A12345A\0000)"
                                                          << QStringList{R"(FTDIBUS\COMPORT&VID_0403&PID_6001)"}
                                                          << R"(USB\VID_0403&PID_6001\A12345A)"
                                                          << "0403:6001";
        QTest::newRow("ID from the parent only") << R"(XYZBUS\PORT\0000)" << QStringList{R"(XYZBUS\PORT)"}
                                                 << R"(USB\VID_1A86&PID_7523\5&1&0&4)"
                                                 << "1a86:7523";
        // A Bluetooth serial link names its peer's vendor and product and
        // hangs below a USB radio: not a USB port.
        QTest::newRow("bluetooth, outgoing")
            << R"(BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_VID&000105D6_PID&000A\7&2B3A1C&0&001122334455_C00000000)"
            << QStringList{R"(BTHENUM\{00001101-0000-1000-8000-00805f9b34fb}_VID&000105d6_PID&000a)"}
            << R"(USB\VID_8087&PID_0A2B\5&2&0&7)"
            << "";
        QTest::newRow("bluetooth, incoming")
            << R"(BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\7&1&0&000000000000_00000000)"
            << QStringList{R"(BTHENUM\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002)"}
            << R"(BTH\MS_BTHBRB\6&1&0&1)"
            << "";
        QTest::newRow("built-in") << R"(ACPI\PNP0501\1)" << QStringList{R"(ACPI\PNP0501)", "*PNP0501"}
                                  << R"(ACPI\PNP0A08\0)"
                                  << "";
        QTest::newRow("PCI card") << R"(MF\PCI9710_COM\4&1&0&0)" << QStringList{R"(MF\PCI9710_COM)"}
                                  << R"(PCI\VEN_9710&DEV_9865&SUBSYS_10001000\3&1&0&48)"
                                  << "";
    }
    void usbIdOfComDevice()
    {
        QFETCH(QString, instance);
        QFETCH(QStringList, hardware);
        QFETCH(QString, parent);
        QFETCH(QString, usbId);
        QCOMPARE(::usbIdOfComDevice(instance, hardware, parent), usbId);
    }

    // What a technician reads when a COM port does not open, by the code
    // Windows gave: no group to join and no sudo on Windows.
    void windowsOpenFailures_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("mayPass"); // worth trying again in a few seconds
        const QString held = "COM5 is in use by another program. Close that program, then try again.";
        const QString gone = "COM5 does not exist (any more): the logger may have been unplugged.";
        const QString text = "The parameter is incorrect.";
        QTest::newRow("access denied") << quint32(5) << int(PortFailure::Busy) << held << true;
        QTest::newRow("sharing violation") << quint32(32) << int(PortFailure::Busy) << held << true;
        QTest::newRow("busy") << quint32(170) << int(PortFailure::Busy) << held << true;
        QTest::newRow("file not found") << quint32(2) << int(PortFailure::NotFound) << gone << false;
        QTest::newRow("path not found") << quint32(3) << int(PortFailure::NotFound) << gone << false;
        QTest::newRow("device gone") << quint32(1167) << int(PortFailure::NotFound) << gone << false;
        QTest::newRow("semaphore time-out") << quint32(121) << int(PortFailure::Other) << text << true;
        QTest::newRow("anything else") << quint32(87) << int(PortFailure::Other) << text << false;
    }
    void windowsOpenFailures()
    {
        QFETCH(quint32, code);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(bool, mayPass);
        const PortOpenError e = classifyWin32OpenError(code, "The parameter is incorrect.");
        QCOMPARE(int(e.kind), kind);
        QCOMPARE(portOpenMessage("COM5", e), message);
        QCOMPARE(openMayPass(e), mayPass);
        QVERIFY(e.group.isEmpty() && e.holder.isEmpty() && e.lockFile.isEmpty());
    }

    void windowsLineLost()
    {
        // A pulled adapter: access denied, a command the device "does not
        // recognise", a device no longer connected, an aborted call.
        for (quint32 code : {5u, 6u, 21u, 22u, 31u, 55u, 109u, 995u, 1167u, 1617u})
            QVERIFY2(win32LineLost(code), qPrintable(QString::number(code)));
        // Not a lost line: success, a bad parameter, a time-out, an invalid function.
        for (quint32 code : {0u, 1u, 87u, 121u, 1460u})
            QVERIFY2(!win32LineLost(code), qPrintable(QString::number(code)));
    }

    // usbser.sys fails a write that runs out of time with the semaphore
    // time-out (121): a write time-out, not a lost line and not the system's
    // text; so is ERROR_TIMEOUT. Other failures keep their meaning.
    void windowsWriteFailures_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QString>("text");
        const QString timedOut = SerialLink::WRITE_TIMED_OUT_TEXT;
        const QString lost = SerialLink::LINE_LOST_TEXT;
        QTest::newRow("semaphore time-out") << quint32(121) << timedOut;
        QTest::newRow("time-out") << quint32(1460) << timedOut;
        QTest::newRow("access denied (pulled out)") << quint32(5) << lost;
        QTest::newRow("bad command (pulled out)") << quint32(22) << lost;
        QTest::newRow("device not connected") << quint32(1167) << lost;
        QTest::newRow("operation aborted") << quint32(995) << lost;
        QTest::newRow("anything else") << quint32(87) << "The parameter is incorrect.";
    }
    void windowsWriteFailures()
    {
        QFETCH(quint32, code);
        QFETCH(QString, text);
        QCOMPARE(win32WriteFailureText(code, "The parameter is incorrect."), text);
        QCOMPARE(win32TimedOut(code), text == SerialLink::WRITE_TIMED_OUT_TEXT);
    }
};

QTEST_GUILESS_MAIN(TestPortNames)
#include "test_port_names.moc"
