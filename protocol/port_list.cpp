/*
 * Builds the list of ports by merging the system's entries with the paths named in the
 * environment, and holds the string rules that the platform code relies on. availablePorts takes
 * systemPorts first, then matches each extra path against it with samePort, which compares Windows
 * names in the form win32PortPath gives them. The remaining functions work on names and device IDs
 * alone, without asking the system, so they behave alike on every platform.
 */
#include "port_list.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

bool samePort(const QString &a, const QString &b)
{
    // One leading slash on either side is enough to make this an exact, case-sensitive comparison.
    if (a.startsWith(QLatin1Char('/')) || b.startsWith(QLatin1Char('/')))
        return a == b;
    return win32PortPath(a).compare(win32PortPath(b), Qt::CaseInsensitive) == 0;
}

QList<PortDescription> availablePorts()
{
    QList<PortDescription> ports = systemPorts();
    const int systemCount = ports.size();
    for (const PortDescription &extra : extraPorts(qEnvironmentVariable("TOLMIR_EXTRA_PORTS"), QDir::listSeparator())) {
        // A port the system lists and TOLMIR_EXTRA_PORTS names as well is
        // one port, listed once, with what the system knows of it: two
        // entries would make two workers race for it.
        const auto end = ports.begin() + systemCount;
        const auto listed =
            std::find_if(ports.begin(), end, [&](const PortDescription &p) { return samePort(p.path, extra.path); });
        if (listed != end)
            listed->named = true;
        else
            ports.append(extra);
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

QList<PortDescription> extraPorts(const QString &value, QChar separator)
{
    QList<PortDescription> ports;
    for (const QString &path : value.split(separator, Qt::SkipEmptyParts)) {
        PortDescription p;
        p.name = path;
        p.path = path;
        p.extra = true;
        p.named = true;
        ports.append(p);
    }
    return ports;
}

namespace {
// n of "COMn", or -1 for any other name.
long long comNumber(const QString &name)
{
    if (name.size() < 4 || !name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return -1;
    long long n = 0;
    for (int i = 3; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        // The limit is tested before the multiplication, so n never exceeds 1000000009 and cannot
        // overflow, however many digits follow.
        if (c < u'0' || c > u'9' || n > 100000000)
            return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}
} // namespace

bool comPortLess(const QString &a, const QString &b)
{
    const long long na = comNumber(a);
    const long long nb = comNumber(b);
    // Equal numbers, as in "COM5" and "COM05", fall through to the text comparison, so the two
    // names still have a fixed order.
    if (na >= 0 && nb >= 0 && na != nb)
        return na < nb;
    if ((na >= 0) != (nb >= 0))
        return na >= 0;
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

QString win32PortPath(const QString &name)
{
    if (name.startsWith(QLatin1String("\\\\")))
        return name;
    return QStringLiteral("\\\\.\\") + name;
}

QString usbIdFromDeviceId(const QString &deviceId)
{
    static const QRegularExpression vid(QStringLiteral("VID_([0-9A-F]{4})"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pid(QStringLiteral("PID_([0-9A-F]{4})"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch v = vid.match(deviceId);
    const QRegularExpressionMatch p = pid.match(deviceId);
    if (!v.hasMatch() || !p.hasMatch())
        return QString();
    return (v.captured(1) + QLatin1Char(':') + p.captured(1)).toLower();
}

QString usbIdOfComDevice(const QString &instanceId, const QStringList &hardwareIds, const QString &parentId)
{
    // Bluetooth's enumerators (BTHENUM, BTHMODEM, BTHLEDEVICE) name vendor
    // and product too, in IDs of their own, and sit below a radio that may
    // be a USB device: none of that makes the port a USB one.
    const auto onBluetooth = [](const QString &id) { return id.startsWith(QLatin1String("BTH"), Qt::CaseInsensitive); };
    if (onBluetooth(instanceId) || std::any_of(hardwareIds.begin(), hardwareIds.end(), onBluetooth))
        return QString();
    // The port's own hardware IDs come first, then the parent's ID unless that is a Bluetooth one,
    // and the instance ID last; the first with both vendor and product wins.
    for (const QString &id : hardwareIds) {
        const QString usb = usbIdFromDeviceId(id);
        if (!usb.isEmpty())
            return usb;
    }
    if (!onBluetooth(parentId)) {
        const QString usb = usbIdFromDeviceId(parentId);
        if (!usb.isEmpty())
            return usb;
    }
    return usbIdFromDeviceId(instanceId);
}

QString usbSerialFromInstanceId(const QString &instanceId)
{
    const QStringList parts = instanceId.split(QLatin1Char('\\'));
    // "USB\VID_0403&PID_6001\A12345" splits into exactly three parts and yields "A12345"; a last
    // part such as "5&1a2b&0&3" is refused for its '&'.
    if (parts.size() != 3 || parts[0].compare(QLatin1String("USB"), Qt::CaseInsensitive) != 0
        || usbIdFromDeviceId(parts[1]).isEmpty() || parts[2].isEmpty() || parts[2].contains(QLatin1Char('&')))
        return QString();
    return parts[2];
}
