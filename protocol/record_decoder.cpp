/*
 * Cuts a configuration payload into records and writes what each one says into a DeviceSnapshot.
 * chop_input does the framing and passes each whole record to process_chunk, which trims the value
 * and looks for a taker: the counters first, then the block counts, then the KEYS table. The
 * decoders hold no state of their own, so the snapshot is the only result, and a later record with
 * the same key overwrites an earlier one. Lengths are checked before a decoder runs, and a record
 * that is unknown or too short leaves the snapshot as it was.
 */
#include "record_decoder.h"

#include "frames.h"
#include "memory_map.h"

#include "utc_text.h"

namespace records {
namespace {

// Group, id, flag and length sit at offsets 0 to 3; the value starts at offset 4.
constexpr int RECORD_HEAD_BYTES = 4;
constexpr char FLAG_DECODED = 0x01;
constexpr double TEMPERATURE_SCALE_C = 175.72;
constexpr double TEMPERATURE_OFFSET_C = 46.8;
constexpr int MILLIVOLTS_PER_STEP = 20;
constexpr int COUNT_VALUE_BYTES = 4;

// The cast keeps bytes from 0x80 up positive where char is signed. There is no length check here,
// so the caller must know that v has more than i bytes.
quint8 at(const QByteArray &v, int i) { return quint8(v[i]); }

QString two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// The bytes are plain binary in the order year, month, day, with the century fixed: 17 03 09 (hex)
// gives "09.03.2023".
QString dateText(const QByteArray &v)
{
    return two(at(v, 2)) + '.' + two(at(v, 1)) + QStringLiteral(".20") + two(at(v, 0));
}

// Starts at byte 3 because the date fills bytes 0 to 2 of the same value; a record that carries
// both needs 6 bytes.
QString versionText(const QByteArray &v)
{
    return QStringLiteral("%1.%2.%3").arg(at(v, 3)).arg(at(v, 4)).arg(at(v, 5));
}

// toUpper applies to the digits alone, so 0xAB reads "0xAB" and the prefix keeps its small x.
QString modeText(quint8 b)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

// Must stay apart from magRateText: code 2 is 25 Hz here and 20 Hz there.
QString accRateText(quint8 b)
{
    switch (b) {
    case 0x01: return QStringLiteral("[1] 10 Hz");
    case 0x02: return QStringLiteral("[2] 25 Hz");
    case 0x03: return QStringLiteral("[3] 50 Hz");
    case 0xFF: return QStringLiteral("0xFF");
    default: return QStringLiteral("undefined");
    }
}

QString magRateText(quint8 b)
{
    switch (b) {
    case 0x01: return QStringLiteral("[1] 10 Hz");
    case 0x02: return QStringLiteral("[2] 20 Hz");
    case 0x03: return QStringLiteral("[3] 50 Hz");
    case 0xFF: return QStringLiteral("0xFF");
    default: return QStringLiteral("undefined");
    }
}

QString accRangeText(quint8 b)
{
    switch (b) {
    case 0x00: return QStringLiteral("[0] \u00B12 g");
    case 0x01: return QStringLiteral("[1] \u00B14 g");
    case 0x02: return QStringLiteral("[2] \u00B18 g");
    case 0x03: return QStringLiteral("[3] \u00B116 g");
    case 0xFF: return QStringLiteral("0xFF");
    default: return QStringLiteral("undefined");
    }
}

QString magResolutionText(quint8 b)
{
    switch (b) {
    case 0x55: return QStringLiteral("[0x55] Full");
    case 0xAA: return QStringLiteral("[0xAA] Half");
    case 0xFF: return QStringLiteral("0xFF");
    default: return QStringLiteral("undefined");
    }
}

// Unlike the parameter texts, 0xFF has no case of its own here and reads "undefined".
QString stateText(quint8 b)
{
    switch (b) {
    case 0x00: return QStringLiteral("[0] Standby");
    case 0x01: return QStringLiteral("[1] Active");
    default: return QStringLiteral("undefined");
    }
}

// Takes exactly n bytes and does not stop at a zero byte, so padding stays in the text. The caller
// must have checked that n bytes are there.
QString latin1Text(const QByteArray &v, int n) { return QString::fromLatin1(v.constData(), n); }

QString decimal(std::uint32_t n) { return QString::number(n); }

using Decoder = void (*)(const QByteArray &value, DeviceSnapshot &s);

// One row per record kind. valueBytes is the only length check before decode runs, so it must be
// at least one more than the highest index the decoder touches; bytes beyond it are ignored.
// decode is a plain function pointer, so the lambdas cannot capture anything.
struct Key {
    quint8 group;
    quint8 id;
    int valueBytes; // bytes the decoder reads; shorter values are skipped
    Decoder decode;
};

// Gives the snapshot field as a pointer to member, so one piece of code in process_chunk can fill
// them all. nullptr means the id is no counter and the search goes on.
Text DeviceSnapshot::*counterField(quint8 id)
{
    switch (id) {
    case 0x16: return &DeviceSnapshot::iwrc;
    case 0x18: return &DeviceSnapshot::porc;
    case 0x19: return &DeviceSnapshot::wwrc;
    case 0x1A: return &DeviceSnapshot::brrc;
    case 0x1C: return &DeviceSnapshot::srrc;
    case 0x1D: return &DeviceSnapshot::ewrc;
    case 0x1E: return &DeviceSnapshot::eprc;
    case 0x26: return &DeviceSnapshot::nmic;
    case 0x27: return &DeviceSnapshot::hfic;
    case 0x28: return &DeviceSnapshot::mfic;
    case 0x29: return &DeviceSnapshot::bfic;
    case 0x2A: return &DeviceSnapshot::ufic;
    case 0x2B: return &DeviceSnapshot::svcc;
    case 0x2C: return &DeviceSnapshot::psvic;
    default: return nullptr;
    }
}

// Searched from the top for an exact group and id. An id that counterField or decodeBlockCount
// claims in its group never gets this far, so a row for it here would have no effect.
const Key KEYS[] = {
    {0x01, 0x01, 4, [](const QByteArray &v, DeviceSnapshot &s) { s.qv_device_prodution_number = decimal(frames::u32le(v, 0)); }},
    {0x01, 0x02, 3, [](const QByteArray &v, DeviceSnapshot &s) { s.ef_production_date = dateText(v); }},
    {0x01, 0x03, 4, [](const QByteArray &v, DeviceSnapshot &s) {
         // The type is read from the last byte backwards: 02 01 01 06 passes both tests and ends
         // in "V1.2".
         s.qv_device_pcb_type = (at(v, 3) == 6 && at(v, 2) == 1)
                                    ? QStringLiteral("Tolmir Motion V%1.%2").arg(at(v, 1)).arg(at(v, 0))
                                    : QStringLiteral("undefined");
     }},
    {0x01, 0x04, 4, [](const QByteArray &v, DeviceSnapshot &s) { s.qv_device_tl_id = decimal(frames::u32le(v, 0)); }},
    {0x01, 0x05, 4, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_time_tl_time_utc = deviceTimeText(frames::u32le(v, 0));
         // Widened before the addition, since a late device time plus the epoch does not fit 32
         // bits.
         s.logger_time_unix = qint64(frames::u32le(v, 0)) + frames::DEVICE_EPOCH_UNIX_S;
     }},
    {0x01, 0x07, 6, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_bootloader_version = versionText(v);
         s.qv_bootloader_date = dateText(v);
     }},
    {0x01, 0x08, 6, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_firmware_version = versionText(v);
         s.qv_firmware_date = dateText(v);
         // One byte per part makes versions compare as numbers: 1.10.0 is 0x010A00 and ranks above
         // 1.9.5, 0x010905, which a comparison of the texts would get wrong.
         s.firmware_version_number = std::uint32_t(at(v, 3)) << 16 | std::uint32_t(at(v, 4)) << 8 | at(v, 5);
     }},
    {0x01, 0x09, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         // A byte of 165 gives 3300 mV here and "3.30 V" in the text below.
         s.main_voltage_mv = at(v, 0) * MILLIVOLTS_PER_STEP;
         const double volts = at(v, 0) * MILLIVOLTS_PER_STEP / 1000.0;
         s.qv_logger_state_main_voltage = QString::number(volts, 'f', 2) + QStringLiteral(" V");
     }},
    {0x01, 0x0A, 2, [](const QByteArray &v, DeviceSnapshot &s) {
         // The raw value counts as a fraction of 65536: 32768 is one half, so 87.86 - 46.8 gives
         // 41.06.
         const double celsius = TEMPERATURE_SCALE_C * frames::u16le(v, 0) / 65536.0 - TEMPERATURE_OFFSET_C;
         s.qv_logger_statetemperature = QString::number(celsius, 'f', 2) + QStringLiteral("\u00B0C");
     }},
    {0x01, 0x0B, 8, [](const QByteArray &v, DeviceSnapshot &s) { s.qv_firmware_desctiption = latin1Text(v, 8); }},
    {0x01, 0x0C, 8, [](const QByteArray &v, DeviceSnapshot &s) { s.qv_bootloader_firmware_desctiption = latin1Text(v, 8); }},
    {0x01, 0x13, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_logger_stateactive_standby = stateText(at(v, 0));
         s.logger_state = quint8(at(v, 0));
     }},
    {0x01, 0x14, 4, [](const QByteArray &v, DeviceSnapshot &s) { s.mem_sector_nr = frames::u32le(v, 0); }},
    {0x01, 0x30, 2, [](const QByteArray &v, DeviceSnapshot &s) { s.mem_sector_size = frames::u16le(v, 0); }},
    {0x0F, 0x01, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_factory_parameter_device_mode = modeText(at(v, 0));
         s.factory_parameter_bytes.deviceMode = at(v, 0);
     }},
    {0x0F, 0x02, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_factory_parameter_acc_sample_rate = accRateText(at(v, 0));
         // The raw byte is kept beside the text because different unknown codes all read
         // "undefined".
         s.factory_parameter_bytes.accSampleRate = at(v, 0);
     }},
    {0x0F, 0x03, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_factory_parameter_acc_range_select = accRangeText(at(v, 0));
         s.factory_parameter_bytes.accRange = at(v, 0);
     }},
    {0x0F, 0x04, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_factory_parameter_mag_sample_rate = magRateText(at(v, 0));
         s.factory_parameter_bytes.magSampleRate = at(v, 0);
     }},
    {0x0F, 0x0A, 4, [](const QByteArray &v, DeviceSnapshot &s) {
         const std::uint32_t t = frames::u32le(v, 0);
         // With all bits set the value is shown as it is; converted, it would look like a real
         // date in 2136.
         s.qv_factory_parameter_start_time = t == 0xFFFFFFFFu ? QStringLiteral("0xFFFFFFFF") : deviceTimeText(t);
     }},
    {0x0F, 0x0B, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_factory_parameter_mag_resolution = magResolutionText(at(v, 0));
         s.factory_parameter_bytes.magResolution = at(v, 0);
     }},
    {0x8F, 0x01, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_user_parameter_device_mode = modeText(at(v, 0));
         s.user_parameter_bytes.deviceMode = at(v, 0);
     }},
    {0x8F, 0x02, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_user_parameter_acc_sample_rate = accRateText(at(v, 0));
         s.user_parameter_bytes.accSampleRate = at(v, 0);
     }},
    {0x8F, 0x03, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_user_parameter_acc_range_select = accRangeText(at(v, 0));
         s.user_parameter_bytes.accRange = at(v, 0);
     }},
    {0x8F, 0x04, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_user_parameter_mag_sample_rate = magRateText(at(v, 0));
         s.user_parameter_bytes.magSampleRate = at(v, 0);
     }},
    {0x8F, 0x0B, 1, [](const QByteArray &v, DeviceSnapshot &s) {
         s.qv_user_parameter_mag_resolution = magResolutionText(at(v, 0));
         s.user_parameter_bytes.magResolution = at(v, 0);
     }},
};

// Where a sensor's block count goes, and the sectors its blocks fill. The
// record id and the sectors per block come from the memory map; the pressure
// count has no grid field and is kept apart (pressure_block_count).
struct CountFields {
    int sensorNumber;
    std::optional<std::uint32_t> DeviceSnapshot::*blockCount;
    Text DeviceSnapshot::*writtenSectors;
};

// Sensor 3 is absent because decodeBlockCount handles it before this table. A row needs a region
// in the memory map, which supplies its record id.
const CountFields COUNT_FIELDS[] = {
    {1, &DeviceSnapshot::acc_block_count, &DeviceSnapshot::sensor1},
    {2, &DeviceSnapshot::mag_block_count, &DeviceSnapshot::sensor2},
    {4, &DeviceSnapshot::light_block_count, &DeviceSnapshot::sensor4},
    {5, &DeviceSnapshot::temp_block_count, &DeviceSnapshot::sensor5},
};

// True when `id` is a block-count record of the factory group (decoded or not).
bool decodeBlockCount(quint8 id, const QByteArray &value, DeviceSnapshot &s)
{
    if (const SensorRegion *pressure = sensorRegion(3); pressure && pressure->count_record_id == id) {
        if (value.size() >= COUNT_VALUE_BYTES)
            s.pressure_block_count = frames::u32le(value, 0);
        // Claimed even when the value was too short to store, so process_chunk does not go on to
        // KEYS with it.
        return true;
    }
    for (const CountFields &c : COUNT_FIELDS) {
        const SensorRegion *region = sensorRegion(c.sensorNumber);
        if (region->count_record_id != id)
            continue;
        if (value.size() >= COUNT_VALUE_BYTES) {
            const std::uint32_t n = frames::u32le(value, 0);
            // A count of 0 is stored as a value, which differs from a record that never came and
            // left the optional untouched.
            s.*c.blockCount = n;
            // A count near the top of its 32 bits fills more sectors than 32 bits hold.
            s.*c.writtenSectors = QString::number(quint64(n) * quint64(region->sectors_per_block));
        }
        return true;
    }
    return false;
}

} // namespace

// 90061 seconds give "02.01.2000 01:01:01". A 32-bit input ends in 2136 at the latest, well inside
// the years dayAndTime can write.
QString deviceTimeText(std::uint32_t deviceSeconds)
{
    // ASCII digits whatever the locale, and safe on several link threads at once.
    return utc::dayAndTime(qint64(deviceSeconds) + frames::DEVICE_EPOCH_UNIX_S);
}

void process_chunk(const QByteArray &entry, DeviceSnapshot &s)
{
    // The size test must come first, as the flag is read at offset 2.
    if (entry.size() < RECORD_HEAD_BYTES || entry[2] != FLAG_DECODED)
        return;
    const quint8 group = quint8(entry[0]);
    const quint8 id = quint8(entry[1]);
    // Unsigned, so a length byte of 0xF0 means 240 and not -16.
    const int declared = quint8(entry[3]);
    // Only the bytes the record announces belong to its value, and only those that arrived.
    const QByteArray value = entry.mid(RECORD_HEAD_BYTES, declared);

    if (group == frames::GROUP_SYSTEM) {
        if (auto field = counterField(id)) {
            // Only the first byte counts; an empty value keeps the old text, but the record is
            // still used up.
            if (!value.isEmpty())
                s.*field = decimal(at(value, 0));
            return;
        }
    }
    if (group == frames::GROUP_FACTORY && decodeBlockCount(id, value, s))
        return;
    for (const Key &key : KEYS) {
        if (key.group == group && key.id == id) {
            if (value.size() >= key.valueBytes)
                key.decode(value, s);
            return;
        }
    }
}

// For 01 13 01 01 01 01 09 01 01 A5 the first length byte is 1, so 5 bytes go to process_chunk as
// the state "[1] Active"; the next 5 give "3.30 V".
void chop_input(const QByteArray &payload, DeviceSnapshot &s)
{
    int pos = 0;
    // A remainder of one or two bytes cannot be a record and is ignored.
    while (payload.size() - pos > 2) {
        const int remaining = payload.size() - pos;
        // Three bytes pass the loop's test but end just before the length byte read below.
        if (remaining < RECORD_HEAD_BYTES)
            return;
        // Between 4 and 259 thanks to the unsigned cast, so pos always moves forward and the loop
        // ends.
        const int length = RECORD_HEAD_BYTES + quint8(payload[pos + 3]);
        if (length > remaining)
            return; // cut short on the wire: nothing after it can be framed
        process_chunk(payload.mid(pos, length), s);
        // Moves on whether or not process_chunk knew the record, so an unknown key does not upset
        // the framing of those after it.
        pos += length;
    }
}

} // namespace records
