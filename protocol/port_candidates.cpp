// Which of the listed ports a logger may be on. Kept apart from the system's
// port list, which has one implementation per platform: this judges only the
// description and so serves every platform.
#include "port_list.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

bool named(const PortDescription &port, const QStringList &names)
{
    for (const QString &name : names) {
        if (name == port.path || name == port.name)
            return true;
        // Windows names its ports in any letter case.
        if (!port.extra && port.name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)
            && name.compare(port.name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

bool isLoggerPortCandidate(const PortDescription &port, const PortChoice &choice)
{
    if (named(port, choice.skip))
        return false;
    // Named in TOLMIR_EXTRA_PORTS: whatever it is, the user asked for it
    // (on Windows a COM port the system lists without a USB ID, say).
    if (port.extra || port.named)
        return true;
    if (!choice.usbIds.isEmpty())
        return choice.usbIds.contains(port.usbId);
    if (!port.usbId.isEmpty())
        return true;
    static const QRegularExpression usbSerial(QStringLiteral("^(ttyACM|ttyUSB)[0-9]+$"));
    return usbSerial.match(port.name).hasMatch();
}

QList<PortDescription> loggerPortCandidates(const PortChoice &choice)
{
    QList<PortDescription> candidates;
    for (const PortDescription &port : availablePorts()) {
        if (!isLoggerPortCandidate(port, choice))
            continue;
        if (port.extra && !QFileInfo::exists(port.path))
            continue;
        candidates.append(port);
    }
    return candidates;
}

bool parseUsbIdList(const QString &text, QStringList *ids, QString *error)
{
    static const QRegularExpression usbId(QStringLiteral("^[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}$"));
    ids->clear();
    for (const QString &entry : text.split(QLatin1Char(','))) {
        const QString id = entry.trimmed();
        if (!usbId.match(id).hasMatch()) {
            *error = QStringLiteral("\"%1\" is not a USB vendor:product such as 0403:6001").arg(id);
            return false;
        }
        if (!ids->contains(id.toLower()))
            ids->append(id.toLower());
    }
    return true;
}
