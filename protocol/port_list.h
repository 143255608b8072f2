#pragma once
// The serial ports a logger may be on, as the system lists them, and the extra
// paths (a simulated logger's pseudo-terminal, say) named in TOLMIR_EXTRA_PORTS.

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

struct PortDescription {
    QString name;        // what the window lists ("ttyUSB0", "COM5"); the path for an extra port
    QString path;        // what opens it: the device path on Linux ("/dev/ttyUSB0"), the name on Windows
    QString description; // the rest is empty where the system does not know it
    QString manufacturer;
    QString serialNumber;
    QString usbId;      // "vvvv:pppp" in hexadecimal when both are known
    bool extra = false; // only named in TOLMIR_EXTRA_PORTS: not a port the system lists
    bool named = false; // named in TOLMIR_EXTRA_PORTS (an extra port, or a system port named there too)
};

// The system's ports, followed by every path named in TOLMIR_EXTRA_PORTS
// (separated by the platform's path-list separator: ':' on Linux, ';' on
// Windows), which have only a name and a path. A system port named there too
// is listed once, as the system's, marked `named`. Linux keeps the order the
// system lists them in; Windows sorts them by number (COM3 before COM10).
QList<PortDescription> availablePorts();

// The names of availablePorts(), as the window lists them.
QStringList availablePortNames();

// Which of the candidates a command may use: only the USB devices whose
// "vvvv:pppp" is in `usbIds` (empty: any), and none of the ports named in
// `skip` (by path or by name). The paths of TOLMIR_EXTRA_PORTS are named by
// the user and pass `usbIds`; `skip` leaves them alone too.
struct PortChoice {
    QStringList usbIds;
    QStringList skip;
};

// Whether a port may have a logger on it, judged by its description alone: a
// port on a USB device (the system knows its vendor and product; on Linux a
// ttyACM<n> or ttyUSB<n> is one even when the system does not know them,
// since only USB drivers make those) or a path named in TOLMIR_EXTRA_PORTS.
// Built-in UARTs (ttyS<n>, COM1), Bluetooth serial ports and the like are not:
// the configuration read and the pulse of opening could disturb a device
// that is no logger.
bool isLoggerPortCandidate(const PortDescription &port, const PortChoice &choice = {});

// The candidates among availablePorts() that are there now. An extra path
// counts while it exists, so a simulated logger's link that comes and goes is
// a port plugged in and pulled out.
QList<PortDescription> loggerPortCandidates(const PortChoice &choice = {});

// A list of USB vendor:product IDs, "0403:6001,2341:0043" (four hexadecimal
// digits each, either case), into lower-case entries; false with the entry at
// fault in *error.
bool parseUsbIdList(const QString &text, QStringList *ids, QString *error);

// ---- the pieces, each platform's and shared (tested on every platform) ----

// The ports the system knows of: port_list_unix.cpp, port_list_win.cpp.
QList<PortDescription> systemPorts();

// The extra ports of a TOLMIR_EXTRA_PORTS value, empty entries skipped.
QList<PortDescription> extraPorts(const QString &value, QChar separator);

// Orders Windows port names: "COMn" by n (COM3 before COM10), before any
// other name, and those by name; letter case does not count.
bool comPortLess(const QString &a, const QString &b);

// Whether two port paths name one port: Unix paths as they are; Windows
// names by their device path, letter case aside ("com5", "\\.\COM5").
bool samePort(const QString &a, const QString &b);

// What CreateFileW opens for a COM port name: "COM5" becomes "\\.\COM5"
// (without the prefix only COM1-COM9 would open); a name that already is a
// device path ("\\.\COM5", "\\?\...") stays as it is.
QString win32PortPath(const QString &name);

// "vvvv:pppp" (lower-case hexadecimal) from a Windows hardware or instance ID
// naming a USB vendor and product ("USB\VID_0403&PID_6001&REV_0600",
// "FTDIBUS\VID_0403+PID_6001+A12345A\0000"); empty when it names neither.
QString usbIdFromDeviceId(const QString &deviceId);

// The USB vendor:product of a COM port from what Windows knows of its device:
// its own instance ID, its hardware IDs and its parent's instance ID (a
// maker's driver may put the port below the USB device). Empty for a port
// that is not on USB: a Bluetooth link's port ("BTHENUM\..."; its radio may
// well be a USB device, the logger is not on it), a built-in or a PCI card's.
QString usbIdOfComDevice(const QString &instanceId, const QStringList &hardwareIds, const QString &parentId);

// The serial number in a USB device's instance ID ("USB\VID_0403&PID_6001\A12345"):
// its last part, unless Windows made that part up because the device has no
// serial number of its own (then it holds a '&'). Empty for other IDs.
QString usbSerialFromInstanceId(const QString &instanceId);
