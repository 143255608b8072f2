#include "instance_marker.h"

#include <QWinEventNotifier>

#include <windows.h>

// The names are the installer's too (packaging/NSIS.template.in). Without a
// "Global\" prefix they live in the user's session, where the installer that
// upgrades or removes the program runs.
struct InstanceMarker::Impl {
    HANDLE running = nullptr;
    HANDLE close = nullptr;
    std::unique_ptr<QWinEventNotifier> closeNotifier;

    ~Impl()
    {
        closeNotifier.reset();
        if (close)
            CloseHandle(close);
        if (running)
            CloseHandle(running);
    }
};

InstanceMarker::InstanceMarker(const QString &program, QObject *parent)
    : QObject(parent), d(std::make_unique<Impl>())
{
    // Another instance may hold the same objects: both stay marked, and one
    // request reaches both (the event is reset by whoever set it).
    d->running = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>((program + ".Running").utf16()));
    d->close = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>((program + ".Close").utf16()));
    if (!d->close)
        return;
    d->closeNotifier = std::make_unique<QWinEventNotifier>(d->close);
    connect(d->closeNotifier.get(), &QWinEventNotifier::activated, this, [this] {
        // The event stays set until the installer resets it: one request, one signal.
        d->closeNotifier->setEnabled(false);
        emit closeRequested();
    });
}

InstanceMarker::~InstanceMarker() = default;
