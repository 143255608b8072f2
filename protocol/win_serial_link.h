#pragma once
// The real port on Windows: a COM port opened with CreateFileW and driven by
// blocking ReadFile/WriteFile calls under COMMTIMEOUTS. A handle belongs to no
// thread, so moveToThread has nothing to hand over; still only one thread
// uses the link at a time. Front ends open it through openSerialPort
// (serial_port.h).

#include "port_errors.h"
#include "serial_link.h"

#include <QString>
#include <memory>

class WinSerialLink : public SerialLink {
public:
    // Opens "COM5" or a device path ("\\.\COM5") for this program alone at
    // 9600 baud, 8N1, no flow control, DTR and RTS on as a terminal has them.
    // On failure returns nullptr and sorts the failure out in *error.
    static std::unique_ptr<WinSerialLink> open(const QString &portName, PortOpenError *error,
                                               int readTimeoutMs = READ_TIMEOUT_MS,
                                               int writeTimeoutMs = WRITE_TIMEOUT_MS);

    ~WinSerialLink() override;

    QByteArray read(qint64 n) override;
    QByteArray readObserved(qint64 n, const ArrivalFn &onArrival) override;
    bool write(const QByteArray &bytes) override;
    qint64 bytesWaiting() override;
    void close() override;
    bool isBroken() const override;
    QString errorText() const override;

private:
    WinSerialLink(void *handle, void *lock, int readTimeoutMs, int writeTimeoutMs);
    // Asks the port for its state; false, with the link broken, when the line
    // is gone. *waiting: the bytes received and not read yet.
    bool lineUp(qint64 *waiting = nullptr);
    // Sets how long the next read waits for its first byte, unless it is set already.
    bool setReadWait(unsigned long ms);
    // Breaks the link on a failed system call, naming the failure as Linux does.
    void fail(unsigned long code);
    // Keeps the first reason: later ones are consequences of it.
    void markBroken(const QString &reason);

    void *handle_;
    void *lock_; // this program's lock on the port, see open()
    int readTimeoutMs_;
    int writeTimeoutMs_;
    unsigned long readWaitMs_ = 0; // the read wait the port has now
    bool broken_ = false;
    QString error_;
};
