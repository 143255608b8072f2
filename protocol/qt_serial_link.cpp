#include "qt_serial_link.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {
// A write of a whole block at 9600 baud takes well under this; it only guards
// against a port that stopped taking bytes.
constexpr int WRITE_TIMEOUT_MS = 5000;
} // namespace

QtSerialLink::QtSerialLink(int readTimeoutMs)
    : port_(std::make_unique<QSerialPort>()), readTimeoutMs_(readTimeoutMs)
{
}

QtSerialLink::~QtSerialLink() { close(); }

std::unique_ptr<QtSerialLink> QtSerialLink::open(const QString &portName, QString *error, int readTimeoutMs)
{
    std::unique_ptr<QtSerialLink> link(new QtSerialLink(readTimeoutMs));
    QSerialPort &port = *link->port_;
    port.setPortName(portName);
    port.setBaudRate(BAUD_RATE);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    if (!port.open(QIODevice::ReadWrite)) {
        if (error)
            *error = port.errorString();
        return nullptr;
    }
    return link;
}

void QtSerialLink::noteError()
{
    const auto e = port_->error();
    if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError)
        return;
    if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError || e == QSerialPort::WriteError
        || e == QSerialPort::PermissionError || e == QSerialPort::DeviceNotFoundError
        || e == QSerialPort::NotOpenError) {
        broken_ = true;
        if (error_.isEmpty())
            error_ = port_->errorString();
    }
}

QByteArray QtSerialLink::read(qint64 n)
{
    QByteArray out;
    if (n <= 0 || broken_ || !port_->isOpen())
        return out;
    out.reserve(int(n));
    QDeadlineTimer deadline(readTimeoutMs_);
    while (out.size() < n) {
        if (port_->bytesAvailable() > 0) {
            out += port_->read(n - out.size());
            continue;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        if (!port_->waitForReadyRead(int(left))) {
            noteError();
            if (broken_ || deadline.hasExpired())
                break;
        }
    }
    return out;
}

bool QtSerialLink::write(const QByteArray &bytes)
{
    if (broken_ || !port_->isOpen())
        return false;
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = port_->write(bytes.constData() + done, bytes.size() - done);
        if (n < 0) {
            noteError();
            return false;
        }
        done += n;
    }
    QDeadlineTimer deadline(WRITE_TIMEOUT_MS);
    while (port_->bytesToWrite() > 0) {
        if (!port_->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())))) {
            noteError();
            if (broken_ || deadline.hasExpired())
                return false;
        }
    }
    return true;
}

qint64 QtSerialLink::bytesWaiting()
{
    if (broken_ || !port_->isOpen())
        return 0;
    // Pick up what the driver holds but Qt has not fetched yet.
    port_->waitForReadyRead(0);
    noteError();
    return port_->bytesAvailable();
}

void QtSerialLink::close()
{
    if (port_ && port_->isOpen())
        port_->close();
}

bool QtSerialLink::isBroken() const { return broken_; }

QString QtSerialLink::errorText() const { return error_; }

void QtSerialLink::moveToThread(QThread *thread) { port_->moveToThread(thread); }
