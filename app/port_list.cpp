/*
 * Joins Qt's serial port list with the paths from an environment variable, reading both anew on
 * each call and keeping duplicates.
 */
#include "port_list.h"

#include <QDir>
#include <QSerialPortInfo>

QStringList availablePortNames()
{
    QStringList names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names.append(info.portName());
    const QString extra = qEnvironmentVariable("TOLMIR_EXTRA_PORTS");
    // An unset variable gives an empty string; skipping empty parts keeps it from adding a
    // nameless port.
    for (const QString &path : extra.split(QDir::listSeparator(), Qt::SkipEmptyParts))
        names.append(path);
    return names;
}
