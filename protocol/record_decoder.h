#pragma once
// Turns the configuration payload into snapshot texts. Pure: no widgets, no I/O.
// Nothing here ever reads past the bytes it was given.

#include "device_snapshot.h"

#include <QByteArray>

namespace records {

// Splits the payload into records (4 + length byte each) and decodes every one
// in order. A trailing remainder of 1 or 2 bytes, and a last record shorter than
// its length byte announces, are ignored.
void chop_input(const QByteArray &payload, DeviceSnapshot &snapshot);

// Decodes one whole record (group, id, flag, length, value). Unknown keys, a
// flag other than 0x01, and a value shorter than its decoder needs change nothing.
void process_chunk(const QByteArray &entry, DeviceSnapshot &snapshot);

// "DD.MM.YYYY HH:MM:SS" of a device time (seconds since 2000-01-01 UTC).
QString deviceTimeText(std::uint32_t deviceSeconds);

} // namespace records
