/*
 * Turns the optional texts of a device snapshot into display strings, memory percentages and combo
 * box indexes, and a combo box selection back into user parameter bytes. planOverview drives a
 * whole refresh: it settles each user/factory pair with effectiveParameter, then passes the result
 * to an index lookup or through modeByte to onOffIndexes. Sensors go by the numbers 1, 2, 4 and 5,
 * whose mask bits and region sizes come from sensorRegion, so the mode byte is read and written
 * with the same bits. No function keeps state between calls.
 */
#include "overview_logic.h"

#include "protocol/memory_map.h"

#include <charconv>
#include <cmath>

namespace overview {

namespace {

// Compared as exact text: "0xff" in lower case would count as a value the user has set.
const QString kNotSet = QStringLiteral("0xFF");

QString textOrEmpty(const Text &t)
{
    return t.value_or(QString());
}

// Fixed-point text with `decimals` digits, rounded from the exact binary value
// with ties to even, so that results agree digit for digit with printf-style
// formatting on every platform (QString::number rounds ties away from zero).
QString fixed(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[400]; // largest double in fixed notation: 309 digits + point + decimals
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // Reports a buffer that is too small. Sign, 309 digits and point leave room for 89 decimals;
    // the callers here ask for 2.
    if (result.ec != std::errc())
        return QString();
    // to_chars writes no terminating zero, so the length has to come from the end pointer.
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

bool isDecimalInteger(const QString &s)
{
    // An empty text and a lone "-" both end here, as no digit follows. A leading "+" or a space
    // fails in the loop, although toLongLong would take it.
    int i = s.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (i == s.size())
        return false;
    for (; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

int indexOf(const Text &text, std::initializer_list<std::pair<QString, int>> table)
{
    if (!text)
        return 0;
    for (const auto &entry : table) {
        if (*text == entry.first)
            return entry.second;
    }
    return 0;
}

// The sensor's bit in a sensor mask (mode byte, user parameters).
int maskOf(int witch_sensor) { return sensorRegion(witch_sensor)->mask; }

// maskOf dereferences the result of sensorRegion unchecked, so pass only sensor numbers that the
// memory map knows.
int onOff(int mode, int witch_sensor) { return (mode & maskOf(witch_sensor)) ? 1 : 0; }

// The written text is kept even when it is no number; only the percentage then stays unknown and
// its text empty. With "250" written in a region of 1000 sectors the percentage is 75 and the text
// "75.00%".
SensorBudget budget(const Text &written, int witch_sensor)
{
    SensorBudget b;
    b.writtenSectorsText = textOrEmpty(written);
    b.percentFree = percentFree(written, double(sensorRegion(witch_sensor)->region_sectors));
    if (b.percentFree)
        b.percentText = formatPercent(*b.percentFree);
    return b;
}

} // namespace

double accFullRegionDays(int rateIndex)
{
    return (rateIndex >= 0 && rateIndex < 3) ? kAccFullRegionDaysByRateIndex[rateIndex]
                                             : kAccFullRegionDaysByRateIndex[0];
}

double magFullRegionDays(int rateIndex)
{
    return (rateIndex >= 0 && rateIndex < 3) ? kMagFullRegionDaysByRateIndex[rateIndex]
                                             : kMagFullRegionDaysByRateIndex[0];
}

Text effectiveParameter(const Text &user, const Text &factory)
{
    if (user && *user == kNotSet)
        return factory;
    return user;
}

std::optional<int> modeByte(const Text &effectiveModeText)
{
    if (!effectiveModeText)
        return std::nullopt;
    const QString &t = *effectiveModeText;
    // The length check also makes the reads at positions 2 and 3 valid.
    if (t.size() != 4 || !t.startsWith(QLatin1String("0x")))
        return std::nullopt;
    int value = 0;
    for (int i = 2; i < 4; ++i) {
        const QChar c = t.at(i);
        int digit;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = c.unicode() - '0';
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            digit = c.unicode() - 'A' + 10;
        else if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            digit = c.unicode() - 'a' + 10;
        else
            return std::nullopt;
        // "0x1B" gives 1, then 1 * 16 + 11 = 27. Two digits keep the result within 0 to 255.
        value = value * 16 + digit;
    }
    return value;
}

std::optional<double> percentFree(const Text &writtenSectorsText, double regionSectors)
{
    if (!writtenSectorsText || !isDecimalInteger(*writtenSectorsText))
        return std::nullopt;
    bool ok = false;
    const qlonglong written = writtenSectorsText->toLongLong(&ok);
    // A text of digits alone can still be too large for 64 bits; it then counts as unknown.
    if (!ok)
        return std::nullopt;
    // The integer argument selects the arithmetic overload below, so this is no recursion.
    return percentFree(qint64(written), regionSectors);
}

double percentFree(qint64 writtenSectors, double regionSectors)
{
    return 100.0 - (double(writtenSectors) / regionSectors) * 100.0;
}

double daysAvailable(double percentFree, double fullRegionDays)
{
    return percentFree / 100.0 * fullRegionDays;
}

QString formatPercent(double percent)
{
    QString s = fixed(percent, 2);
    const int signLength = s.startsWith(QLatin1Char('-')) ? 1 : 0;
    // The width of five includes a minus sign: "5.50" has four characters and gets one zero, while
    // "-5.50" already has five and stays as it is.
    if (s.size() < 5)
        s.insert(signLength, QString(5 - s.size(), QLatin1Char('0')));
    return s + QLatin1Char('%');
}

QString formatDays(double days)
{
    return fixed(days, 2);
}

// The texts must match the snapshot's spelling to the character, since a mismatch silently selects
// index 0. The magnetometer needs its own table: its "[2]" is 20 Hz, here it is 25 Hz.
int accRateIndex(const Text &effectiveText)
{
    return indexOf(effectiveText, {{QStringLiteral("[1] 10 Hz"), 0},
                                   {QStringLiteral("[2] 25 Hz"), 1},
                                   {QStringLiteral("[3] 50 Hz"), 2}});
}

int accRangeIndex(const Text &effectiveText)
{
    // These are the snapshot's texts, not the combo box labels in ACC_RANGE_ITEMS, which end in
    // "Range" and would never match.
    return indexOf(effectiveText, {{QStringLiteral("[0] \u00b12 g"), 0},
                                   {QStringLiteral("[1] \u00b14 g"), 1},
                                   {QStringLiteral("[2] \u00b18 g"), 2},
                                   {QStringLiteral("[3] \u00b116 g"), 3}});
}

int magRateIndex(const Text &effectiveText)
{
    return indexOf(effectiveText, {{QStringLiteral("[1] 10 Hz"), 0},
                                   {QStringLiteral("[2] 20 Hz"), 1},
                                   {QStringLiteral("[3] 50 Hz"), 2}});
}

int magResolutionIndex(const Text &effectiveText)
{
    // The combo box lists Half at index 0 and Full at index 1.
    return indexOf(effectiveText, {{QStringLiteral("[0x55] Full"), 1},
                                   {QStringLiteral("[0xAA] Half"), 0}});
}

std::optional<OnOffIndexes> onOffIndexes(std::optional<int> mode)
{
    // With all bits set, 255 would otherwise show every sensor as on. A mode of 0 is a real
    // answer: all four off.
    if (!mode || *mode == 0xFF)
        return std::nullopt;
    OnOffIndexes idx;
    idx.acc = onOff(*mode, 1);
    idx.mag = onOff(*mode, 2);
    idx.light = onOff(*mode, 4);
    idx.temp = onOff(*mode, 5);
    return idx;
}

std::optional<bool> loggerActive(const Text &stateText)
{
    if (!stateText)
        return std::nullopt;
    if (*stateText == QLatin1String("[1] Active"))
        return true;
    if (*stateText == QLatin1String("[0] Standby"))
        return false;
    return std::nullopt;
}

std::optional<StateLook> stateLook(const Text &stateText)
{
    const std::optional<bool> active = loggerActive(stateText);
    if (!active)
        return std::nullopt;
    // The button names the action that leaves the current state, hence "Deactivate" beside the
    // active colour.
    if (*active)
        return StateLook{QStringLiteral("background-color: green"), QStringLiteral("Deactivate Motion")};
    return StateLook{QStringLiteral("background-color: red"), QStringLiteral("Activate Motion")};
}

OverviewPlan planOverview(const DeviceSnapshot &s)
{
    OverviewPlan p;
    p.deviceTlId = textOrEmpty(s.qv_device_tl_id);
    p.productionNumber = textOrEmpty(s.qv_device_prodution_number);
    p.pcbType = textOrEmpty(s.qv_device_pcb_type);
    p.deviceTime = textOrEmpty(s.qv_time_tl_time_utc);
    p.firmwareVersion = textOrEmpty(s.qv_firmware_version);
    p.firmwareDate = textOrEmpty(s.qv_firmware_date);
    p.firmwareDescription = textOrEmpty(s.qv_firmware_desctiption);
    p.bootloaderVersion = textOrEmpty(s.qv_bootloader_version);
    p.bootloaderDate = textOrEmpty(s.qv_bootloader_date);
    p.bootloaderDescription = textOrEmpty(s.qv_bootloader_firmware_desctiption);
    p.stateText = textOrEmpty(s.qv_logger_stateactive_standby);
    // An unrecognised state still appears as text, while its look stays empty.
    p.stateLook = stateLook(s.qv_logger_stateactive_standby);

    p.temperature = textOrEmpty(s.qv_logger_statetemperature);
    p.mainVoltage = textOrEmpty(s.qv_logger_state_main_voltage);

    // The number must belong to the same sensor as the text, because it picks the region size the
    // percentage is computed from.
    p.acc = budget(s.sensor1, 1);
    p.mag = budget(s.sensor2, 2);
    p.light = budget(s.sensor4, 4);
    p.temp = budget(s.sensor5, 5);

    // A user text "0xFF" hands over to the factory text. If that is "0xFF" too, modeByte gives 255
    // and onOff stays empty.
    p.onOff = onOffIndexes(
        modeByte(effectiveParameter(s.qv_user_parameter_device_mode, s.qv_factory_parameter_device_mode)));
    // An absent user text selects index 0 even when a factory text is present, as
    // effectiveParameter falls back only on "0xFF". The same holds for the three lookups below.
    p.accRateIndex = accRateIndex(
        effectiveParameter(s.qv_user_parameter_acc_sample_rate, s.qv_factory_parameter_acc_sample_rate));
    p.accRangeIndex = accRangeIndex(
        effectiveParameter(s.qv_user_parameter_acc_range_select, s.qv_factory_parameter_acc_range_select));
    p.magRateIndex = magRateIndex(
        effectiveParameter(s.qv_user_parameter_mag_sample_rate, s.qv_factory_parameter_mag_sample_rate));
    p.magResolutionIndex = magResolutionIndex(
        effectiveParameter(s.qv_user_parameter_mag_resolution, s.qv_factory_parameter_mag_resolution));
    return p;
}

std::optional<QString> daysText(const std::optional<double> &percentFree, double fullRegionDays)
{
    if (!percentFree)
        return std::nullopt;
    // 25 per cent of 1358 days gives "339.50".
    return formatDays(daysAvailable(*percentFree, fullRegionDays));
}

frames::UserParameters userParametersFor(const ConfigSelection &c)
{
    frames::UserParameters p;
    // Only index 1 sets a sensor's bit; any other index, such as the -1 of an empty combo box,
    // counts as off.
    p.deviceMode = std::uint8_t((c.onOffAcc == 1 ? maskOf(1) : 0) | (c.onOffMag == 1 ? maskOf(2) : 0)
                                | (c.onOffLight == 1 ? maskOf(4) : 0) | (c.onOffTemp == 1 ? maskOf(5) : 0));
    // The byte equals the number in brackets of the item: "[2] 25 Hz" is index 1 and is written as
    // 2. Indexes are not range-checked here, so the caller must pass valid ones.
    p.accSampleRate = std::uint8_t(c.accRate + 1);
    p.accRange = std::uint8_t(c.accRange);
    p.magSampleRate = std::uint8_t(c.magRate + 1);
    p.magResolution = c.magResolution == 1 ? 0x55 : 0xAA;
    return p;
}

} // namespace overview
