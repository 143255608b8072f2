// Which of the listed ports a logger may be on. Kept apart from the system's
// port list, which has one implementation per platform: this judges only the
// description and so serves every platform.
#include "port_list.h"

#include <QFileInfo>
#include <QRegularExpression>

bool isLoggerPortCandidate(const PortDescription &port)
{
    if (port.extra)
        return true;
    static const QRegularExpression usbSerial(QStringLiteral("^(ttyACM|ttyUSB|COM)[0-9]+$"));
    return usbSerial.match(port.name).hasMatch();
}

QList<PortDescription> loggerPortCandidates()
{
    QList<PortDescription> candidates;
    for (const PortDescription &port : availablePorts()) {
        if (!isLoggerPortCandidate(port))
            continue;
        if (port.extra && !QFileInfo::exists(port.path))
            continue;
        candidates.append(port);
    }
    return candidates;
}
