#pragma once
// The real port on Linux: QSerialPort driven through its blocking API. The
// QSerialPort belongs to one thread at a time; moveToThread hands it over.
// Front ends open it through openSerialPort (serial_port.h).

#include "port_errors.h"
#include "serial_link.h"

#include <QSerialPort>
#include <memory>

class QtSerialLink : public SerialLink {
public:
    // Opens the port by name at 9600 baud, 8N1, no flow control. On failure
    // returns nullptr and sets *error to the message for a person.
    static std::unique_ptr<QtSerialLink> open(const QString &portName, QString *error,
                                              int readTimeoutMs = READ_TIMEOUT_MS,
                                              int writeTimeoutMs = WRITE_TIMEOUT_MS);
    // The same, with the failure sorted out (see port_errors.h).
    static std::unique_ptr<QtSerialLink> open(const QString &portName, PortOpenError *error,
                                              int readTimeoutMs = READ_TIMEOUT_MS,
                                              int writeTimeoutMs = WRITE_TIMEOUT_MS);

    ~QtSerialLink() override;

    QByteArray read(qint64 n) override;
    QByteArray readObserved(qint64 n, const ArrivalFn &onArrival) override;
    bool write(const QByteArray &bytes) override;
    qint64 bytesWaiting() override;
    void close() override;
    bool isBroken() const override;
    QString errorText() const override;
    void moveToThread(QThread *thread) override;

private:
    QtSerialLink(int readTimeoutMs, int writeTimeoutMs);
    // Breaks the link on any port error but a timed-out wait.
    void noteError();
    // Keeps the first reason: later ones are consequences of it.
    void markBroken(const QString &reason);

    std::unique_ptr<QSerialPort> port_;
    int readTimeoutMs_;
    int writeTimeoutMs_;
    bool broken_ = false;
    QString error_;
};
