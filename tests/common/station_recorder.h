/*
 * Appends events under a mutex in the order they arrive and hands them out as typed copies. The
 * named queries go through the all() template, which does the locking, and then filter or unpack
 * its result.
 */
#pragma once
// Every event the station tells, kept for a test (from any thread), and the
// events of one kind picked out of them.

#include "station/station_events.h"

#include <QList>
#include <QStringList>

#include <mutex>

class StationRecorder : public station::StationSink {
public:
    void event(const station::StationEvent &e) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_ << e;
    }

    template <class T>
    QList<T> all() const
    {
        // Held for the whole scan, because an append from another thread could move the list's
        // storage under the loop.
        std::lock_guard<std::mutex> lock(mutex_);
        QList<T> out;
        for (const station::StationEvent &e : events_)
            if (const T *t = std::get_if<T>(&e))
                out << *t;
        return out;
    }
    QList<station::Visit> finished() const
    {
        // No lock here: all() takes the mutex, which is not recursive, so locking it first would
        // deadlock.
        QList<station::Visit> visits;
        for (const station::LoggerFinished &f : all<station::LoggerFinished>())
            visits << f.visit;
        return visits;
    }
    QList<station::PortNotice> noticesOf(const QString &port) const
    {
        QList<station::PortNotice> of;
        for (const station::PortNotice &n : all<station::PortNotice>())
            if (n.port == port)
                of << n;
        return of;
    }
    QStringList cleared() const
    {
        QStringList ports;
        for (const station::PortCleared &c : all<station::PortCleared>())
            ports << c.port;
        return ports;
    }

private:
    // Mutable so that the const queries can lock it.
    mutable std::mutex mutex_;
    QList<station::StationEvent> events_;
};
