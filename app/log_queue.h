#pragma once
// Text waiting for the log terminal. Any thread may append; the GUI thread
// takes entries out. The lock is held for one operation only, never while
// the widget is updated.

#include <QMutex>
#include <QStringList>

class LogQueue {
public:
    void append(const QString &entry)
    {
        QMutexLocker lock(&mutex_);
        entries_.append(entry);
    }
    // Everything queued so far, oldest first; the queue is left empty.
    QStringList takeAll()
    {
        QMutexLocker lock(&mutex_);
        QStringList out;
        out.swap(entries_);
        return out;
    }
    void clear()
    {
        QMutexLocker lock(&mutex_);
        entries_.clear();
    }
    bool isEmpty() const
    {
        QMutexLocker lock(&mutex_);
        return entries_.isEmpty();
    }

private:
    mutable QMutex mutex_;
    QStringList entries_;
};
