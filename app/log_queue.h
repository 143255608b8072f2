#pragma once
// Text waiting for the log terminal. Any thread may append; the GUI thread
// takes entries out. The lock is held for one operation only, never while
// the widget is updated.

#include <QStringList>
#include <mutex>

class LogQueue {
public:
    // True when the queue was empty before: only then does a drain have to
    // be asked for, since one already asked for takes this entry as well.
    bool append(const QString &entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.append(entry);
        return entries_.size() == 1;
    }
    // Everything queued so far, oldest first; the queue is left empty.
    QStringList takeAll()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        QStringList out;
        out.swap(entries_);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }
    bool isEmpty() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.isEmpty();
    }

private:
    // std::mutex rather than QMutex: its hand-over is visible to ThreadSanitizer.
    mutable std::mutex mutex_;
    QStringList entries_;
};
