#include "utc_text.h"

namespace utc {
namespace {

constexpr qint64 SECONDS_PER_DAY = 86400;
// Days from 0000-03-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr qint64 DAYS_TO_UNIX_EPOCH = 719468;

// `value` as `width` ASCII digits with leading zeros.
void putDigits(QChar *&out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    out += width;
}

void putLiteral(QChar *&out, char c)
{
    *out++ = QLatin1Char(c);
}

} // namespace

std::optional<Fields> fields(qint64 unixSeconds)
{
    // Floor division, so moments before 1970 fall on the right day.
    qint64 days = unixSeconds / SECONDS_PER_DAY;
    qint64 secondOfDay = unixSeconds % SECONDS_PER_DAY;
    if (secondOfDay < 0) {
        secondOfDay += SECONDS_PER_DAY;
        --days;
    }
    // Days to a civil date, counting from a year that begins on 1 March so
    // that the leap day is the year's last (eras of 400 years repeat exactly).
    const qint64 z = days + DAYS_TO_UNIX_EPOCH;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 dayOfEra = z - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153; // 0 is March
    const int day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 1 || year > 9999)
        return std::nullopt;
    return Fields{int(year), month, day, int(secondOfDay / 3600), int(secondOfDay / 60 % 60), int(secondOfDay % 60)};
}

QString stamp(const QDateTime &moment)
{
    if (!moment.isValid())
        return QString();
    const std::optional<Fields> f = fields(moment.toSecsSinceEpoch());
    if (!f)
        return QString();
    QString text(STAMP_DIGITS, Qt::Uninitialized);
    QChar *out = text.data();
    putDigits(out, f->year, 4);
    putDigits(out, f->month, 2);
    putDigits(out, f->day, 2);
    putDigits(out, f->hour, 2);
    putDigits(out, f->minute, 2);
    putDigits(out, f->second, 2);
    return text;
}

QString dayAndTime(qint64 unixSeconds)
{
    const std::optional<Fields> f = fields(unixSeconds);
    if (!f)
        return QString();
    QString text(19, Qt::Uninitialized);
    QChar *out = text.data();
    putDigits(out, f->day, 2);
    putLiteral(out, '.');
    putDigits(out, f->month, 2);
    putLiteral(out, '.');
    putDigits(out, f->year, 4);
    putLiteral(out, ' ');
    putDigits(out, f->hour, 2);
    putLiteral(out, ':');
    putDigits(out, f->minute, 2);
    putLiteral(out, ':');
    putDigits(out, f->second, 2);
    return text;
}

} // namespace utc
