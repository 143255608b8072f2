#pragma once
// The serial ports a logger may be on, as the system lists them, and the extra
// paths (a simulated logger's pseudo-terminal, say) named in TOLMIR_EXTRA_PORTS.

#include <QList>
#include <QString>
#include <QStringList>

struct PortDescription {
    QString name;          // what the window lists ("ttyUSB0"); the path for an extra port
    QString path;          // the device path ("/dev/ttyUSB0")
    QString description;   // the rest is empty where the system does not know it
    QString manufacturer;
    QString serialNumber;
    QString usbId;         // "vvvv:pppp" in hexadecimal when both are known
    bool extra = false;    // named in TOLMIR_EXTRA_PORTS
};

// The system's ports in the order the system lists them, followed by every
// path named in TOLMIR_EXTRA_PORTS (separated by the platform's path-list
// separator), which have only a name and a path.
QList<PortDescription> availablePorts();

// The names of availablePorts(), as the window lists them.
QStringList availablePortNames();

// Whether a port may have a logger on it, judged by its description alone: a
// USB serial port (the system names it ttyACM<n> or ttyUSB<n>; where ports are
// named COM<n>, every one is a candidate) or a path named in
// TOLMIR_EXTRA_PORTS. Built-in UARTs (ttyS<n>), Bluetooth and the like are not.
bool isLoggerPortCandidate(const PortDescription &port);

// The candidates among availablePorts() that are there now. An extra path
// counts while it exists, so a simulated logger's link that comes and goes is
// a port plugged in and pulled out.
QList<PortDescription> loggerPortCandidates();
