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
    thread_ = QThread::create([link, home, work = std::move(work)] {
        work(*link);
        // Back to its owner before the owner hears that the work is done.
        link->moveToThread(home);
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
    // The thread has signalled its end; wait() joins it, so everything the
    // work wrote is visible here.
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    emit finished();
}
