/*
 * Turns a study file into a checked Study, and a Study back into a file, lines of text and logger
 * parameters. loadStudy reads the bytes; parseStudy takes them through syntax, repeated keys,
 * version, unknown keys and each value, then hands the filled Study to problem, which checks the
 * values against each other and against the memory. The first failure ends the reading with one
 * line that names the file and what is wrong. The ON_OFF and SENSOR_SETTINGS tables tie the words
 * in a file to the members of Settings.
 */
#include "study.h"

#include "memory_budget.h"
#include "views/overview_logic.h"
#include "views/setting_words.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <cmath>

namespace study {
namespace {

// Reader and writer share these spellings, so a file that studyJson writes has the keys parseStudy
// looks for.
const QString KEY_VERSION = QStringLiteral("version");
const QString KEY_NAME = QStringLiteral("name");
const QString KEY_DAYS = QStringLiteral("days");
const QString KEY_MIN_BATTERY = QStringLiteral("min-battery");
const QString KEY_FIRMWARE = QStringLiteral("firmware");
const QString KEY_CLOCK_TOLERANCE = QStringLiteral("clock-tolerance");

// Every key a study file may hold, in the order the file is written.
QStringList allKeys()
{
    // The sensor and setting names come from the overview, but parseStudy reads only those listed
    // in ON_OFF and SENSOR_SETTINGS. A new setting needs an entry there too, or its key would be
    // accepted and its value left unread.
    return QStringList{KEY_VERSION, KEY_NAME} + overview::settingNames()
           + QStringList{KEY_DAYS, KEY_MIN_BATTERY, KEY_FIRMWARE, KEY_CLOCK_TOLERANCE};
}

// The settings with a value list beside the on/off of their sensor.
struct SensorSetting {
    const char *name;
    // The switch that makes the value compulsory: with the sensor off, the value may stay unset.
    bool Settings::*sensor;
    const char *sensorName;
    // Holds a position in overview::settingWords(name), not the rate or range itself.
    std::optional<int> Settings::*value;
};
// Problems are reported in this order, since the loops over the table stop at the first one.
const SensorSetting SENSOR_SETTINGS[] = {
    {"acc-rate", &Settings::acc, "acc", &Settings::accRate},
    {"acc-range", &Settings::acc, "acc", &Settings::accRange},
    {"mag-rate", &Settings::mag, "mag", &Settings::magRate},
    {"mag-resolution", &Settings::mag, "mag", &Settings::magResolution},
};
struct OnOff {
    const char *name;
    bool Settings::*sensor;
};
const OnOff ON_OFF[] = {
    {"acc", &Settings::acc}, {"mag", &Settings::mag}, {"light", &Settings::light}, {"temp", &Settings::temp}};

QString words(const QString &name) { return overview::settingWords(name).join(QStringLiteral(", ")); }

// A value as it stands in the file, for a message.
QString shown(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers are shown in full, without an exponent: 30.0 gives 30. The limit of 1e15
        // keeps the cast to qint64 in range; larger numbers and fractions get six significant
        // digits.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 6);
    }
    case QJsonValue::String: {
        const QString text = v.toString();
        // Cut at 40 characters, so that a long text cannot swamp the one-line message.
        return QLatin1Char('"') + (text.size() > 40 ? text.left(40) + QStringLiteral("...") : text) + QLatin1Char('"');
    }
    case QJsonValue::Array: return QStringLiteral("a list");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
    }
    // Reached for a key that is not in the object.
    return QStringLiteral("nothing");
}

// A whole number from `low` to `high`; nothing for anything else (another
// type, a fraction, a number out of range however large).
std::optional<int> wholeNumber(const QJsonValue &v, int low, int high)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The bounds are compared as doubles, before the cast: turning a double such as 1e300 into an
    // int is undefined. JSON has one kind of number, so 30.0 passes as 30 and 30.5 does not.
    if (!std::isfinite(d) || d != std::floor(d) || d < low || d > high)
        return std::nullopt;
    return int(d);
}

// The index of a setting's word: a string of the list, or for the numeric
// words (rates, ranges) the number itself, and true/false for on/off.
std::optional<int> wordIndex(const QString &name, const QJsonValue &v)
{
    // The value is first brought to the word it stands for, then looked up: 25 and "25" both
    // become the word 25. The match is exact, so a word in other capitals is not found. True and
    // false count only where the list equals that of acc; for a rate they fall through to
    // wholeNumber, which refuses them.
    const QStringList list = overview::settingWords(name);
    QString word;
    if (v.isString())
        word = v.toString();
    else if (v.isBool() && list == overview::settingWords(QStringLiteral("acc")))
        word = v.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    else if (const std::optional<int> n = wholeNumber(v, 0, 1000))
        word = QString::number(*n);
    else
        return std::nullopt;
    const int i = list.indexOf(word);
    return i < 0 ? std::nullopt : std::optional<int>(i);
}

int lineOf(const QByteArray &bytes, int offset)
{
    return 1 + int(bytes.left(offset).count('\n'));
}

// These rule texts are shared by parseStudy and the checks on a finished Study, so both describe a
// limit in the same words. The limits themselves stand in the code, and a change there has to be
// made in the text as well.
const QString NAME_RULE = QStringLiteral(
    "1 to 64 letters, digits, spaces, '-', '_' or '.', not beginning or ending with a space or '.'");
const QString DAYS_RULE = QStringLiteral("a whole number of days from 1 to %1").arg(MAX_DAYS);
const QString BATTERY_RULE = QStringLiteral("volts from 0.01 to 5.10, e.g. 3.70");
const QString TOLERANCE_RULE = QStringLiteral("a whole number of seconds from 1 to %1").arg(MAX_CLOCK_TOLERANCE_S);
const QString FIRMWARE_RULE = QStringLiteral("a list of versions as tolmir info shows them, e.g. [\"1.4.2\"]");

bool nameAllowed(const QString &name)
{
    // One first character, up to 62 in the middle and one last make the 64 of NAME_RULE. The group
    // is optional, so a single letter is enough; the narrower sets at both ends keep out a space
    // or '.' there.
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9_\\-](?:[A-Za-z0-9 _.\\-]{0,62}[A-Za-z0-9_\\-])?$"));
    return rule.match(name).hasMatch();
}

// Names Windows keeps for devices cannot name a folder there.
bool deviceName(const QString &name)
{
    // A device name stays reserved with an ending and in any capitals, so "con.txt" is caught as
    // well as "NUL"; "CONTROL" is not.
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(name).hasMatch();
}

// Why `name` cannot name a study (`shown` as the file or option has it), or empty.
QString nameProblem(const QString &name, const QString &shown)
{
    // The text given back starts at the key; the callers put the file name in front.
    if (!nameAllowed(name))
        return QStringLiteral("name: %1 is not a study name (%2)").arg(shown, NAME_RULE);
    if (deviceName(name))
        return QStringLiteral("name: %1 is a name Windows keeps for a device; choose another").arg(shown);
    return QString();
}

// A key of the top-level object given twice, or empty. JSON allows it and
// keeps one of them; a study file must not leave open which. `bytes` are
// valid JSON already.
QString keyGivenTwice(const QByteArray &bytes)
{
    // Walks the raw bytes, because a parsed QJsonObject no longer shows a repeat. `depth` counts
    // open brackets, and only strings at depth 1 in key position are compared; keys of nested
    // objects are not. In {"name": "a", "name": "b"} the first "name" is stored, "a" is passed
    // over as a value, the comma asks for a key again, and the second "name" is given back.
    QSet<QByteArray> keys;
    int depth = 0;
    bool expectKey = false;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '"') {
            const int start = i + 1;
            // Steps to the closing quote, so brackets and commas inside a string count for
            // nothing. A backslash takes the next byte with it, which keeps \" from ending the
            // string.
            for (++i; i < bytes.size() && bytes.at(i) != '"'; ++i)
                if (bytes.at(i) == '\\')
                    ++i;
            if (depth == 1 && expectKey) {
                // The key as JSON reads it, escapes and all.
                const QByteArray quoted = bytes.mid(start - 1, i - start + 2);
                const QJsonDocument d = QJsonDocument::fromJson("[" + quoted + "]");
                const QByteArray key = d.array().at(0).toString().toUtf8();
                if (keys.contains(key))
                    return QString::fromUtf8(key);
                keys.insert(key);
                // The next string at this depth is the key's value, not another key.
                expectKey = false;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
            // A nested bracket clears the flag; the next comma back at depth 1 sets it again.
            expectKey = depth == 1 && c == '{';
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expectKey = true;
        }
    }
    return QString();
}

} // namespace

// Packs a version into one number, eight bits a part: "1.4.2" gives 1 * 65536 + 4 * 256 + 2 =
// 66562. Numbers therefore sort as versions do, 1.10.0 after 1.9.0, which their texts would not.
std::optional<std::uint32_t> firmwareNumber(const QString &version)
{
    static const QRegularExpression rule(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch m = rule.match(version);
    if (!m.hasMatch())
        return std::nullopt;
    std::uint32_t number = 0;
    for (int i = 1; i <= 3; ++i) {
        const int part = m.captured(i).toInt();
        // Three digits reach 999, but a part has eight bits; 256 would spill into the part before
        // it.
        if (part > 255)
            return std::nullopt;
        number = number << 8 | std::uint32_t(part);
    }
    return number;
}

// Two decimals, for display only: 3704 mV reads "3.70 V".
QString voltsText(int millivolts)
{
    return QString::number(millivolts / 1000.0, 'f', 2) + QStringLiteral(" V");
}

// Checks the members of a Study, wherever it was filled, and gives the first problem or an empty
// text. `where` goes in front of the message unchanged, so it brings its own colon and space.
QString problemBesidesSettings(const Study &s, const QString &where)
{
    const QString badName = nameProblem(s.name, QLatin1Char('"') + s.name.left(70) + QLatin1Char('"'));
    if (!badName.isEmpty())
        return where + badName;
    if (s.days < 1 || s.days > MAX_DAYS)
        return where + QStringLiteral("days: %1 is not %2").arg(s.days).arg(DAYS_RULE);
    // The limits of BATTERY_RULE in millivolts: 10 is 0.01 V and 5100 is 5.10 V.
    if (s.minBatteryMillivolts < 10 || s.minBatteryMillivolts > 5100)
        return where + QStringLiteral("min-battery: %1 is not %2").arg(voltsText(s.minBatteryMillivolts), BATTERY_RULE);
    // An empty list passes, as it stands for any firmware.
    for (const QString &version : s.firmware)
        if (!firmwareNumber(version))
            return where + QStringLiteral("firmware: \"%1\" is not a version (%2)").arg(version.left(40), FIRMWARE_RULE);
    if (s.clockToleranceSeconds < 1 || s.clockToleranceSeconds > MAX_CLOCK_TOLERANCE_S)
        return where + QStringLiteral("clock-tolerance: %1 is not %2").arg(s.clockToleranceSeconds).arg(TOLERANCE_RULE);
    return QString();
}

// The whole check, in an order that matters: the simple values first, then the sensors and their
// settings, and last the memory, whose figures are worked out from rates the loop has found to be
// in their lists.
QString problem(const Study &s, const QString &where)
{
    const QString other = problemBesidesSettings(s, where);
    if (!other.isEmpty())
        return other;
    const Settings &t = s.settings;
    if (!t.acc && !t.mag && !t.light && !t.temp)
        return where + QStringLiteral("acc, mag, light, temp: every sensor is off; a study records at least one");
    for (const SensorSetting &setting : SENSOR_SETTINGS) {
        const std::optional<int> value = t.*setting.value;
        const QString name = QLatin1String(setting.name);
        // A value outside its list is refused even when its sensor is off; a missing one matters
        // only when the sensor is on.
        if (value && (*value < 0 || *value >= overview::settingWords(name).size()))
            return where + QStringLiteral("%1: not one of %2").arg(name, words(name));
        // The part after the hyphen names what is missing: "acc-rate" gives "rate".
        if (t.*setting.sensor && !value)
            return where + QStringLiteral("%1: missing: %2 is on, so the study must say its %3 (one of %4)").arg(name, QLatin1String(setting.sensorName), name.mid(name.indexOf(QLatin1Char('-')) + 1), words(name));
    }
    // An empty memory is the best case, so a plan that fails here cannot be met by any logger. The
    // comparison uses the exact days and only the message rounds: 9.58 days refuse a plan of 10,
    // shown as 9.5, and allow one of 9.
    const std::optional<double> days = memoryDays(t, emptyMemory());
    if (days && *days < s.days)
        return where + QStringLiteral("days: even an empty memory lasts only %1 days at these rates, the study plans %2").arg(daysFigure(*days)).arg(s.days);
    return QString();
}

QStringList studyLines(const Study &s)
{
    QStringList lines;
    lines << QStringLiteral("Study: ") + s.name;
    lines << QStringLiteral("Settings: ") + settingsSummary(s.settings);
    for (const QString &name : overview::settingNames()) {
        // An unset setting has an empty word and gets no line. A rate that is set is listed even
        // when its sensor is off, unlike in settingsSummary.
        const QString word = settingWord(s.settings, name);
        if (!word.isEmpty())
            lines << QStringLiteral("  %1: %2").arg(name, word);
    }
    lines << QStringLiteral("Planned days: %1").arg(s.days);
    lines << QStringLiteral("Lowest battery: ") + voltsText(s.minBatteryMillivolts);
    lines << QStringLiteral("Firmware: ")
                 + (s.firmware.isEmpty() ? QStringLiteral("any") : s.firmware.join(QStringLiteral(", ")));
    lines << QStringLiteral("Clock tolerance: %1 s").arg(s.clockToleranceSeconds);
    // No figure when no sensor is on; the line then says "unknown".
    const std::optional<double> days = memoryDays(s.settings, emptyMemory());
    lines << QStringLiteral("An empty memory lasts: ")
                 + (days ? QStringLiteral("%1 days at these settings").arg(daysFigure(*days)) : QStringLiteral("unknown"));
    return lines;
}

StudyLoad parseStudy(const QByteArray &bytes, const QString &fileName)
{
    const QString where = fileName + QStringLiteral(": ");
    // A refusal carries only the error and leaves `study` unset, however much of the file was read
    // by then.
    const auto refuse = [&](const QString &why) {
        StudyLoad load;
        load.error = where + why;
        return load;
    };
    if (bytes.size() > MAX_FILE_BYTES)
        return refuse(QStringLiteral("not a study file: %1 bytes, a study file is at most %2")
                          .arg(bytes.size())
                          .arg(MAX_FILE_BYTES));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("line %1: not JSON (%2)")
                          .arg(lineOf(bytes, parseError.offset))
                          .arg(parseError.errorString()));
    if (!document.isObject())
        return refuse(QStringLiteral("not a study file: it holds no JSON object { ... }"));
    const QJsonObject o = document.object();
    // Comes after the syntax check, since keyGivenTwice relies on balanced brackets and closed
    // strings, and before any value is used, since `o` holds just one of the two.
    const QString twice = keyGivenTwice(bytes);
    if (!twice.isEmpty())
        return refuse(QStringLiteral("%1: given twice; say it once").arg(twice.left(40)));

    // The version first: a file of another version may mean other keys.
    if (!o.contains(KEY_VERSION))
        return refuse(QStringLiteral("version: missing; this tolmir reads study files of version %1").arg(FORMAT_VERSION));
    // With both bounds the same, only that number gives a value. An empty optional is unequal to
    // any number, so a version written as text, a fraction or another number all end here.
    if (wholeNumber(o.value(KEY_VERSION), FORMAT_VERSION, FORMAT_VERSION) != FORMAT_VERSION)
        return refuse(QStringLiteral("version: %1 is not a version this tolmir reads (%2)")
                          .arg(shown(o.value(KEY_VERSION)))
                          .arg(FORMAT_VERSION));
    // A misspelt key left aside would send loggers out without the setting it meant.
    const QStringList keys = allKeys();
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!keys.contains(it.key()))
            return refuse(QStringLiteral("unknown key \"%1\" (a study file has %2)")
                              .arg(it.key().left(40), keys.join(QStringLiteral(", "))));

    // Optional keys that the file leaves out keep what a new Study starts with.
    Study s;
    const QJsonValue name = o.value(KEY_NAME);
    if (name.isUndefined())
        return refuse(QStringLiteral("name: missing (%1)").arg(NAME_RULE));
    if (!name.isString())
        return refuse(QStringLiteral("name: %1 is not a study name (%2)").arg(shown(name), NAME_RULE));
    if (!nameProblem(name.toString(), shown(name)).isEmpty())
        return refuse(nameProblem(name.toString(), shown(name)));
    s.name = name.toString();

    for (const OnOff &onOff : ON_OFF) {
        const QString key = QLatin1String(onOff.name);
        const QJsonValue v = o.value(key);
        if (v.isUndefined())
            return refuse(QStringLiteral("%1: missing (on or off)").arg(key));
        const std::optional<int> i = wordIndex(key, v);
        if (!i)
            return refuse(QStringLiteral("%1: %2 is not one of %3").arg(key, shown(v), words(key)));
        // Index 1 is "on", the same position settingWord uses on the way back.
        s.settings.*onOff.sensor = *i == 1;
    }
    for (const SensorSetting &setting : SENSOR_SETTINGS) {
        const QString key = QLatin1String(setting.name);
        const QJsonValue v = o.value(key);
        // Left unset for now: only problem knows whether the sensor is on and the value therefore
        // needed. A value that is given must be in its list either way.
        if (v.isUndefined())
            continue;
        const std::optional<int> i = wordIndex(key, v);
        if (!i)
            return refuse(QStringLiteral("%1: %2 is not one of %3").arg(key, shown(v), words(key)));
        s.settings.*setting.value = *i;
    }

    const QJsonValue days = o.value(KEY_DAYS);
    if (days.isUndefined())
        return refuse(QStringLiteral("days: missing (the planned days of recording, %1)").arg(DAYS_RULE));
    const std::optional<int> dayCount = wholeNumber(days, 1, MAX_DAYS);
    if (!dayCount)
        return refuse(QStringLiteral("days: %1 is not %2").arg(shown(days), DAYS_RULE));
    s.days = *dayCount;

    const QJsonValue battery = o.value(KEY_MIN_BATTERY);
    if (battery.isUndefined())
        return refuse(QStringLiteral("min-battery: missing (the lowest battery a logger may go out with, %1)")
                          .arg(BATTERY_RULE));
    // Anything but a number becomes -1 and fails the range check below, so "3.70" in quotes is
    // refused.
    const double volts = battery.isDouble() ? battery.toDouble() : -1.0;
    if (!std::isfinite(volts) || volts < 0.01 || volts > 5.1)
        return refuse(QStringLiteral("min-battery: %1 is not %2").arg(shown(battery), BATTERY_RULE));
    // Rounded, not cut: a decimal fraction times 1000 may fall just below the whole number, and a
    // plain cast would then lose a millivolt. 3.70 gives 3700.
    s.minBatteryMillivolts = int(std::lround(volts * 1000.0));

    const QJsonValue firmware = o.value(KEY_FIRMWARE);
    // Leaving the key out allows any firmware and keeps the list empty. An empty list in the file
    // would look the same afterwards, so it is refused here, while the two can still be told
    // apart.
    if (!firmware.isUndefined()) {
        if (!firmware.isArray())
            return refuse(QStringLiteral("firmware: %1 is not %2").arg(shown(firmware), FIRMWARE_RULE));
        const QJsonArray list = firmware.toArray();
        if (list.isEmpty())
            return refuse(QStringLiteral("firmware: an empty list allows no logger; leave the key out to allow any firmware"));
        for (const QJsonValue &v : list) {
            if (!v.isString() || !firmwareNumber(v.toString()))
                return refuse(QStringLiteral("firmware: %1 is not a version (%2)").arg(shown(v), FIRMWARE_RULE));
            // Kept as text, as the file spells it; firmwareNumber gives the number when a
            // comparison needs one.
            s.firmware << v.toString();
        }
    }

    const QJsonValue tolerance = o.value(KEY_CLOCK_TOLERANCE);
    if (!tolerance.isUndefined()) {
        const std::optional<int> seconds = wholeNumber(tolerance, 1, MAX_CLOCK_TOLERANCE_S);
        if (!seconds)
            return refuse(QStringLiteral("clock-tolerance: %1 is not %2").arg(shown(tolerance), TOLERANCE_RULE));
        s.clockToleranceSeconds = *seconds;
    }

    StudyLoad load;
    // The rules that span several keys are still open here: a sensor on without its rate, every
    // sensor off, more days than the memory lasts. The study is handed over only when none of them
    // fails, so a load has either a study or an error.
    load.error = problem(s, where);
    if (load.error.isEmpty())
        load.study = s;
    return load;
}

StudyLoad loadStudy(const QString &path)
{
    QFile file(path);
    StudyLoad load;
    if (!file.open(QIODevice::ReadOnly)) {
        load.error = QStringLiteral("%1: the study file cannot be read: %2").arg(path, file.errorString());
        return load;
    }
    // One byte more than allowed is enough to say it is too big.
    const QByteArray bytes = file.read(MAX_FILE_BYTES + 1);
    // A failed read may give no bytes at all, which would otherwise be reported as bad JSON.
    if (file.error() != QFileDevice::NoError) {
        load.error = QStringLiteral("%1: the study file cannot be read: %2").arg(path, file.errorString());
        return load;
    }
    // Refused here because at most one byte over the limit was read: the count in parseStudy's
    // message would not be the size of the file.
    if (bytes.size() > MAX_FILE_BYTES) {
        load.error = QStringLiteral("%1: not a study file: more than %2 bytes").arg(path).arg(MAX_FILE_BYTES);
        return load;
    }
    return parseStudy(bytes, path);
}

// The word for a setting, or an empty text when it is unset or the name is unknown. studyLines and
// studyJson take an empty word as a sign to leave the setting out.
QString settingWord(const Settings &s, const QString &name)
{
    for (const OnOff &o : ON_OFF)
        if (name == QLatin1String(o.name))
            return overview::settingWords(name).value(s.*o.sensor ? 1 : 0);
    for (const SensorSetting &setting : SENSOR_SETTINGS)
        if (name == QLatin1String(setting.name)) {
            const std::optional<int> i = s.*setting.value;
            return i ? overview::settingWords(name).value(*i) : QString();
        }
    return QString();
}

QByteArray studyJson(const Study &s)
{
    // Written by hand: a JSON object's keys in the order a reader expects,
    // which QJsonObject would sort.
    const auto string = [](const QString &text) {
        // A one-element array gives the string with JSON's escapes.
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        // Takes off the array's two brackets: ["P 1"] becomes "P 1", quotes included.
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    const auto word = [&](const QString &name) {
        const QString w = settingWord(s.settings, name);
        bool number = false;
        w.toInt(&number);
        // Words that are numbers are written bare, the others in quotes: 25, but "on". wordIndex
        // reads both forms back to the same index.
        return number ? w : string(w);
    };
    QStringList lines;
    lines << QStringLiteral("\"%1\": %2").arg(KEY_VERSION).arg(FORMAT_VERSION);
    lines << QStringLiteral("\"%1\": %2").arg(KEY_NAME, string(s.name));
    for (const QString &name : overview::settingNames())
        if (!settingWord(s.settings, name).isEmpty())
            lines << QStringLiteral("\"%1\": %2").arg(name, word(name));
    lines << QStringLiteral("\"%1\": %2").arg(KEY_DAYS).arg(s.days);
    // Volts, as parseStudy expects them: 3700 mV is written 3.70. QString::number uses a decimal
    // point whatever the system's language, as JSON requires.
    lines << QStringLiteral("\"%1\": %2").arg(KEY_MIN_BATTERY, QString::number(s.minBatteryMillivolts / 1000.0, 'f', 2));
    // No key for an empty list: parseStudy refuses "firmware": [] and takes a missing key as any
    // firmware.
    if (!s.firmware.isEmpty()) {
        QStringList versions;
        for (const QString &v : s.firmware)
            versions << string(v);
        lines << QStringLiteral("\"%1\": [%2]").arg(KEY_FIRMWARE, versions.join(QStringLiteral(", ")));
    }
    lines << QStringLiteral("\"%1\": %2").arg(KEY_CLOCK_TOLERANCE).arg(s.clockToleranceSeconds);
    return (QStringLiteral("{\n  ") + lines.join(QStringLiteral(",\n  ")) + QStringLiteral("\n}\n")).toUtf8();
}

// Writes the study as it stands, without running problem on it. `error` is set only on failure and
// must point to a string.
bool saveStudy(const Study &s, const QString &path, QString *error)
{
    // QSaveFile writes to a temporary file and puts it in place of the old one at commit, so a
    // failure on the way leaves an earlier study file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: the study file cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = studyJson(s);
    // commit runs only after every byte was taken; after a short write the file is dropped without
    // it.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1: the study file cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString settingsSummary(const Settings &s)
{
    QStringList parts;
    if (s.acc)
        parts << QStringLiteral("acc %1 Hz \u00b1%2 g")
                     .arg(settingWord(s, QStringLiteral("acc-rate")), settingWord(s, QStringLiteral("acc-range")));
    if (s.mag)
        parts << QStringLiteral("mag %1 Hz %2 resolution")
                     .arg(settingWord(s, QStringLiteral("mag-rate")), settingWord(s, QStringLiteral("mag-resolution")));
    if (s.light)
        parts << QStringLiteral("light");
    if (s.temp)
        parts << QStringLiteral("temp");
    return parts.join(QStringLiteral(", "));
}

QString studySummary(const Study &s)
{
    QString line = settingsSummary(s.settings)
                   + QStringLiteral("; %1 days; battery \u2265 %2").arg(s.days).arg(voltsText(s.minBatteryMillivolts));
    // Without a firmware list the line says nothing of firmware, where studyLines writes "any".
    if (!s.firmware.isEmpty())
        line += QStringLiteral("; firmware ") + s.firmware.join(QStringLiteral(", "));
    return line;
}

frames::UserParameters userParameters(const Settings &s)
{
    overview::ConfigSelection c;
    c.onOffAcc = s.acc ? 1 : 0;
    c.onOffMag = s.mag ? 1 : 0;
    c.onOffLight = s.light ? 1 : 0;
    c.onOffTemp = s.temp ? 1 : 0;
    // The selection has no unset state, so an unset value goes out as index 0, the first word of
    // its list. In a study that passed problem this happens only for a sensor that is off.
    c.accRate = s.accRate.value_or(0);
    c.accRange = s.accRange.value_or(0);
    c.magRate = s.magRate.value_or(0);
    c.magResolution = s.magResolution.value_or(0);
    return overview::userParametersFor(c);
}

} // namespace study
