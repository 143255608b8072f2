/*
 * Compares what was read from a logger with what a study asks and words each mismatch as a line a
 * person can act on. An empty result means the check passed; a needed value that the logger did
 * not report is a failure. checkBeforeDeparture() gathers battery, firmware and memory, while the
 * roster, settings and clock checks are called on their own, the last two on values read back.
 * settingsOf() goes the other way and turns a logger's bytes into study settings, driven by the
 * same SENSORS and BYTES tables as checkSettingsTaken().
 */
#include "deployment_checks.h"

#include "memory_budget.h"
#include "protocol/memory_map.h"
#include "views/setting_words.h"

namespace study {
namespace {

constexpr std::uint8_t NOT_SET = 0xFF;

CheckFailure failure(Check check, const QString &text) { return CheckFailure{check, text}; }

// The lowest three bytes, highest first: 0x01020A becomes 1.2.10.
QString versionText(std::uint32_t number)
{
    return QStringLiteral("%1.%2.%3").arg(number >> 16 & 0xFF).arg(number >> 8 & 0xFF).arg(number & 0xFF);
}

// The user parameter byte unless it is not set (0xFF), then the factory one:
// what the logger records with.
std::optional<std::uint8_t> effective(const std::optional<std::uint8_t> &user, const std::optional<std::uint8_t> &factory)
{
    // A user byte that was not read stays unknown rather than taking the factory value. The result
    // can itself be 0xFF when the factory byte is, so users of the mode test for NOT_SET again.
    if (user && *user == NOT_SET)
        return factory;
    return user;
}

struct Effective {
    std::optional<std::uint8_t> mode, accRate, accRange, magRate, magResolution;
};

Effective effectiveBytes(const DeviceSnapshot &s)
{
    const ParameterBytes &u = s.user_parameter_bytes;
    const ParameterBytes &f = s.factory_parameter_bytes;
    return Effective{effective(u.deviceMode, f.deviceMode), effective(u.accSampleRate, f.accSampleRate),
                     effective(u.accRange, f.accRange), effective(u.magSampleRate, f.magSampleRate),
                     effective(u.magResolution, f.magResolution)};
}

// Each user parameter byte, how its value is told, and the study's index
// for a byte (nothing where the words have none).
struct Byte {
    const char *name;
    // The switch of the sensor this byte belongs to; the loops over BYTES pass the row over when
    // that sensor is off.
    bool Settings::*sensor;
    std::optional<std::uint8_t> Effective::*read;
    std::uint8_t frames::UserParameters::*written;
    std::optional<int> (*index)(std::uint8_t);
};

// Bytes 1 to 3 become list positions 0 to 2; 0, 4 or 0xFF give nothing.
std::optional<int> rateIndex(std::uint8_t b) { return b >= 1 && b <= 3 ? std::optional<int>(b - 1) : std::nullopt; }
std::optional<int> rangeIndex(std::uint8_t b) { return b <= 3 ? std::optional<int>(b) : std::nullopt; }
std::optional<int> resolutionIndex(std::uint8_t b)
{
    // The words list half first, then full, as the window's combo box does.
    if (b == 0xAA)
        return 0;
    if (b == 0x55)
        return 1;
    return std::nullopt;
}

// settingsOf() pairs these rows by position with its own list of fields, so a row added or moved
// here must be added or moved there too. The names double as keys for overview::settingWords().
const Byte BYTES[] = {
    {"acc-rate", &Settings::acc, &Effective::accRate, &frames::UserParameters::accSampleRate, rateIndex},
    {"acc-range", &Settings::acc, &Effective::accRange, &frames::UserParameters::accRange, rangeIndex},
    {"mag-rate", &Settings::mag, &Effective::magRate, &frames::UserParameters::magSampleRate, rateIndex},
    {"mag-resolution", &Settings::mag, &Effective::magResolution, &frames::UserParameters::magResolution,
     resolutionIndex},
};

struct Sensor {
    const char *name;
    bool Settings::*on;
    int sensorNumber;
};
// Each number must be one that sensorRegion() knows, as its result is dereferenced without a test.
// In the word lists of these names, position 0 is used for off and 1 for on.
const Sensor SENSORS[] = {{"acc", &Settings::acc, 1}, {"mag", &Settings::mag, 2}, {"light", &Settings::light, 4}, {"temp", &Settings::temp, 5}};

// Gives the setting's word where index() knows the byte, else its two hex digits: 12 is told as
// 0x0C.
QString byteText(const char *name, std::uint8_t b, std::optional<int> (*index)(std::uint8_t))
{
    const std::optional<int> i = index(b);
    if (i)
        return overview::settingWords(QLatin1String(name)).value(*i);
    return QStringLiteral("0x") + QString::number(b, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

} // namespace

QString checkWord(Check check)
{
    switch (check) {
    case Check::Battery: return QStringLiteral("battery");
    case Check::Firmware: return QStringLiteral("firmware");
    case Check::Memory: return QStringLiteral("memory");
    case Check::Settings: return QStringLiteral("settings");
    case Check::Clock: return QStringLiteral("clock");
    case Check::Roster: return QStringLiteral("roster");
    }
    return QString();
}

std::optional<CheckFailure> checkBattery(const Study &study, const DeviceSnapshot &read)
{
    if (!read.main_voltage_mv)
        return failure(Check::Battery, QStringLiteral("battery unknown (the logger did not report it), the study "
                                                      "needs %1: read it again")
                                           .arg(voltsText(study.minBatteryMillivolts)));
    // The least voltage itself passes: with 3600 asked, 3600 is enough and 3599 fails.
    if (*read.main_voltage_mv < study.minBatteryMillivolts)
        return failure(Check::Battery, QStringLiteral("battery %1, the study needs %2: charge it")
                                           .arg(voltsText(*read.main_voltage_mv), voltsText(study.minBatteryMillivolts)));
    return std::nullopt;
}

std::optional<CheckFailure> checkFirmware(const Study &study, const DeviceSnapshot &read)
{
    // An empty list allows any firmware, even one the logger did not report.
    if (study.firmware.isEmpty())
        return std::nullopt;
    const QString allowed = study.firmware.join(QStringLiteral(", "));
    if (!read.firmware_version_number)
        return failure(Check::Firmware, QStringLiteral("firmware unknown (the logger did not report it), the study "
                                                       "allows %1")
                                            .arg(allowed));
    for (const QString &version : study.firmware)
        if (firmwareNumber(version) == read.firmware_version_number)
            return std::nullopt;
    return failure(Check::Firmware, QStringLiteral("firmware %1, the study allows %2: update the firmware or use "
                                                   "another logger")
                                        .arg(versionText(*read.firmware_version_number), allowed));
}

std::optional<CheckFailure> checkMemory(const Study &study, const DeviceSnapshot &read, MemoryAtDeparture memory)
{
    // For an erased logger the block counts in the snapshot are not looked at.
    const FreeMemory free = memory == MemoryAtDeparture::Erased ? emptyMemory() : freeMemory(read);
    const std::optional<double> days = memoryDays(study.settings, free);
    if (!days)
        return failure(Check::Memory, QStringLiteral("the memory's free part is unknown (the logger did not report "
                                                     "its block counts), the study plans %1 days")
                                          .arg(study.days));
    // Exactly the planned days is enough. The advice to erase is added only when the memory was
    // judged as it is; after an erase it would not help.
    if (*days < study.days)
        return failure(Check::Memory, QStringLiteral("the memory lasts %1 days at these rates, the study plans %2%3")
                                          .arg(daysFigure(*days))
                                          .arg(study.days)
                                          .arg(memory == MemoryAtDeparture::AsIs ? QStringLiteral(": erase it")
                                                                                 : QString()));
    return std::nullopt;
}

std::optional<CheckFailure> checkRoster(const Study &study, const Roster &roster, const QString &loggerId)
{
    if (roster.find(loggerId))
        return std::nullopt;
    // The two-argument arg() fills both places in one go, so a study name that holds %2 is not
    // itself filled in.
    return failure(Check::Roster, QStringLiteral("not on the roster of study %1: add logger %2 to it or use another logger")
                                      .arg(study.name, loggerId));
}

QList<CheckFailure> checkBeforeDeparture(const Study &study, const DeviceSnapshot &read, MemoryAtDeparture memory)
{
    QList<CheckFailure> failures;
    // The three run whatever the others find, so that a person sees all the reasons at once, in
    // this order.
    for (const std::optional<CheckFailure> &f :
         {checkBattery(study, read), checkFirmware(study, read), checkMemory(study, read, memory)})
        if (f)
            failures << *f;
    return failures;
}

// Compares the bytes the logger records with, user or factory, with those the asked settings
// translate to. A user byte left unset thus passes when the factory byte is the asked one.
std::optional<CheckFailure> checkSettingsTaken(const Study &study, const DeviceSnapshot &readBack)
{
    const Settings &asked = study.settings;
    const frames::UserParameters wanted = userParameters(asked);
    const Effective held = effectiveBytes(readBack);
    QStringList differences;
    for (const Sensor &sensor : SENSORS) {
        const std::uint8_t mask = sensorRegion(sensor.sensorNumber)->mask;
        // A sensor is on or off, so when the two sides differ the word read back is the one not
        // asked: mag asked on (position 1) with its mode bit clear is told with position 0.
        const QString wantedWord = overview::settingWords(QLatin1String(sensor.name)).value(asked.*sensor.on ? 1 : 0);
        if (!held.mode || *held.mode == NOT_SET)
            differences << QStringLiteral("%1 %2 asked, no sensor mode read back").arg(QLatin1String(sensor.name), wantedWord);
        else if (bool(*held.mode & mask) != asked.*sensor.on)
            differences << QStringLiteral("%1 %2 asked, %3 read back")
                               .arg(QLatin1String(sensor.name), wantedWord,
                                    overview::settingWords(QLatin1String(sensor.name)).value(asked.*sensor.on ? 0 : 1));
    }
    for (const Byte &b : BYTES) {
        // The rate, range or resolution of a sensor that is not to record makes no difference, so
        // it is not compared.
        if (!(asked.*b.sensor))
            continue;
        const std::uint8_t w = wanted.*b.written;
        const std::optional<std::uint8_t> r = held.*b.read;
        const QString wantedWord = byteText(b.name, w, b.index);
        if (!r)
            differences << QStringLiteral("%1 %2 asked, nothing read back").arg(QLatin1String(b.name), wantedWord);
        else if (*r != w)
            differences << QStringLiteral("%1 %2 asked, %3 read back")
                               .arg(QLatin1String(b.name), wantedWord, byteText(b.name, *r, b.index));
    }
    if (differences.isEmpty())
        return std::nullopt;
    // A mode missing altogether is one fact, not four.
    differences.removeDuplicates();
    return failure(Check::Settings, QStringLiteral("the logger did not take the settings (%1)")
                                        .arg(differences.join(QStringLiteral("; "))));
}

std::optional<CheckFailure> checkClock(const Study &study, const std::optional<qint64> &offsetSeconds)
{
    if (!offsetSeconds)
        return failure(Check::Clock, QStringLiteral("the clock was not read back: set it again"));
    // The distance is judged in either direction, the limit included: with 5 s allowed, -5 passes
    // and -6 fails. The message keeps the sign.
    const qint64 distance = *offsetSeconds < 0 ? -*offsetSeconds : *offsetSeconds;
    if (distance > study.clockToleranceSeconds)
        return failure(Check::Clock, QStringLiteral("the clock is %1 s from the PC's, the study allows %2 s: set it again")
                                         .arg(*offsetSeconds)
                                         .arg(study.clockToleranceSeconds));
    return std::nullopt;
}

// Gives all the settings or none: the first missing or unknown byte ends it with the reason in
// *why, which must not be null and is left alone on success.
std::optional<Settings> settingsOf(const DeviceSnapshot &read, QString *why)
{
    const Effective held = effectiveBytes(read);
    if (!held.mode || *held.mode == NOT_SET) {
        *why = QStringLiteral("the logger holds no sensor mode (its user and factory parameters are not set)");
        return std::nullopt;
    }
    Settings s;
    for (const Sensor &sensor : SENSORS)
        s.*sensor.on = (*held.mode & sensorRegion(sensor.sensorNumber)->mask) != 0;
    // In the order of BYTES, row for row; another order would put one byte's index into another's
    // field.
    std::optional<int> Settings::*const values[] = {&Settings::accRate, &Settings::accRange, &Settings::magRate,
                                                    &Settings::magResolution};
    for (int i = 0; i < 4; ++i) {
        const Byte &b = BYTES[i];
        // A sensor that is off keeps the default values of Settings, and an odd byte of its own
        // does not fail the whole reading.
        if (!(s.*b.sensor))
            continue;
        const std::optional<std::uint8_t> r = held.*b.read;
        if (!r) {
            *why = QStringLiteral("the logger sent no %1").arg(QLatin1String(b.name));
            return std::nullopt;
        }
        // A rate byte of 2 gives index 1; 4 or an unset 0xFF has no index, and the message then
        // shows it in hex.
        const std::optional<int> index = b.index(*r);
        if (!index) {
            *why = QStringLiteral("the logger holds %1 %2, which is not one of %3")
                       .arg(QLatin1String(b.name), byteText(b.name, *r, b.index),
                            overview::settingWords(QLatin1String(b.name)).join(QStringLiteral(", ")));
            return std::nullopt;
        }
        s.*values[i] = *index;
    }
    return s;
}

} // namespace study
