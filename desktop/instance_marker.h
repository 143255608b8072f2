#pragma once
// A running program's mark for the Windows installer and uninstaller: before
// they replace or remove its files they find it running, ask it to close and
// wait until it has gone (its files closed), never ending it themselves.
// On Windows a named mutex "<program>.Running" lives as long as the marker
// and a named event "<program>.Close", set by the installer, emits
// closeRequested(). Elsewhere packages replace a running program's files
// safely: nothing to mark. One file per platform (instance_marker_win.cpp,
// instance_marker_unix.cpp).

#include <QObject>
#include <QString>
#include <memory>

class InstanceMarker : public QObject {
    Q_OBJECT
public:
    // Needs the application object (the close request arrives through its
    // event loop); keep the marker until the program's files are closed.
    explicit InstanceMarker(const QString &program, QObject *parent = nullptr);
    ~InstanceMarker() override;

signals:
    // Asked once: close as the end of the user's session would.
    void closeRequested();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
