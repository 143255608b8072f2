#include "session_end.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace stationwindow {
namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already carries a request to end.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    // The next one ends the process at once, as a user sending it twice means.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    errno = saved;
}

void restoreDefaults()
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGTERM, &fallback, nullptr);
    sigaction(SIGINT, &fallback, nullptr);
}

} // namespace

struct SessionEnd::Impl {
    std::unique_ptr<QSocketNotifier> notifier;
};

SessionEnd::SessionEnd(QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0)
        return;
    d->notifier = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        bool any = false;
        while (::read(pipeFds[0], &byte, 1) == 1)
            any = true;
        if (any)
            emit endRequested();
    });
}

SessionEnd::~SessionEnd()
{
    restoreDefaults();
}

void SessionEnd::setBusy(bool busy)
{
    // A signal cannot be held off; the window closes once the files are.
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged(busy);
}

} // namespace stationwindow
