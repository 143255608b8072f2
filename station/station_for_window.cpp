#include "station_for_window.h"

#include "request_check.h"
#include "station.h"

#include "download/dump_file.h"
#include "protocol/memory_map.h"

#include <QDir>
#include <QFileInfo>

#include <deque>
#include <mutex>

namespace station {
namespace {

// The station's events, each handed to the adapter's thread in the order it
// happened, whichever thread told it, and emitted there. They pass through a
// queue of our own under a lock, and the call that drains it carries
// nothing, so that the hand-over is ordered by a lock every tool sees
// (ThreadSanitizer cannot see inside Qt's own).
class QueuedSink : public StationSink {
public:
    explicit QueuedSink(StationForWindow *adapter) : adapter_(adapter) {}

    void event(const StationEvent &e) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e);
        }
        QMetaObject::invokeMethod(adapter_, "drainEvents", Qt::QueuedConnection);
    }
    // Progress as figures, as often as a terminal line would be redrawn: a bar moves smoothly.
    qint64 progressIntervalMs() const override { return TERMINAL_LINE_INTERVAL_MS; }

    std::deque<StationEvent> take()
    {
        std::deque<StationEvent> taken;
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(events_);
        return taken;
    }

private:
    StationForWindow *adapter_;
    std::mutex mutex_;
    std::deque<StationEvent> events_;
};

} // namespace

struct StationForWindow::Impl {
    explicit Impl(StationForWindow *core) : output(core) {}
    QueuedSink output;
    std::unique_ptr<Station> station;
    bool running = false;
    int lastExitCode = 0;
};

void StationForWindow::drainEvents()
{
    for (const StationEvent &e : d->output.take())
        emit event(e);
}

StationForWindow::StationForWindow(QObject *parent) : QObject(parent), d(std::make_unique<Impl>(this))
{
    qRegisterMetaType<station::StationEvent>();
}

StationForWindow::~StationForWindow()
{
    // The station's workers wait for their threads as they go.
    d->station.reset();
}

Invocation StationForWindow::invocationFor(const Options &options)
{
    Invocation inv;
    inv.allPorts = true;
    inv.watch = true;
    inv.dir = options.folder;
    inv.log = options.recordFile;
    inv.portChoice.usbIds = options.portsLike;
    inv.portChoice.skip = options.skipPorts;
    switch (options.action) {
    case LoggerAction::Download:
        inv.command = Command::Download;
        for (const QString &name : options.sensors) {
            if (name == QLatin1String("all")) {
                inv.sensors.clear();
                for (int s = 1; s <= SENSOR_COUNT; ++s)
                    inv.sensors << QLatin1String(sensorRegion(s)->name);
                break;
            }
            inv.sensors << name;
        }
        inv.target = options.sensors.join(QLatin1Char(','));
        inv.then = options.then;
        // The same study checks as the command line's: the study and roster read before the start.
        inv.study = options.study;
        inv.roster = options.study ? options.roster : std::nullopt;
        inv.store = options.store;
        inv.storeEndpoint = options.storeEndpoint;
        inv.storeRegion = options.storeRegion;
        break;
    case LoggerAction::InfoFile:
        inv.command = Command::Info;
        inv.infoFile = true;
        break;
    case LoggerAction::SetClock:
        inv.command = Command::SetTime;
        break;
    }
    return inv;
}

bool StationForWindow::start(const Options &options, QString *error)
{
    if (d->running) {
        if (error)
            *error = QStringLiteral("the station is running already");
        return false;
    }
    const Invocation inv = invocationFor(options);
    const QString refused =
        options.folder.isEmpty() ? QStringLiteral("no folder chosen for the files") : checkRequest(inv).failure;
    if (!refused.isEmpty()) {
        if (error)
            *error = refused;
        return false;
    }
    auto station = std::make_unique<Station>(inv, d->output);
    QString why;
    if (!station->openLog(&why)) {
        if (error)
            *error = why;
        return false;
    }
    connect(station.get(), &Station::stopped, this, [this] {
        d->running = false;
        d->lastExitCode = d->station ? d->station->exitCode() : 0;
        emit stopped();
    });
    d->station = std::move(station);
    d->running = true;
    d->station->start();
    return true;
}

void StationForWindow::requestStop()
{
    if (d->station && d->running)
        d->station->requestStop();
}

bool StationForWindow::isRunning() const { return d->running; }

int StationForWindow::exitCode() const
{
    return d->running && d->station ? d->station->exitCode() : d->lastExitCode;
}

QString StationForWindow::defaultRecordFileName() { return QStringLiteral("TolmirStation-record.csv"); }

} // namespace station
