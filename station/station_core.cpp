#include "station_core.h"

// A stand-in until the station's watching and jobs move here from the
// command line: it refuses to start.

namespace station {

struct StationCore::Impl {
};

StationCore::StationCore(QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    qRegisterMetaType<station::LoggerReport>();
}

StationCore::~StationCore() = default;

bool StationCore::start(const Options &, QString *error)
{
    if (error)
        *error = QStringLiteral("the station core is not built yet");
    return false;
}

void StationCore::requestStop()
{
    emit stopped();
}

bool StationCore::isRunning() const { return false; }

int StationCore::exitCode() const { return 0; }

QString StationCore::defaultRecordFileName() { return QStringLiteral("TolmirStation-record.txt"); }

} // namespace station
