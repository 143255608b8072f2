/*
 * Runs one Station at a time behind Qt signals: the caller's Options become the command it carries
 * out, and what it reports becomes signals on the core's thread. start() builds and checks the
 * request, opens the record and only then replaces the station held in Impl; the station's
 * stopped() ends the run. Reports pass through a queue on the way, so they reach a front end only
 * while the core's thread runs its event loop.
 */
#include "station_core.h"

#include "request_check.h"
#include "station.h"
#include "station_output.h"

#include "download/dump_file.h"
#include "protocol/memory_map.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace station {
namespace {

// The station's words and events as the core's signals. Every event is
// posted to the core's thread, in the order it happened, whichever thread
// told it; the lines meant for a console are left out, their content comes
// as events.
class SignalOutput : public StationOutput {
public:
    explicit SignalOutput(StationCore *core) : core_(core) {}

    void result(const QString &) override {}
    void message(const QString &line) override { post([=](StationCore *c) { emit c->message(line); }); }
    // Progress as figures, as often as a terminal line would be redrawn.
    bool progressOnTerminal() const override { return true; }

    void taskLine(const TaskLine &line) override
    {
        if (line.result)
            post([=](StationCore *c) { emit c->loggerResult(line.port, line.loggerId, line.text); });
        else
            post([=](StationCore *c) { emit c->loggerMessage(line.port, line.loggerId, line.text); });
    }
    void loggerStarted(const QString &port, const QString &loggerId) override
    {
        post([=](StationCore *c) { emit c->loggerStarted(port, loggerId); });
    }
    void taskProgress(const QString &port, const QString &loggerId, const QString &sensor, qint64 block,
                      qint64 total) override
    {
        post([=](StationCore *c) { emit c->sensorProgress(port, loggerId, sensor, block, total); });
    }
    void loggerFinished(const LoggerReport &report) override
    {
        post([=](StationCore *c) { emit c->loggerFinished(report); });
    }
    void recordLine(const QString &line) override { post([=](StationCore *c) { emit c->recordLine(line); }); }
    void portBusy(const QString &port, const QString &text) override
    {
        post([=](StationCore *c) { emit c->portBusy(port, text); });
    }
    void portFreed(const QString &port) override { post([=](StationCore *c) { emit c->portFreed(port); }); }
    // The station's own lines are a console's words; their facts come as the events below.
    void stationLine(const QString &) override {}
    void portNotice(const PortNotice &notice) override
    {
        post([=](StationCore *c) { emit c->portNotice(notice); });
    }
    void portCleared(const QString &port) override { post([=](StationCore *c) { emit c->portCleared(port); }); }
    void stationNotice(const StationNotice &notice) override
    {
        post([=](StationCore *c) { emit c->stationNotice(notice); });
    }
    void stationNoticeCleared(StationNotice::Kind kind) override
    {
        post([=](StationCore *c) { emit c->stationNoticeCleared(kind); });
    }
    void sharedLoggerId(const QString &loggerId, const QStringList &ports) override
    {
        post([=](StationCore *c) { emit c->sharedLoggerId(loggerId, ports); });
    }

private:
    // The lambdas passed in capture by value, because they run after the reporting call has
    // returned and its reference arguments may be gone. The connection is queued even for a report
    // made on the core's own thread, so no slot runs inside the station's call.
    template <typename F>
    void post(F emitIt)
    {
        QPointer<StationCore> core(core_);
        QMetaObject::invokeMethod(
            core_, [core, emitIt] {
                if (core)
                    emitIt(core.data());
            },
            Qt::QueuedConnection);
    }

    // Not owned. The core's Impl holds this output, so the core outlives it.
    StationCore *core_;
};

} // namespace

// The station keeps a reference to `output`, which is therefore declared first: members are
// destroyed in reverse order, and the station must go before it.
struct StationCore::Impl {
    explicit Impl(StationCore *core) : output(core) {}
    SignalOutput output;
    std::unique_ptr<Station> station;
    bool running = false;
    int lastExitCode = 0;
};

StationCore::StationCore(QObject *parent) : QObject(parent), d(std::make_unique<Impl>(this))
{
    // A front end's queued connection needs these argument types registered. Kind is registered
    // under the full name that the signal's signature spells.
    qRegisterMetaType<station::LoggerReport>();
    qRegisterMetaType<station::PortNotice>();
    qRegisterMetaType<station::StationNotice>();
    qRegisterMetaType<station::StationNotice::Kind>("station::StationNotice::Kind");
}

StationCore::~StationCore()
{
    // The station's tasks wait for their threads as they go.
    d->station.reset();
}

Invocation StationCore::invocationFor(const Options &options)
{
    Invocation inv;
    inv.allPorts = true;
    inv.watch = true;
    inv.dir = options.folder;
    inv.log = options.recordFile;
    inv.portChoice.usbIds = options.portsLike;
    inv.portChoice.skip = options.skipPorts;
    switch (options.task) {
    case Task::Download:
        inv.command = Command::Download;
        // "all" anywhere in the list wins: names gathered before it are cleared and those after it
        // are not read, so {"a", "all", "b"} gives the regions 1 to SENSOR_COUNT. `target` still
        // joins the list as given, "a,all,b".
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
        break;
    case Task::InfoFile:
        inv.command = Command::Info;
        inv.infoFile = true;
        break;
    case Task::SetClock:
        inv.command = Command::SetTime;
        break;
    }
    return inv;
}

// Until every check has passed nothing in Impl changes, so a refused start leaves the previous
// run's exit status readable. `error` may be null.
bool StationCore::start(const Options &options, QString *error)
{
    if (d->running) {
        if (error)
            *error = QStringLiteral("the station is running already");
        return false;
    }
    const Invocation inv = invocationFor(options);
    // An empty folder is refused before checkRequest() is asked; an empty string here means the
    // request is accepted.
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
    // The flag and the status are settled before stopped() is passed on, so a slot that asks
    // isRunning() or exitCode() gets the final values.
    connect(station.get(), &Station::stopped, this, [this] {
        d->running = false;
        d->lastExitCode = d->station ? d->station->exitCode() : 0;
        emit stopped();
    });
    d->station = std::move(station);
    // Set before the station starts, so that a stopped() arriving during start() is not
    // overwritten.
    d->running = true;
    d->station->start();
    return true;
}

void StationCore::requestStop()
{
    // A station that has stopped stays in Impl until the next start, so the pointer alone does not
    // show that a run is on.
    if (d->station && d->running)
        d->station->requestStop();
}

bool StationCore::isRunning() const { return d->running; }

int StationCore::exitCode() const
{
    // Asks the station during a run and gives the stored status afterwards; 0 before the first
    // run.
    return d->running && d->station ? d->station->exitCode() : d->lastExitCode;
}

QString StationCore::defaultRecordFileName() { return QStringLiteral("TolmirStation-record.csv"); }

} // namespace station
