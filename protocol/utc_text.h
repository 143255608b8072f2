#pragma once
// Moments in UTC as text, in ASCII digits, made by arithmetic alone. Qt's own
// date formatting sets up its calendar on first use, and in Qt 5.15 threads
// that do that at the same time can get no calendar and an empty text; file
// names and texts made on several port threads must never lose their time
// stamp, so they are made here without it.

#include <QDateTime>
#include <QString>

#include <optional>

namespace utc {

struct Fields {
    int year;  // 1..9999
    int month; // 1..12
    int day;   // 1..31
    int hour;
    int minute;
    int second;
};

// The date and time in UTC of `unixSeconds`; nothing outside the years 1 to
// 9999, which four digits cannot hold.
std::optional<Fields> fields(qint64 unixSeconds);

// "yyyyMMddHHmmss": always 14 digits, or empty for an invalid moment or one
// outside the years 1 to 9999.
QString stamp(const QDateTime &moment);
// "dd.MM.yyyy HH:mm:ss", or empty as for stamp().
QString dayAndTime(qint64 unixSeconds);

constexpr int STAMP_DIGITS = 14;

} // namespace utc
