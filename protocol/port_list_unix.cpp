/*
 * Fills the port list from Qt's QSerialPortInfo, keeping the order in which Qt returns the ports.
 */
#include "port_list.h"

#include <QSerialPortInfo>

QList<PortDescription> systemPorts()
{
    QList<PortDescription> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        PortDescription p;
        p.name = info.portName();
        p.path = info.systemLocation();
        p.description = info.description();
        p.manufacturer = info.manufacturer();
        p.serialNumber = info.serialNumber();
        // Each half is padded to four digits, so 0x0403 and 0x6001 give "0403:6001"; with either
        // one unknown usbId stays empty.
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            p.usbId = QStringLiteral("%1:%2")
                          .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                          .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        ports.append(p);
    }
    return ports;
}
