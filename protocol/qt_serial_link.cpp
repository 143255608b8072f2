#include "qt_serial_link.h"

#include "port_errors_unix.h"
#include "serial_port.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>

QtSerialLink::QtSerialLink(int readTimeoutMs, int writeTimeoutMs)
    : port_(std::make_unique<QSerialPort>()), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs)
{
}

QtSerialLink::~QtSerialLink() { close(); }

std::unique_ptr<QtSerialLink> QtSerialLink::open(const QString &portName, QString *error, int readTimeoutMs,
                                                 int writeTimeoutMs)
{
    PortOpenError failure;
    auto link = open(portName, &failure, readTimeoutMs, writeTimeoutMs);
    if (!link && error)
        *error = portOpenMessage(portName, failure);
    return link;
}

std::unique_ptr<QtSerialLink> QtSerialLink::open(const QString &portName, PortOpenError *error, int readTimeoutMs,
                                                 int writeTimeoutMs)
{
    std::unique_ptr<QtSerialLink> link(new QtSerialLink(readTimeoutMs, writeTimeoutMs));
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
    // The port's error stays set until cleared: nothing from opening it may
    // later pass for a failure of the link.
    port.clearError();
    return link;
}

std::unique_ptr<SerialLink> openSerialPort(const QString &portName, PortOpenError *error, int readTimeoutMs,
                                           int writeTimeoutMs)
{
    return QtSerialLink::open(portName, error, readTimeoutMs, writeTimeoutMs);
}

void QtSerialLink::noteError()
{
    // A wait that ran out is the caller's deadline at work. Every other kind,
    // including those the port may add or that no call here expects, means
    // the port cannot be trusted any more: a read that went on after it would
    // only spin until its deadline.
    const auto e = port_->error();
    if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError)
        return;
    // A pulled cable or a line that hung up ends reads with a read or
    // resource error whose system text is a stale errno.
    QString reason = port_->errorString();
    if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError)
        reason = QString::fromLatin1(LINE_LOST_TEXT);
    markBroken(reason);
}

void QtSerialLink::markBroken(const QString &reason)
{
    broken_ = true;
    if (error_.isEmpty())
        error_ = reason;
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
    if (broken_)
        return false;
    if (!port_->isOpen()) {
        markBroken(QStringLiteral("port not open"));
        return false;
    }
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = port_->write(bytes.constData() + done, bytes.size() - done);
        if (n < 0) {
            noteError();
            markBroken(QStringLiteral("write failed"));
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
    QDeadlineTimer deadline(writeTimeoutMs_);
    while (port_->bytesToWrite() > 0) {
        if (!port_->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())))) {
            noteError();
            if (broken_)
                return false;
            if (deadline.hasExpired()) {
                markBroken(QString::fromLatin1(WRITE_TIMED_OUT_TEXT));
                return false;
            }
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
