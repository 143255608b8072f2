/*
 * Runs a download on a worker thread: start() resets the shared flags and launches the loop,
 * requestStop() sets them, and onWorkerFinished() closes the link if asked, then reports the
 * outcome.
 */
#include "download_session.h"

DownloadSession::DownloadSession(QObject *parent) : QObject(parent)
{
    connect(&worker_, &LinkThread::finished, this, &DownloadSession::onWorkerFinished);
}

bool DownloadSession::start(const DownloadJob &job, SerialLink *link, TextSink texts, DownloadProgress progress)
{
    if (isRunning() || !link)
        return false;
    stop_ = false;
    closeLinkAfter_ = false;
    link_ = link;
    return worker_.start(link, [this, job, texts = std::move(texts), progress = std::move(progress)](SerialLink &l) {
        outcome_ = runDownload(
            job, l, texts ? texts : [](const QString &) {}, &stop_, progress);
    });
}

void DownloadSession::requestStop(bool closeLinkAfter)
{
    if (closeLinkAfter)
        closeLinkAfter_ = true;
    // Set last, so a download ending on this stop finds the close request already stored.
    stop_ = true;
}

void DownloadSession::onWorkerFinished()
{
    const bool close = closeLinkAfter_.exchange(false);
    if (close && link_)
        link_->close();
    // Cleared before the signal, since a slot may start the next download and set link_ anew.
    link_ = nullptr;
    emit finished(outcome_, close);
}
