#pragma once
// `tolmir watch COMMAND`: the download station. It looks at the port list
// about once a second; each port that appears gets the command on a port
// worker of its own (the same per-port path as several --port), probed first
// so that only a logger's port is worked on. When each port is probed again,
// and what is told of it, is the port's phase (port_rules.h). A finished
// logger's visit is told as one value (visit.h) and written to the record. A
// download cut off by pulling the logger out is continued when the same
// logger comes back, on any port: the download continues what its folder
// holds of that logger. Lives on the main thread, which never opens a port.

#include "invocation.h"
#include "port_rules.h"
#include "port_worker.h"
#include "record_file.h"
#include "station_events.h"
#include "store_wire.h"
#include "visit_tally.h"

#include "protocol/port_list.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

namespace station {

class Station : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_INTERVAL_MS = 1000;
    static constexpr qint64 FIRST_RETRY_MS = PortPhase::FIRST_RETRY_MS;
    static constexpr qint64 SLOW_RETRY_MS = PortPhase::SLOW_RETRY_MS;
    static constexpr int SILENT_PROBES = PortPhase::SILENT_PROBES;

    // `invocation` is the command run on each logger (allPorts and watch set).
    Station(const Invocation &invocation, StationSink &sink, QObject *parent = nullptr);
    ~Station() override;

    // Before start(): opens the record file named by --log, if any, for
    // appending. False, with the reason in *error, when it cannot be.
    bool openLog(QString *error);

    // Before start(): where the ports come from (the system's and
    // TOLMIR_EXTRA_PORTS by default, as --port all sees them), how each is
    // opened (the system's serial port by default), and the clock in
    // milliseconds that the retries are timed on (a steady clock by default).
    void setPortLister(std::function<QList<PortDescription>(const PortChoice &)> lister) { lister_ = std::move(lister); }
    void setLinkOpener(PortWorker::LinkOpener opener) { opener_ = std::move(opener); }
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    // Before start(): without the poll timer a test calls poll() itself.
    void setPollTimer(bool on) { pollTimer_ = on; }
    // Before start(): with --store, the uploader of the folder (made from
    // the invocation when none is given), and how long an erase waits for
    // its files to be confirmed in the store (ERASE_WAITS_FOR_STORE_MS).
    void setStoreUploader(std::unique_ptr<store::StoreUploader> uploader) { uploader_ = std::move(uploader); }
    void setStoreWaitMs(int ms) { storeWaitMs_ = ms; }
    store::StoreUploader *storeUploader() const { return uploader_.get(); }

    void start();
    // Looks at the port list once: ports gone, ports new, ports due for a probe.
    void poll();
    // Downloads stop at the next block boundary, nothing new is started;
    // stopped() follows once every worker has closed its files.
    void requestStop();

    // The highest exit status of the last run of each logger (0 when none
    // ran), or 3 when a record line could not be written.
    int exitCode() const;
    // Workers at work.
    int running() const;

signals:
    void stopped();

private:
    struct WorkerDeleter {
        void operator()(PortWorker *worker) const;
    };
    struct Port {
        std::unique_ptr<PortWorker, WorkerDeleter> worker; // while one runs
        bool vanished = false;                             // left the list while its worker ran: new when it comes back
        PortPhase phase;
        bool sharedId = false; // the logger working here shares its ID with another
        qint64 startedMs = 0;  // when its worker began
    };

    qint64 now() const { return clock_(); }
    void tell(const StationEvent &event) { sink_.event(event); }
    void startWorker(const QString &port, Port &state);
    void onWorkerFinished(const QString &port, PortWorker *worker);
    // The visit's end: what the station adds to the worker's visit, told and recorded.
    void visitEnded(const QString &port, Port &state, PortWorker &worker, const PortActions &actions);
    void writeRecordLine(const QString &line);
    void checkStopped();
    void showPortNotice(const QString &port, Port &state, PortNotice::Kind kind, const QString &detail,
                        const QString &message = QString());
    void clearPortNotice(const QString &port, Port &state);
    // Whether the folder can take a new logger's files; says so when that changes.
    bool folderUsable();
    void findSharedIds();

    const Invocation invocation_;
    StationSink &sink_;
    QTimer timer_;
    bool pollTimer_ = true;
    bool stopping_ = false;
    bool stoppedSent_ = false;
    QElapsedTimer steady_;
    std::function<qint64()> clock_;
    std::map<QString, Port> ports_; // the ports present (or whose worker still runs)
    VisitTally tally_;
    int runs_ = 0;
    std::unique_ptr<RecordFile> log_;
    bool recordFailed_ = false;
    bool recordNoticeShown_ = false;
    bool folderNoticeShown_ = false;
    // The session's visits, for the deployment sheet beside the record.
    QList<Visit> sheetVisits_;
    bool sheetNoticeShown_ = false;
    void writeSheet(const Visit &visit);
    QStringList sharedIdsSaid_;
    std::function<QList<PortDescription>(const PortChoice &)> lister_ = loggerPortCandidates;
    PortWorker::LinkOpener opener_;
    // Declared last: gone first, after the workers that may wait on it have
    // been stopped by the destructor.
    std::unique_ptr<store::StoreUploader> uploader_;
    int storeWaitMs_ = store::ERASE_WAITS_FOR_STORE_MS;
    bool storeRefused_ = false;
};

} // namespace station
