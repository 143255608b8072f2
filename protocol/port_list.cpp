#include "port_list.h"

#include <QDir>
#include <QSerialPortInfo>

QList<PortDescription> availablePorts()
{
    QList<PortDescription> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        PortDescription p;
        p.name = info.portName();
        p.path = info.systemLocation();
        p.description = info.description();
        p.manufacturer = info.manufacturer();
        p.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            p.usbId = QStringLiteral("%1:%2")
                          .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                          .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        ports.append(p);
    }
    const QString extra = qEnvironmentVariable("TOLMIR_EXTRA_PORTS");
    for (const QString &path : extra.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        PortDescription p;
        p.name = path;
        p.path = path;
        p.extra = true;
        ports.append(p);
    }
    return ports;
}

QStringList availablePortNames()
{
    QStringList names;
    for (const PortDescription &p : availablePorts())
        names.append(p.name);
    return names;
}
