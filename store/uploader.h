#pragma once
// The uploader beside the downloads: a thread of its own that empties a
// folder's upload queue (upload_queue.h) into the store, with its S3 client
// living on that thread; it never touches a logger's port. A store that
// cannot be reached is tried again after a growing, bounded delay; a refused
// credential or a missing bucket is a lasting state, said once
// (lastingProblem) and looked at again only after LASTING_RECHECK_MS or
// retryNow(), not a retry storm. The station and the window subscribe to its
// signals (queued to their own threads); the erase asks waitConfirmed().

#include "store/upload_queue.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace store {

// The first delay after the store could not be reached; each further one
// doubles, up to RETRY_MOST_MS.
constexpr int RETRY_FIRST_MS = 2000;
constexpr int RETRY_MOST_MS = 5 * 60 * 1000;
// How long a refused credential or a missing bucket stands before the store
// is asked again (a person fixes it; retryNow() asks at once).
constexpr int LASTING_RECHECK_MS = 15 * 60 * 1000;
// With nothing to do, the queue is looked at again this often: another
// station on the shared folder may have left objects waiting.
constexpr int IDLE_RESCAN_MS = 60 * 1000;
// An object that failed on its own (unreadable, no longer its checksum's) is
// tried again after this long, not in every pass.
constexpr int FAILED_ITEM_RETRY_MS = 10 * 60 * 1000;

// How long an erase waits for the files it rests on to be confirmed in the
// store before it leaves the logger, its data in the folder, to a later visit.
constexpr int ERASE_WAITS_FOR_STORE_MS = 2 * 60 * 1000;

struct UploaderOptions {
    ClientOptions client;
    int retryFirstMs = RETRY_FIRST_MS;
    int retryMostMs = RETRY_MOST_MS;
};

class StoreUploader : public QThread {
    Q_OBJECT
public:
    StoreUploader(const QString &folder, StoreTarget target, Credentials credentials,
                  UploaderOptions options = {}, QObject *parent = nullptr);
    // Stops and waits for the thread (an upload under way is cut off; its
    // object stays queued).
    ~StoreUploader() override;

    UploadQueue &queue() { return m_queue; }

    // Something was queued: go at it now (a back-off still runs its course).
    void kick();
    // Ask the store again now, also after a lasting problem.
    void retryNow();
    // Ends the thread soon; wait() for it.
    void requestStop();

    QueueTotals waiting() const { return m_queue.totals(); }
    // Whether the store confirmed every one of `paths` (files of the
    // folder); waits up to `timeoutMs` for them, by this uploader or another
    // station's. The files not confirmed in `*left`. Any thread but this one's.
    bool waitConfirmed(const QStringList &paths, int timeoutMs, QStringList *left = nullptr);

signals:
    // What waits, after each change (and once at the start).
    void waitingChanged(int files, qint64 bytes);
    // One object confirmed in the store; `line` says where.
    void confirmed(const QString &key, const QString &line);
    // One object not uploaded, and why; tried again later.
    void failed(const QString &line);
    // The store cannot be reached; asked again in `delayMs`.
    void retrying(const QString &line, int delayMs);
    // "the store refuses these credentials: ..." or "the store has no
    // bucket ...": said once, until cleared.
    void lastingProblem(const QString &line);
    // The store answers again after retrying or a lasting problem.
    void problemCleared();

protected:
    void run() override;

private:
    // Waits up to ms, or until kicked or stopped; false when stopped.
    bool pause(int ms, bool wakeOnKick);
    void announceWaiting(QueueTotals *last);

    UploadQueue m_queue;
    StoreTarget m_target;
    Credentials m_credentials;
    UploaderOptions m_options;
    std::atomic<bool> m_stop{false};
    // The standard library's, not Qt's: ThreadSanitizer sees these.
    std::mutex m_mutex;
    std::condition_variable m_wake;     // kicks, retryNow, stop
    std::condition_variable m_progress; // a pass ended: waiters look again
    bool m_kicked = false;
    bool m_retryNow = false;
};

} // namespace store
