#pragma once
// One download at a time on a worker thread of its own, for any front end:
// the window, the command line. The session hands the link to the worker and
// back, carries the stop request to the download loop, and can close the link
// once the download has ended (a disconnect asked for while it ran).

#include "download_loop.h"

#include "protocol/link_thread.h"

#include <QObject>
#include <atomic>
#include <functional>

class DownloadSession : public QObject {
    Q_OBJECT
public:
    // Called on the worker thread with every download text, in order.
    using TextSink = std::function<void(const QString &)>;

    explicit DownloadSession(QObject *parent = nullptr);

    // Starts `job` on the worker thread with `link`, which this object's
    // thread must own and which must outlive the download. False (nothing
    // started) while a download is running or without a link.
    bool start(const DownloadJob &job, SerialLink *link, TextSink texts, DownloadProgress progress = {});
    bool isRunning() const { return worker_.isRunning(); }

    // Any thread: the download stops at the next block boundary. With
    // `closeLinkAfter` the link is closed once it is handed back.
    void requestStop(bool closeLinkAfter = false);
    // A stop that closes the link has been asked for the running download.
    bool closesLinkAfter() const { return closeLinkAfter_; }

    // Blocks until a running download has ended (finished() is emitted first).
    void wait() { worker_.wait(); }

signals:
    // On this object's thread; the link is back (and closed if that was asked).
    void finished(DownloadOutcome outcome, bool linkClosed);

private:
    void onWorkerFinished();

    LinkThread worker_;
    SerialLink *link_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closeLinkAfter_{false};
    // Written by the worker, read after it has been joined.
    DownloadOutcome outcome_ = DownloadOutcome::FileError;
};
