#pragma once
// In-memory stand-in for a serial port. Bytes the "logger" sends are queued in
// `rx`; everything the tool writes is appended to `tx`. A read that asks for
// more than is queued returns what there is at once, as a timed-out read would.
// An optional responder reacts to each write, so tests can script a logger.
// `failWrites` makes every write from then on fail the way a port that stopped
// taking bytes does: refused, and the link broken.

#include "protocol/serial_link.h"

#include <QList>
#include <functional>

class MockLink : public SerialLink {
public:
    QByteArray rx;
    QByteArray tx;
    QList<QByteArray> writes;
    QList<qint64> readSizes;
    bool broken = false;
    bool failWrites = false;
    QString error = QStringLiteral("hung up"); // errorText while broken
    bool closed = false;
    std::function<void(const QByteArray &written, MockLink &self)> responder;

    QByteArray read(qint64 n) override
    {
        readSizes.append(n);
        if (n <= 0 || broken)
            return {};
        const QByteArray out = rx.left(int(n));
        rx.remove(0, out.size());
        return out;
    }
    bool write(const QByteArray &bytes) override
    {
        if (broken)
            return false;
        if (failWrites) {
            broken = true;
            error = QStringLiteral("write timed out");
            return false;
        }
        tx += bytes;
        writes.append(bytes);
        if (responder)
            responder(bytes, *this);
        return true;
    }
    qint64 bytesWaiting() override { return rx.size(); }
    void close() override { closed = true; }
    bool isBroken() const override { return broken; }
    QString errorText() const override { return broken ? error : QString(); }
};

// Hex helper for readable fixtures: hex("65 00 0A").
inline QByteArray hex(const char *spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}
