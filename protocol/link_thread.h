#pragma once
// Runs work with a link on a thread of its own. A QSerialPort may only be used
// by the thread that owns it: the link's port is handed to the worker before
// the work starts and handed back before anyone hears that it has ended.

#include "serial_link.h"

#include <QObject>
#include <atomic>
#include <functional>

class QThread;

class LinkThread : public QObject {
    Q_OBJECT
public:
    explicit LinkThread(QObject *parent = nullptr);
    // Waits for running work: the link must not be closed under it.
    ~LinkThread() override;

    // Must be called on this object's thread, which must own the link. The
    // link stays the caller's, and must outlive the work. False while earlier
    // work is still running (nothing is started then).
    bool start(SerialLink *link, std::function<void(SerialLink &)> work);
    bool isRunning() const { return thread_ != nullptr; }
    // Blocks until running work has ended and the link is back; finished()
    // is then emitted before this returns.
    void wait();

signals:
    // On this object's thread, once the work has ended and the link is back.
    void finished();

private:
    void reap();

    QThread *thread_ = nullptr;
    // Set by the worker once its work is over and the link is back.
    std::atomic<bool> workDone_{false};
};
