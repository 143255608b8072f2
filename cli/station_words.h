#pragma once
// The console's words for the station's events: each event of the station
// and its port workers (station/station_events.h) becomes the lines `tolmir`
// prints, on standard output or standard error, with a progress line per
// logger on a terminal. Every sentence the console says of the station is
// made here.

#include "console.h"

#include "station/invocation.h"
#include "station/station_events.h"

#include <QMap>
#include <mutex>

namespace cli {

// The line a finished visit closes with, without its prefix: "done, safe to
// unplug (3 files, 360 blocks)", "done (erase, set-time, start), safe to
// unplug (...)", "interrupted: why; plug the logger in again to continue", ...
QString closingLine(const station::Visit &visit, const station::Invocation &invocation);

class StationWords : public station::StationSink {
public:
    StationWords(Console &console, const station::Invocation &invocation);

    void event(const station::StationEvent &event) override;
    qint64 progressIntervalMs() const override;

private:
    void progress(const station::Progress &p);
    void workEnded(const QString &port);
    void finished(const station::Visit &visit);
    void portNotice(const station::PortNotice &notice);
    void stationNotice(const station::StationNotice &notice);
    void noticeCleared(const station::StationNoticeCleared &cleared);

    Console &console_;
    const station::Invocation invocation_;
    std::mutex mutex_;
    QMap<QString, int> slots_; // each working port's progress line
};

} // namespace cli
