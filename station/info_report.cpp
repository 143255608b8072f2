/*
 * Turns a DeviceSnapshot into aligned text lines, a JSON object and the current configuration
 * selection. The FIELDS table drives both the full text report and the JSON, so an entry added
 * there appears in both. The sensor figures come from sensorRows, which joins the indexes and
 * budgets of planOverview with the item texts; the text table and the JSON both read those rows.
 * Unknown values travel as empty optionals or empty strings, and become a dash only when text is
 * made.
 */
#include "info_report.h"

#include "summary.h"

#include <QJsonValue>

#include <cmath>

namespace station {
namespace {

// Matters only for the JSON. The text report prints the stored text whichever kind is given.
enum class Kind { Text,
                  Number };

// One line of the report: the key names it in the JSON, the label in the text. The pointer to
// member lets one constant table read any snapshot.
struct Field {
    const char *key;
    const char *label;
    Text DeviceSnapshot::*member;
    Kind kind;
};

// The order here is the order of the text lines. The keys share one JSON object with
// "memory_sectors", "sector_bytes" and "sensors", so they must differ from those and from each
// other.
const Field FIELDS[] = {
    {"logger_id", "Logger ID", &DeviceSnapshot::qv_device_tl_id, Kind::Number},
    {"production_number", "Production Number", &DeviceSnapshot::qv_device_prodution_number, Kind::Number},
    {"production_date", "Production Date", &DeviceSnapshot::ef_production_date, Kind::Text},
    {"pcb_type", "PCB Type", &DeviceSnapshot::qv_device_pcb_type, Kind::Text},
    {"device_time_utc", "Logger Time (UTC)", &DeviceSnapshot::qv_time_tl_time_utc, Kind::Text},
    {"state", "Active/StandBy", &DeviceSnapshot::qv_logger_stateactive_standby, Kind::Text},
    {"temperature", "Temperature", &DeviceSnapshot::qv_logger_statetemperature, Kind::Text},
    {"main_voltage", "Main Voltage", &DeviceSnapshot::qv_logger_state_main_voltage, Kind::Text},
    {"firmware_version", "Firmware Version", &DeviceSnapshot::qv_firmware_version, Kind::Text},
    {"firmware_date", "Firmware Date", &DeviceSnapshot::qv_firmware_date, Kind::Text},
    {"firmware_description", "Firmware Description", &DeviceSnapshot::qv_firmware_desctiption, Kind::Text},
    {"bootloader_version", "Bootloader Version", &DeviceSnapshot::qv_bootloader_version, Kind::Text},
    {"bootloader_date", "Bootloader Date", &DeviceSnapshot::qv_bootloader_date, Kind::Text},
    {"bootloader_description", "Bootloader Description", &DeviceSnapshot::qv_bootloader_firmware_desctiption,
     Kind::Text},
    {"factory_device_mode", "Factory Device Mode", &DeviceSnapshot::qv_factory_parameter_device_mode, Kind::Text},
    {"factory_acc_sample_rate", "Factory Acc. Sample Rate", &DeviceSnapshot::qv_factory_parameter_acc_sample_rate,
     Kind::Text},
    {"factory_acc_range", "Factory Acc. Range", &DeviceSnapshot::qv_factory_parameter_acc_range_select, Kind::Text},
    {"factory_mag_sample_rate", "Factory Mag. Sample Rate", &DeviceSnapshot::qv_factory_parameter_mag_sample_rate,
     Kind::Text},
    {"factory_mag_resolution", "Factory Mag. Resolution", &DeviceSnapshot::qv_factory_parameter_mag_resolution,
     Kind::Text},
    {"factory_start_time", "Factory Start Time", &DeviceSnapshot::qv_factory_parameter_start_time, Kind::Text},
    {"user_device_mode", "User Device Mode", &DeviceSnapshot::qv_user_parameter_device_mode, Kind::Text},
    {"user_acc_sample_rate", "User Acc. Sample Rate", &DeviceSnapshot::qv_user_parameter_acc_sample_rate, Kind::Text},
    {"user_acc_range", "User Acc. Range", &DeviceSnapshot::qv_user_parameter_acc_range_select, Kind::Text},
    {"user_mag_sample_rate", "User Mag. Sample Rate", &DeviceSnapshot::qv_user_parameter_mag_sample_rate, Kind::Text},
    {"user_mag_resolution", "User Mag. Resolution", &DeviceSnapshot::qv_user_parameter_mag_resolution, Kind::Text},
    {"independent_watchdog_reset_count", "Independent Watchdog Reset Count", &DeviceSnapshot::iwrc, Kind::Number},
    {"power_on_reset_count", "Power On Reset Count", &DeviceSnapshot::porc, Kind::Number},
    {"window_watchdog_reset_count", "Window Watchdog Reset Count", &DeviceSnapshot::wwrc, Kind::Number},
    {"brownout_reset_count", "Brownout Regulated Reset Count", &DeviceSnapshot::brrc, Kind::Number},
    {"system_request_reset_count", "System Request Reset Count", &DeviceSnapshot::srrc, Kind::Number},
    {"em4_wakeup_reset_count", "EM4 Wakeup Reset Count", &DeviceSnapshot::ewrc, Kind::Number},
    {"em4_pin_reset_count", "EM4 Pin Reset Count", &DeviceSnapshot::eprc, Kind::Number},
    {"nmi_count", "NMI Count", &DeviceSnapshot::nmic, Kind::Number},
    {"hard_fault_irq_count", "Hard Fault IRQ Count", &DeviceSnapshot::hfic, Kind::Number},
    {"memory_fault_irq_count", "Memory Fault IRQ Count", &DeviceSnapshot::mfic, Kind::Number},
    {"bus_fault_irq_count", "Bus Fault IRQ Count", &DeviceSnapshot::bfic, Kind::Number},
    {"usage_fault_irq_count", "Usage Fault IRQ Count", &DeviceSnapshot::ufic, Kind::Number},
    {"svc_count", "SVC Count", &DeviceSnapshot::svcc, Kind::Number},
    {"pendsv_irq_count", "PendSV IRQ Count", &DeviceSnapshot::psvic, Kind::Number},
};

const QString UNKNOWN = QStringLiteral("-");

// An index outside the list, a negative one included, gives an empty string. Callers can therefore
// pass an index that is not known without testing it, and orUnknown later shows a dash.
QString item(const char *const *items, int count, int index)
{
    return index >= 0 && index < count ? QString::fromUtf8(items[index]) : QString();
}

// Takes the length from the array's type, so the bound cannot drift from the list.
template <std::size_t N>
QString item(const char *const (&items)[N], int index)
{
    return item(items, int(N), index);
}

// A decimal text as a JSON number; anything else (never sent by a decoder
// that produces numbers) stays text so nothing is lost.
QJsonValue numberOrText(const QString &text)
{
    bool ok = false;
    // The whole text must be an integer: "12" becomes the number 12, while "12.5" or "12 V" stays
    // text. The number is stored as a double, which is exact up to 2^53.
    const qlonglong n = text.toLongLong(&ok);
    return ok ? QJsonValue(double(n)) : QJsonValue(text);
}

QJsonValue value(const Text &t, Kind kind)
{
    // A value that is absent becomes null, whereas one that is present but empty stays an empty
    // string. The text report shows a dash for both.
    if (!t)
        return QJsonValue(QJsonValue::Null);
    return kind == Kind::Number ? numberOrText(*t) : QJsonValue(*t);
}

template <typename T>
QJsonValue optionalNumber(const std::optional<T> &v)
{
    return v ? QJsonValue(double(*v)) : QJsonValue(QJsonValue::Null);
}

QString orUnknown(const QString &text) { return text.isEmpty() ? UNKNOWN : text; }

// The first row is the heading, and the cells of each later row must follow its order.
QStringList sensorTable(const DeviceSnapshot &s)
{
    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("Sensor"), QStringLiteral("ON/OFF"), QStringLiteral("Sample Rate"),
                        QStringLiteral("Range/Resolution"), QStringLiteral("Written Sector"),
                        QStringLiteral("% Available"), QStringLiteral("Days Available")};
    for (const SensorRow &r : sensorRows(s))
        rows << QStringList{QLatin1String(r.label),
                            orUnknown(r.onOffText),
                            orUnknown(r.sampleRate),
                            orUnknown(r.setting),
                            r.writtenSectors ? QString::number(*r.writtenSectors) : UNKNOWN,
                            orUnknown(r.percentText),
                            orUnknown(r.daysText)};
    return aligned(rows);
}

} // namespace

// Returns four rows in a fixed order: acc, mag, light, temp. The sensors differ only in the
// arguments given to the `row` lambda, which applies the same rules for missing values to each.
QList<SensorRow> sensorRows(const DeviceSnapshot &s)
{
    using namespace overview;
    const OverviewPlan plan = planOverview(s);
    const auto row = [&](const char *key, const char *label, std::optional<int> onIndex, QString rate,
                         const char *settingKey, QString setting, const SensorBudget &budget,
                         double fullRegionDays) {
        // The braces fill SensorRow by position, so a change in the order of its members must be
        // followed here. The empty ones are set below when their value is known.
        SensorRow r{key, label, {}, {}, rate, settingKey, setting, {}, {}, {}, {}, {}};
        // Without an index `on` stays empty, which means unknown and not off. With one, only 1
        // counts as on.
        if (onIndex) {
            r.on = *onIndex == 1;
            r.onOffText = item(ON_OFF_ITEMS, *onIndex);
        }
        bool ok = false;
        const qlonglong written = budget.writtenSectorsText.toLongLong(&ok);
        // A text that is not an integer leaves the count unset, so it shows as a dash or null and
        // not as 0.
        if (ok)
            r.writtenSectors = written;
        // The days are worked out from the free percentage, so without it both pairs of text and
        // number stay unset.
        if (budget.percentFree) {
            r.percentText = budget.percentText;
            // The figures themselves, to the hundredths the texts show.
            const auto hundredths = [](double v) { return std::round(v * 100.0) / 100.0; };
            // For example 12.3456 becomes 1234.56, is rounded to 1235 and ends as 12.35.
            r.percentFree = hundredths(*budget.percentFree);
            r.daysText = daysText(budget.percentFree, fullRegionDays).value_or(QString());
            // Starts from the unrounded percentage, so the days are rounded once and not twice.
            r.daysLeft = hundredths(daysAvailable(*budget.percentFree, fullRegionDays));
        }
        return r;
    };
    // Picks one sensor's index through a pointer to member, or nothing when the plan has no on/off
    // indexes at all.
    const auto on = [&](int OnOffIndexes::*field) {
        return plan.onOff ? std::optional<int>((*plan.onOff).*field) : std::nullopt;
    };
    // Light and temp have a fixed rate, the first slow item, and no range or resolution. Their
    // null setting key keeps the setting out of the JSON, and their empty setting shows as a dash
    // in the table.
    return {
        row("acc", "Acc.", on(&OnOffIndexes::acc), item(ACC_RATE_ITEMS, plan.accRateIndex), "range",
            item(ACC_RANGE_ITEMS, plan.accRangeIndex), plan.acc, accFullRegionDays(plan.accRateIndex)),
        row("mag", "Mag.", on(&OnOffIndexes::mag), item(MAG_RATE_ITEMS, plan.magRateIndex), "resolution",
            item(MAG_RESOLUTION_ITEMS, plan.magResolutionIndex), plan.mag, magFullRegionDays(plan.magRateIndex)),
        row("light", "Light", on(&OnOffIndexes::light), item(SLOW_RATE_ITEMS, 0), nullptr, QString(), plan.light,
            kLightFullRegionDays),
        row("temp", "Temp.", on(&OnOffIndexes::temp), item(SLOW_RATE_ITEMS, 0), nullptr, QString(), plan.temp,
            kTempFullRegionDays),
    };
}

overview::ConfigSelection currentSelection(const DeviceSnapshot &s)
{
    const overview::OverviewPlan plan = overview::planOverview(s);
    overview::ConfigSelection c;
    // Without on/off indexes the four switches keep the defaults of ConfigSelection. The rate and
    // range indexes are copied as they are, with no check of their range.
    if (plan.onOff) {
        c.onOffAcc = plan.onOff->acc;
        c.onOffMag = plan.onOff->mag;
        c.onOffLight = plan.onOff->light;
        c.onOffTemp = plan.onOff->temp;
    }
    c.accRate = plan.accRateIndex;
    c.accRange = plan.accRangeIndex;
    c.magRate = plan.magRateIndex;
    c.magResolution = plan.magResolutionIndex;
    return c;
}

QStringList infoLines(const DeviceSnapshot &s)
{
    QList<QStringList> rows;
    for (const Field &f : FIELDS)
        rows << QStringList{QLatin1String(f.label) + QLatin1Char(':'), orUnknown((s.*f.member).value_or(QString()))};
    // The two memory figures are numbers and not Text members, so they cannot stand in FIELDS and
    // are added by hand here and in infoJson.
    rows << QStringList{QStringLiteral("Memory Sectors:"),
                        s.mem_sector_nr ? QString::number(*s.mem_sector_nr) : UNKNOWN};
    rows << QStringList{QStringLiteral("Sector Size:"),
                        s.mem_sector_size ? QString::number(*s.mem_sector_size) : UNKNOWN};
    // The fields are aligned by themselves before the sensor table is added, so the two blocks do
    // not affect each other's column widths.
    QStringList lines = aligned(rows);
    lines << QString();
    lines << sensorTable(s);
    return lines;
}

QStringList settingsLines(const DeviceSnapshot &s)
{
    QStringList lines;
    lines << QStringLiteral("Active/StandBy: ") + orUnknown(s.qv_logger_stateactive_standby.value_or(QString()));
    lines << sensorTable(s);
    return lines;
}

// Each key is written even when its value is unknown, so a reader can count on finding it. The
// exception is a sensor's setting, which is present only where the sensor has one.
QJsonObject infoJson(const DeviceSnapshot &s)
{
    QJsonObject o;
    for (const Field &f : FIELDS)
        o.insert(QLatin1String(f.key), value(s.*f.member, f.kind));
    o.insert(QStringLiteral("memory_sectors"), optionalNumber(s.mem_sector_nr));
    o.insert(QStringLiteral("sector_bytes"), optionalNumber(s.mem_sector_size));
    QJsonObject sensors;
    for (const SensorRow &r : sensorRows(s)) {
        QJsonObject j;
        // Tests whether the state is known, not whether the sensor is on: a sensor that is off
        // gives false, an unknown one null.
        j.insert(QStringLiteral("on"), r.on ? QJsonValue(*r.on) : QJsonValue(QJsonValue::Null));
        j.insert(QStringLiteral("sample_rate"), r.sampleRate);
        // The key itself depends on the sensor, "range" for acc and "resolution" for mag.
        if (r.settingKey)
            j.insert(QLatin1String(r.settingKey), r.setting);
        j.insert(QStringLiteral("written_sectors"), optionalNumber(r.writtenSectors));
        j.insert(QStringLiteral("percent_free"), optionalNumber(r.percentFree));
        j.insert(QStringLiteral("days_left"), optionalNumber(r.daysLeft));
        sensors.insert(QLatin1String(r.key), j);
    }
    o.insert(QStringLiteral("sensors"), sensors);
    return o;
}

} // namespace station
