#pragma once
// The one seam between the tool and a serial port. Every exchange with the
// logger goes through it, so tests and fuzzers can stand in for the wire.

#include <QByteArray>
#include <QString>

#include <functional>

class QThread;

class SerialLink {
public:
    // A read of n bytes returns when n bytes have arrived or when this much time
    // has passed since the call began, with whatever arrived.
    static constexpr int READ_TIMEOUT_MS = 2000;
    // The real ports: 9600 baud, 8N1, no flow control.
    static constexpr qint32 BAUD_RATE = 9600;
    // A write of a whole block at 9600 baud takes well under this; it only
    // guards against a port that stopped taking bytes. A write that runs out
    // of it breaks the link with WRITE_TIMED_OUT_TEXT.
    static constexpr int WRITE_TIMEOUT_MS = 5000;

    // Why a real port's link broke, in the same words on every platform.
    // A pulled cable or a line that hung up: the system's own text for it is
    // often stale or obscure ("Unknown error", "Inappropriate ioctl for
    // device"), so the link says what it means instead.
    static constexpr char LINE_LOST_TEXT[] = "the line hung up or the device was unplugged";
    static constexpr char WRITE_TIMED_OUT_TEXT[] = "write timed out";

    virtual ~SerialLink() = default;

    // Up to n bytes; fewer (possibly none) when the deadline passes first or the
    // port has failed. n <= 0 returns an empty array at once.
    virtual QByteArray read(qint64 n) = 0;

    // Sees the bytes of a read as they arrive: `onArrival` gets each run in
    // order, and together the runs are exactly the bytes returned. Lets the
    // caller work on the start of a long read while the rest is on the wire.
    // Links that read in one go report the whole result once.
    using ArrivalFn = std::function<void(const char *bytes, qint64 count)>;
    virtual QByteArray readObserved(qint64 n, const ArrivalFn &onArrival)
    {
        const QByteArray bytes = read(n);
        if (onArrival && !bytes.isEmpty())
            onArrival(bytes.constData(), bytes.size());
        return bytes;
    }
    // Writes every byte; false when the port refused them or did not take them
    // in time. A failed write leaves the link broken (isBroken, errorText says
    // why), so the failure is seen at once and not as a later read timeout.
    virtual bool write(const QByteArray &bytes) = 0;
    // Received bytes waiting to be read.
    virtual qint64 bytesWaiting() = 0;
    virtual void close() = 0;

    // True once the port has hung up, reported an error or failed a write;
    // later reads return nothing and later writes fail, at once.
    virtual bool isBroken() const { return false; }
    virtual QString errorText() const { return QString(); }

    // Hands the underlying port object to another thread. Must be called on
    // the thread that currently owns it. Links without a thread-bound object
    // ignore it.
    virtual void moveToThread(QThread *) {}
};
