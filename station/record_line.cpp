/*
 * Turns a visit into one CSV line and supplies the header row that names its columns. Each value
 * passes through the same quoting helper before the commas go in, so a comma inside a value cannot
 * shift the columns after it. The functions keep no state between calls, and the strings they
 * return carry no line end, because RecordFile adds one.
 */
#include "record_line.h"

#include "port_jobs.h"
#include "summary.h"

#include "study/memory_budget.h"

#include <QStringList>

namespace station {
namespace {

// A CSV field: quoted when it holds a separator, a quote or a line end. Text
// that a spreadsheet would take for a formula (from a logger's reply or a
// file name) gets a leading apostrophe, which spreadsheets show as text.
QString csvField(const QString &text, bool number = false)
{
    // The apostrophe must go in before the quoting: afterwards the first character could be a
    // quote and the formula test would miss. With `number` set the test is skipped, so a clock
    // offset of -12 stays a number, while the text -12 becomes '-12.
    QString field = text;
    if (!number && !field.isEmpty() && QStringLiteral("=+-@\t\r").contains(field.front()))
        field.prepend(QLatin1Char('\''));
    // Inner quotes are doubled before the outer pair goes on: a,"b" becomes "a,""b""".
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\n'))
        || field.contains(QLatin1Char('\r')))
        field = QLatin1Char('"') + field.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return field;
}

// The order must match the lists in stationRecordLine, 14 visit fields and then 7 study fields;
// nothing checks this. The names are joined without csvField, so a name must not hold a comma or a
// quote.
const char *const RECORD_COLUMNS[] = {
    "Local time",
    "UTC",
    "Port",
    "Logger ID",
    "Visit",
    "Firmware",
    "Battery",
    "Logger clock (UTC)",
    "Clock offset (s)",
    "Sensors",
    "Files",
    "Blocks",
    "Steps done",
    "Outcome",
    // A study's: at the end, so that older readers keep their columns.
    "Study",
    "Label",
    "Roster columns",
    "Settings",
    "Clock set at (UTC)",
    "Memory days",
    "Failed check",
};

} // namespace

QByteArray stationRecordHeader()
{
    QStringList names;
    for (const char *name : RECORD_COLUMNS)
        names << QLatin1String(name);
    // The byte-order mark tells Windows spreadsheets that the file is UTF-8.
    return QByteArray("\xEF\xBB\xBF") + names.join(QLatin1Char(',')).toUtf8();
}

// The first match wins, so the order of the tests matters.
QString recordOutcome(const Visit &v)
{
    if (v.failure == QLatin1String(STOPPED_NOTHING_SENT))
        return v.failure;
    if (v.exitCode == EXIT_OK)
        return QStringLiteral("done");
    // Tested before the stop and the interruption, so that a visit which was also cut short still
    // tells the user to plug the logger in again.
    if (v.outcome == Outcome::Unknown)
        return QStringLiteral("%1: %2").arg(QLatin1String(UNKNOWN_PLUG_IN_AGAIN), unknownWhy(v));
    if (v.stoppedByUser)
        return QStringLiteral("stopped: ") + v.failure;
    if (v.interrupted)
        return QStringLiteral("interrupted: ") + v.failure;
    return outcomeText(v.exitCode, v.failure);
}

QString stationRecordLine(const Visit &v)
{
    const QString sep = QStringLiteral("; ");
    QStringList sensors, files, blocks;
    // The three lists grow together, so entry n of each belongs to the same sensor. The dash keeps
    // the place of a sensor without a file: blocks may read "12; -".
    for (const SensorResult &sensor : recordedSensors(v)) {
        sensors << sensor.sensor;
        files << (sensor.file.isEmpty() ? QStringLiteral("-") : sensor.file);
        blocks << (sensor.file.isEmpty() ? QStringLiteral("-") : QString::number(sensor.blocks));
    }
    // An unknown value gives an empty field, not a zero. A clock offset of 0 is still written as
    // 0, because the test is whether there is an offset.
    const QStringList fields{
        csvField(v.endedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), true),
        csvField(v.endedAt.toUTC().toString(Qt::ISODate), true),
        csvField(v.port),
        csvField(v.loggerId),
        csvField(v.run > 0 ? QString::number(v.run) : QString(), true),
        csvField(v.firmware),
        csvField(v.battery),
        csvField(v.loggerTimeUtc),
        csvField(v.clockOffsetSeconds ? QString::number(*v.clockOffsetSeconds) : QString(), true),
        csvField(sensors.join(sep)),
        csvField(files.join(sep)),
        csvField(blocks.join(sep)),
        csvField(v.stepsDone.join(sep)),
        csvField(recordOutcome(v)),
    };
    // A visit without a readiness takes its fields from a default one, so the line has all 21
    // columns either way.
    const Readiness none;
    const Readiness &r = v.readiness ? *v.readiness : none;
    const QStringList study{
        csvField(r.study),
        csvField(r.label),
        csvField(r.rosterColumns.join(sep)),
        csvField(r.settings),
        csvField(r.clockSetAtUtc, true),
        csvField(r.memoryDays ? study::daysFigure(*r.memoryDays) : QString(), true),
        csvField(r.failedCheck),
    };
    return (fields + study).join(QLatin1Char(','));
}

} // namespace station
