#include "qt_serial_link.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>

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
    PortOpenError failure;
    auto link = open(portName, &failure, readTimeoutMs);
    if (!link && error)
        *error = portOpenMessage(portName, failure);
    return link;
}

std::unique_ptr<QtSerialLink> QtSerialLink::open(const QString &portName, PortOpenError *error, int readTimeoutMs)
{
    std::unique_ptr<QtSerialLink> link(new QtSerialLink(readTimeoutMs));
    QSerialPort &port = *link->port_;
    port.setPortName(portName);
    port.setBaudRate(BAUD_RATE);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    errno = 0;
    if (!port.open(QIODevice::ReadWrite)) {
        const int osErrno = errno;
        if (error)
            *error = examinePortOpenFailure(portName, port.error(), port.errorString(), osErrno);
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

QByteArray QtSerialLink::read(qint64 n) { return readObserved(n, ArrivalFn()); }

QByteArray QtSerialLink::readObserved(qint64 n, const ArrivalFn &onArrival)
{
    if (n <= 0 || broken_ || !port_->isOpen())
        return QByteArray();
    // Each chunk the port has buffered is copied once, straight into its place
    // in the result: a 16 KiB block arrives in several chunks, and a temporary
    // array per chunk costs an allocation and a second copy each time.
    QByteArray out(int(n), Qt::Uninitialized);
    // The later pieces of a reply are usually in the port's buffer already:
    // taken at once, without setting up a deadline and a wait loop.
    qint64 got = 0;
    if (port_->bytesAvailable() >= n) {
        const qint64 chunk = port_->read(out.data(), n);
        if (chunk > 0) {
            if (onArrival)
                onArrival(out.constData(), chunk);
            got = chunk;
        }
        if (got == n)
            return out;
    }
    QDeadlineTimer deadline(readTimeoutMs_);
    while (got < n) {
        const qint64 chunk = port_->read(out.data() + got, n - got);
        if (chunk > 0) {
            if (onArrival)
                onArrival(out.constData() + got, chunk);
            got += chunk;
            continue;
        }
        if (chunk < 0) {
            noteError();
            break;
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
    out.resize(int(got));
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
    // Hand the bytes to the driver straight away: a request of a few bytes
    // nearly always fits, and waiting first for the port to be writable costs
    // a system call per block. Only what the driver did not take is waited for.
    if (!port_->flush()) {
        noteError();
        if (broken_)
            return false;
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
