/*
 * Keeps pushing a folder's queue to the store on a thread of its own and reports through signals.
 * run() makes one pass of pushPending after another and chooses the pause between them by how the
 * pass ended: idle, growing back-off or lasting problem. Other threads steer it through flags
 * under m_mutex, which pause() waits on and clears. waitConfirmed() runs on a caller's thread,
 * judges by the queue's done records and is woken through m_progress.
 */
#include "store/uploader.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>

#include <chrono>

namespace store {

namespace {
// A waiter on another station's uploads looks at the folder this often.
constexpr int CONFIRM_LOOK_MS = 1000;
} // namespace

StoreUploader::StoreUploader(const QString &folder, StoreTarget target, Credentials credentials,
                             UploaderOptions options, QObject *parent)
    : QThread(parent),
      m_queue(folder),
      m_target(std::move(target)),
      m_credentials(std::move(credentials)),
      m_options(std::move(options))
{
}

StoreUploader::~StoreUploader()
{
    requestStop();
    wait();
    std::lock_guard<std::mutex> lock(m_mutex);
}

void StoreUploader::kick()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_kicked = true;
    m_wake.notify_all();
}

void StoreUploader::retryNow()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_retryNow = true;
    m_kicked = true;
    m_wake.notify_all();
}

void StoreUploader::requestStop()
{
    // The flag is atomic, yet set under the mutex: a waiter that had just tested it and was about
    // to sleep would otherwise miss the notification.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_wake.notify_all();
    m_progress.notify_all();
}

bool StoreUploader::pause(int ms, bool wakeOnKick)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flags are tested before sleeping, so a kick that came during a pass ends an idle pause
    // at once instead of being lost.
    m_wake.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return m_stop || m_retryNow || (wakeOnKick && m_kicked); });
    // A kick during a back-off is cleared here without loss: the next pass goes over all that
    // waits anyway.
    m_kicked = false;
    m_retryNow = false;
    return !m_stop;
}

void StoreUploader::announceWaiting(QueueTotals *last)
{
    const QueueTotals now = m_queue.totals();
    if (now != *last) {
        *last = now;
        emit waitingChanged(now.files, now.bytes);
    }
}

void StoreUploader::run()
{
    // The thread's last act takes the lock that the destructor takes after
    // wait(), so that everything the thread did is ordered before the
    // destruction by a lock every tool sees (ThreadSanitizer cannot see
    // QThread::wait's own).
    struct LastLock {
        std::mutex &mutex;
        ~LastLock() { std::lock_guard<std::mutex> lock(mutex); }
    } lastLock{m_mutex};
    ClientOptions clientOptions = m_options.client;
    // A stop cuts a transfer off; its object stays queued.
    const auto progress = clientOptions.progress;
    // The caller's callback is captured as a copy because this lambda replaces it in
    // clientOptions; returning false ends the transfer.
    clientOptions.progress = [this, progress](qint64 sent, qint64 total) {
        return !m_stop && (!progress || progress(sent, total));
    };
    S3Client client(m_target, m_credentials, clientOptions);

    // Totals no queue can have, so that the first announcement is made even when nothing waits.
    QueueTotals last{-1, -1};
    int delay = 0; // the back-off now; 0 while the store answers
    bool lasting = false;
    bool troubled = false; // retrying or lasting: problemCleared() when it answers
    QHash<QString, QElapsedTimer> failedAt;

    m_queue.enqueueCompletedDumps();
    while (!m_stop) {
        announceWaiting(&last);
        if (lasting) {
            // Only a person's fix helps: ask once, then again much later.
            const StoreError e = client.checkBucket();
            // Another error, such as an unreachable store, falls through to a normal pass, which
            // has its own back-off.
            if (e.kind == ErrorKind::CredentialsRefused || e.kind == ErrorKind::BucketMissing) {
                if (!pause(LASTING_RECHECK_MS, false))
                    break;
                continue;
            }
            lasting = false;
        }
        QStringList skip;
        for (auto it = failedAt.begin(); it != failedAt.end();) {
            if (it.value().hasExpired(FAILED_ITEM_RETRY_MS)) {
                it = failedAt.erase(it);
            } else {
                skip << it.key();
                ++it;
            }
        }
        PushEvents events;
        events.stop = [this] { return m_stop.load(); };
        events.confirmed = [&](const QueueItem &, const UploadResult &r) {
            if (troubled) {
                troubled = false;
                emit problemCleared();
            }
            emit confirmed(r.key, r.line());
            announceWaiting(&last);
            // Locked only after the signals: a directly connected slot that calls kick() would
            // otherwise lock this mutex a second time and hang.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_progress.notify_all();
        };
        events.failed = [&](const QueueItem &, const QString &line) { emit failed(line); };
        const PushReport report = pushPending(m_queue, client, events, skip);
        for (const QString &id : report.failedIds)
            failedAt[id].start();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_progress.notify_all();
        }
        announceWaiting(&last);
        if (m_stop)
            break;
        const ErrorKind kind = report.ended.kind;
        if (kind == ErrorKind::CredentialsRefused || kind == ErrorKind::BucketMissing) {
            lasting = true;
            troubled = true;
            emit lastingProblem(report.ended.line);
            if (!pause(LASTING_RECHECK_MS, false))
                break;
            continue;
        }
        if (kind == ErrorKind::Unreachable) {
            // With the defaults: 2000, 4000, 8000 and so on to 256000 ms at the eighth failure in
            // a row, then 300000 instead of 512000. retryNow() cuts one pause short but does not
            // reset the delay.
            delay = delay == 0 ? m_options.retryFirstMs : qMin(delay * 2, m_options.retryMostMs);
            troubled = true;
            emit retrying(report.ended.line, delay);
            if (!pause(delay, false))
                break;
            continue;
        }
        delay = 0;
        if (troubled && report.failed == 0) {
            troubled = false;
            emit problemCleared();
        }
        if (!pause(IDLE_RESCAN_MS, true))
            break;
    }
}

bool StoreUploader::waitConfirmed(const QStringList &paths, int timeoutMs, QStringList *left)
{
    QDeadlineTimer deadline(timeoutMs);
    // A file not queued yet waits from now on.
    for (const QString &p : m_queue.unconfirmed(paths))
        m_queue.enqueueFile(p);
    for (;;) {
        // Looked at before the deadline is tested, so a timeout of 0 still gets an answer, and
        // *left holds the last look on every return.
        const QStringList missing = m_queue.unconfirmed(paths);
        if (left)
            *left = missing;
        if (missing.isEmpty())
            return true;
        if (deadline.hasExpired())
            return false;
        // Called before the lock is taken, since kick() locks the same mutex.
        kick();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stop)
            return false;
        // Another station's uploads do not notify m_progress, so the folder is looked at again
        // after 1000 ms at the latest, or sooner when less time is left.
        m_progress.wait_for(lock, std::chrono::milliseconds(qMin<qint64>(CONFIRM_LOOK_MS, deadline.remainingTime())));
    }
}

} // namespace store
