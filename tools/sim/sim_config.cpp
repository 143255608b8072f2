// Loading a simulated logger's identity and state from a JSON object.
#include "sim_logger.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace sim {
namespace {

// The order is a contract with counterIds() in sim_logger.cpp: entry i here names the counter
// stored in counters[i], which record() reports under counterIds()[i]. So "iwrc" at index 0 is
// sent as record 0x16, and reordering one list without the other would attach values to the wrong
// ids.
const char *const COUNTER_NAMES[14] = {"iwrc", "porc", "wwrc", "brrc", "srrc", "ewrc", "eprc",
                                       "nmic", "hfic", "mfic", "bfic", "ufic", "svcc", "psvic"};

// Converts JSON values into config fields and remembers whether anything went wrong. Its methods
// do not stop the caller on an error: applyJson runs through every key and asks failed() once at
// the end, so a field may be half written when a check fails. That is harmless only because the
// fields belong to a working copy.
class Reader {
public:
    explicit Reader(QString *error) : m_error(error) {}

    bool failed() const { return m_failed; }

    void fail(const QString &what)
    {
        // Only the first problem is reported, and later ones leave its text in place. The flag is
        // set even when the caller passed no error string, so failure never depends on m_error
        // being present.
        if (!m_failed && m_error)
            *m_error = what;
        m_failed = true;
    }

    // Accepts a JSON number or a string in decimal or 0x-hexadecimal.
    bool number(const QJsonValue &v, const QString &key, quint64 max, quint64 *out)
    {
        bool ok = false;
        quint64 value = 0;
        if (v.isDouble()) {
            const double d = v.toDouble();
            // The range is tested in floating point and floor() rejects fractions, so 12.0 is
            // accepted while 12.5 and -1 are not.
            ok = d >= 0 && d <= double(max) && std::floor(d) == d;
            value = quint64(d);
        } else if (v.isString()) {
            // Base 0 lets the prefix choose the radix, so "0x10" gives 16 and "10" gives 10. Text
            // that does not parse completely leaves ok false.
            value = v.toString().trimmed().toULongLong(&ok, 0);
        }
        // The string branch has not been compared with max yet, so the limit is applied here for
        // both forms. *out stays untouched on failure.
        if (!ok || value > max) {
            fail(QStringLiteral("%1: expected a whole number from 0 to %2").arg(key).arg(max));
            return false;
        }
        *out = value;
        return true;
    }

    // The default limit is the largest value of the field's own type. For an 8-bit field ~T(0) is
    // promoted to int and becomes -1, and the inner cast back to T turns it into 255. The
    // narrowing assignment below therefore cannot lose bits as long as a caller passes no larger
    // max.
    template <typename T>
    void set(const QJsonObject &o, const char *key, T &field, quint64 max = quint64(T(~T(0))))
    {
        // A missing key is undefined and keeps the field's present value. An explicit null is not
        // undefined, so it goes on to number() and is refused as neither a number nor a string.
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return;
        quint64 x = 0;
        if (number(v, QLatin1String(key), max, &x))
            field = T(x);
    }

    // "2021-03-07" or [21, 3, 7] (year within the century, month, day).
    void date(const QJsonValue &v, const QString &key, std::array<std::uint8_t, 3> &out)
    {
        if (v.isString()) {
            // The century is fixed at 20 and only the last two digits are stored: "2021-03-07"
            // becomes 21, 3, 7, the same three bytes the array form gives.
            const auto m = QRegularExpression(QStringLiteral("^20(\\d\\d)-(\\d\\d)-(\\d\\d)$")).match(v.toString());
            if (m.hasMatch()) {
                for (int i = 0; i < 3; ++i)
                    out[std::size_t(i)] = std::uint8_t(m.captured(i + 1).toInt());
                return;
            }
        } else if (v.isArray() && v.toArray().size() == 3) {
            // bytes() reports its own errors, naming the element limit, so this branch returns
            // before the general message below.
            bytes(v, key, out.data(), 3);
            return;
        }
        fail(QStringLiteral("%1: expected \"20YY-MM-DD\" or [YY, MM, DD]").arg(key));
    }

    // Requires exactly count elements, and out must have room for that many. Each element goes
    // through number() with a limit of 255, so "0x1F" is as good as 31. A bad element is skipped
    // and marks the whole load as failed.
    void bytes(const QJsonValue &v, const QString &key, std::uint8_t *out, int count)
    {
        const QJsonArray a = v.toArray();
        if (!v.isArray() || a.size() != count) {
            fail(QStringLiteral("%1: expected an array of %2 bytes").arg(key).arg(count));
            return;
        }
        for (int i = 0; i < count; ++i) {
            quint64 x = 0;
            if (number(a[i], key, 0xFF, &x))
                out[i] = std::uint8_t(x);
        }
    }

    // Every member of the object is optional, and one that is left out keeps the value already in
    // out. Nested names are reported with their parent, such as "firmware.version".
    void version(const QJsonValue &v, const QString &key, VersionInfo &out)
    {
        if (!v.isObject()) {
            fail(QStringLiteral("%1: expected an object").arg(key));
            return;
        }
        const QJsonObject o = v.toObject();
        checkKeys(o, key, {"version", "date", "description"});
        if (o.contains(QLatin1String("version"))) {
            const QStringList parts = o.value(QLatin1String("version")).toString().split(QLatin1Char('.'));
            bool ok = parts.size() == 3;
            // ok is both the loop condition and the result, so the first bad part ends the loop.
            // "1.4.300" stores 1 and 4, then fails on 300 because each part has to fit in one
            // byte.
            for (int i = 0; ok && i < 3; ++i) {
                const uint x = parts[i].toUInt(&ok);
                ok = ok && x <= 0xFF;
                out.version[std::size_t(i)] = std::uint8_t(x);
            }
            if (!ok)
                fail(QStringLiteral("%1.version: expected \"major.minor.patch\"").arg(key));
        }
        if (o.contains(QLatin1String("date")))
            date(o.value(QLatin1String("date")), key + QStringLiteral(".date"), out.date);
        if (o.contains(QLatin1String("description")))
            out.description = o.value(QLatin1String("description")).toString().toLatin1().left(8);
    }

    // Turns a misspelt key into an error, where set() alone would treat it as absent and silently
    // keep the old value. It looks at one level only, so each nested object needs its own call
    // with its own list, and a new key must be added to that list as well as read.
    void checkKeys(const QJsonObject &o, const QString &where, std::initializer_list<const char *> known)
    {
        for (auto it = o.begin(); it != o.end(); ++it) {
            bool found = false;
            for (const char *k : known)
                found = found || it.key() == QLatin1String(k);
            if (!found)
                fail(QStringLiteral("unknown key \"%1\" in %2").arg(it.key(), where));
        }
    }

private:
    // Borrowed from the caller and possibly null; fail() is the one place that writes through it.
    QString *m_error;
    bool m_failed = false;
};

} // namespace

// An unreadable file is reported with its path and the system's reason. Once the file is open, the
// outcome and the error text are those of applyJson.
bool SimConfig::loadJson(const QString &path, SimConfig &config, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return applyJson(file.readAll(), config, error);
}

// Applies the given keys on top of the present config, so several partial objects can be layered
// one after another. The result is all or nothing: config is assigned only when no check has
// failed.
bool SimConfig::applyJson(const QByteArray &json, SimConfig &config, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) {
        // Valid JSON whose top level is an array parses without an error, so that case needs a
        // message of its own.
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("expected a JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    SimConfig c = config;
    Reader r(error);
    r.checkKeys(o, QStringLiteral("the configuration"),
                {"logger_id", "production_number", "production_date", "pcb_type", "device_time", "unix_time",
                 "freeze_time", "firmware", "bootloader", "device_state", "main_voltage", "temperature_raw",
                 "memory_sectors", "sector_bytes", "counters", "factory", "user", "blocks", "extra_payload_hex"});

    r.set(o, "logger_id", c.loggerId);
    r.set(o, "production_number", c.productionNumber);
    if (o.contains(QLatin1String("production_date")))
        r.date(o.value(QLatin1String("production_date")), QStringLiteral("production_date"), c.productionDate);
    if (o.contains(QLatin1String("pcb_type")))
        r.bytes(o.value(QLatin1String("pcb_type")), QStringLiteral("pcb_type"), c.pcbType.data(), 4);
    r.set(o, "device_time", c.deviceTime);
    if (o.contains(QLatin1String("unix_time"))) {
        quint64 unixSeconds = 0;
        // The upper limit is the device epoch plus the largest 32-bit count, so the difference
        // below always fits deviceTime. A time 60 seconds after the epoch gives 60. This runs
        // after "device_time", so unix_time wins when both are present.
        if (r.number(o.value(QLatin1String("unix_time")), QStringLiteral("unix_time"),
                     quint64(DEVICE_EPOCH_UNIX_S) + 0xFFFFFFFFull, &unixSeconds)) {
            if (unixSeconds < quint64(DEVICE_EPOCH_UNIX_S))
                r.fail(QStringLiteral("unix_time: before 2000-01-01"));
            else
                c.deviceTime = std::uint32_t(unixSeconds - quint64(DEVICE_EPOCH_UNIX_S));
        }
    }
    if (o.contains(QLatin1String("freeze_time")))
        c.freezeTime = o.value(QLatin1String("freeze_time")).toBool();
    if (o.contains(QLatin1String("firmware")))
        r.version(o.value(QLatin1String("firmware")), QStringLiteral("firmware"), c.firmware);
    if (o.contains(QLatin1String("bootloader")))
        r.version(o.value(QLatin1String("bootloader")), QStringLiteral("bootloader"), c.bootloader);
    r.set(o, "device_state", c.deviceState);
    r.set(o, "main_voltage", c.mainVoltage);
    r.set(o, "temperature_raw", c.temperatureRaw);
    r.set(o, "memory_sectors", c.memorySectors);
    r.set(o, "sector_bytes", c.sectorBytes);

    if (o.contains(QLatin1String("counters"))) {
        const QJsonValue v = o.value(QLatin1String("counters"));
        // An array must give all 14 values in COUNTER_NAMES order, while an object may name just
        // the counters to change.
        if (v.isArray()) {
            r.bytes(v, QStringLiteral("counters"), c.counters.data(), 14);
        } else if (v.isObject()) {
            const QJsonObject co = v.toObject();
            r.checkKeys(co, QStringLiteral("counters"),
                        {COUNTER_NAMES[0], COUNTER_NAMES[1], COUNTER_NAMES[2], COUNTER_NAMES[3], COUNTER_NAMES[4],
                         COUNTER_NAMES[5], COUNTER_NAMES[6], COUNTER_NAMES[7], COUNTER_NAMES[8], COUNTER_NAMES[9],
                         COUNTER_NAMES[10], COUNTER_NAMES[11], COUNTER_NAMES[12], COUNTER_NAMES[13]});
            for (int i = 0; i < 14; ++i)
                r.set(co, COUNTER_NAMES[i], c.counters[std::size_t(i)]);
        } else {
            r.fail(QStringLiteral("counters: expected an array of 14 bytes or an object"));
        }
    }

    if (o.contains(QLatin1String("factory"))) {
        const QJsonObject f = o.value(QLatin1String("factory")).toObject();
        r.checkKeys(f, QStringLiteral("factory"),
                    {"device_mode", "acc_rate", "acc_range", "mag_rate", "mag_resolution", "start_time"});
        r.set(f, "device_mode", c.factoryDeviceMode);
        r.set(f, "acc_rate", c.factoryAccRate);
        r.set(f, "acc_range", c.factoryAccRange);
        r.set(f, "mag_rate", c.factoryMagRate);
        r.set(f, "mag_resolution", c.factoryMagResolution);
        r.set(f, "start_time", c.factoryStartTime);
    }
    if (o.contains(QLatin1String("user"))) {
        const QJsonObject u = o.value(QLatin1String("user")).toObject();
        r.checkKeys(u, QStringLiteral("user"), {"device_mode", "acc_rate", "acc_range", "mag_rate", "mag_resolution"});
        r.set(u, "device_mode", c.userDeviceMode);
        r.set(u, "acc_rate", c.userAccRate);
        r.set(u, "acc_range", c.userAccRange);
        r.set(u, "mag_rate", c.userMagRate);
        r.set(u, "mag_resolution", c.userMagResolution);
    }
    if (o.contains(QLatin1String("blocks"))) {
        const QJsonObject b = o.value(QLatin1String("blocks")).toObject();
        r.checkKeys(b, QStringLiteral("blocks"), {"acc", "mag", "pressure", "light", "temp"});
        // Key names come from the region table, while the list of known keys above is written out
        // by hand, so a renamed or added region needs a change in both.
        for (const auto &region : sensorRegions())
            r.set(b, region.name, c.blockCounts[region.sensor]);
    }
    if (o.contains(QLatin1String("extra_payload_hex"))) {
        QByteArray hex = o.value(QLatin1String("extra_payload_hex")).toString().toLatin1();
        hex.replace(' ', "");
        // The digits are checked first because fromHex() skips characters it does not know, which
        // would turn a typing error into a different payload. Spaces are already gone, so "01 A5"
        // passes as "01A5", while an odd number of digits fails.
        if (!QRegularExpression(QStringLiteral("^([0-9A-Fa-f]{2})*$")).match(QString::fromLatin1(hex)).hasMatch())
            r.fail(QStringLiteral("extra_payload_hex: expected pairs of hexadecimal digits"));
        else
            c.extraPayload = QByteArray::fromHex(hex);
    }

    if (r.failed())
        return false;
    config = c;
    return true;
}

// Reads a list such as "acc=0x10,mag=3", which sets acc to 16 and mag to 3 and leaves the other
// sensors alone. Empty items are skipped, so a trailing comma is accepted, and a repeated name
// takes its last value. As in applyJson, config changes only if every item is good.
bool parseBlockCounts(const QString &text, SimConfig &config, QString *error)
{
    SimConfig c = config;
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList kv = item.split(QLatin1Char('='));
        bool ok = kv.size() == 2;
        const SensorRegion *region = nullptr;
        // Keeping a pointer past the loop is fine because sensorRegions() returns a static array.
        // An unknown name leaves it null, which the check below rejects.
        for (const auto &r : sensorRegions())
            if (ok && kv[0].trimmed() == QLatin1String(r.name))
                region = &r;
        quint64 count = 0;
        if (ok)
            count = kv[1].trimmed().toULongLong(&ok, 0);
        if (!ok || !region || count > 0xFFFFFFFFull) {
            if (error)
                *error = QStringLiteral("bad block count \"%1\" (expected acc|mag|pressure|light|temp=N)").arg(item);
            return false;
        }
        c.blockCounts[region->sensor] = std::uint32_t(count);
    }
    config = c;
    return true;
}

} // namespace sim
