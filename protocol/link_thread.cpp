#include "link_thread.h"

#include <QThread>

LinkThread::LinkThread(QObject *parent) : QObject(parent) {}

LinkThread::~LinkThread()
{
    if (thread_) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
}

bool LinkThread::start(SerialLink *link, std::function<void(SerialLink &)> work)
{
    if (thread_ || !link)
        return false;
    QThread *home = thread();
    workDone_.store(false, std::memory_order_relaxed);
    thread_ = QThread::create([this, link, home, work = std::move(work)] {
        work(*link);
        // Back to its owner before the owner hears that the work is done.
        link->moveToThread(home);
        workDone_.store(true, std::memory_order_release);
    });
    link->moveToThread(thread_);
    connect(thread_, &QThread::finished, this, &LinkThread::reap, Qt::QueuedConnection);
    thread_->start();
    return true;
}

void LinkThread::wait()
{
    if (thread_)
        thread_->wait();
    reap();
}

void LinkThread::reap()
{
    if (!thread_)
        return;
    // The thread has signalled its end. Everything the work wrote is visible
    // here through the flag it set last: QThread::wait orders it too, but in a
    // way the thread sanitizer cannot see.
    thread_->wait();
    workDone_.load(std::memory_order_acquire);
    delete thread_;
    thread_ = nullptr;
    emit finished();
}
