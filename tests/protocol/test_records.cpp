// Decoding of configuration records into display texts.
#include "common/locale_runs.h"
#include "common/mock_link.h"
#include "protocol/record_decoder.h"

#include <QtTest>
#include <map>

namespace {
// Maps the short field name of a table row to a pointer to member, so that one test body can check
// many snapshot fields. A row that names a new field needs its key here first.
Text DeviceSnapshot::*field(const QString &name)
{
    static const std::map<QString, Text DeviceSnapshot::*> fields = {
        {"id", &DeviceSnapshot::qv_device_tl_id},
        {"production number", &DeviceSnapshot::qv_device_prodution_number},
        {"pcb", &DeviceSnapshot::qv_device_pcb_type},
        {"production date", &DeviceSnapshot::ef_production_date},
        {"time", &DeviceSnapshot::qv_time_tl_time_utc},
        {"fw version", &DeviceSnapshot::qv_firmware_version},
        {"fw date", &DeviceSnapshot::qv_firmware_date},
        {"fw description", &DeviceSnapshot::qv_firmware_desctiption},
        {"bl version", &DeviceSnapshot::qv_bootloader_version},
        {"bl date", &DeviceSnapshot::qv_bootloader_date},
        {"bl description", &DeviceSnapshot::qv_bootloader_firmware_desctiption},
        {"state", &DeviceSnapshot::qv_logger_stateactive_standby},
        {"temperature", &DeviceSnapshot::qv_logger_statetemperature},
        {"voltage", &DeviceSnapshot::qv_logger_state_main_voltage},
        {"factory mode", &DeviceSnapshot::qv_factory_parameter_device_mode},
        {"factory acc rate", &DeviceSnapshot::qv_factory_parameter_acc_sample_rate},
        {"factory acc range", &DeviceSnapshot::qv_factory_parameter_acc_range_select},
        {"factory mag rate", &DeviceSnapshot::qv_factory_parameter_mag_sample_rate},
        {"factory mag resolution", &DeviceSnapshot::qv_factory_parameter_mag_resolution},
        {"start time", &DeviceSnapshot::qv_factory_parameter_start_time},
        {"user mode", &DeviceSnapshot::qv_user_parameter_device_mode},
        {"user acc rate", &DeviceSnapshot::qv_user_parameter_acc_sample_rate},
        {"user acc range", &DeviceSnapshot::qv_user_parameter_acc_range_select},
        {"user mag rate", &DeviceSnapshot::qv_user_parameter_mag_sample_rate},
        {"user mag resolution", &DeviceSnapshot::qv_user_parameter_mag_resolution},
        {"iwrc", &DeviceSnapshot::iwrc},
        {"psvic", &DeviceSnapshot::psvic},
        {"sensor1", &DeviceSnapshot::sensor1},
        {"sensor2", &DeviceSnapshot::sensor2},
        {"sensor3", &DeviceSnapshot::sensor3},
        {"sensor4", &DeviceSnapshot::sensor4},
        {"sensor5", &DeviceSnapshot::sensor5},
    };
    // at() throws std::out_of_range for a name without an entry, so a mistyped row fails loudly
    // instead of checking some other field.
    return fields.at(name);
}
} // namespace

// Feeds hand-written bytes to records::chop_input and compares the snapshot it fills. A record is
// group, id, flag and length, one byte each, then as many value bytes as the length says, low byte
// first in the numbers. Every case starts from a fresh DeviceSnapshot, so a field without a value
// means that no record set it.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before the other test functions and skips them if it fails, so a wrong
    // system locale is reported once and not as many odd text differences.
    void initTestCase() { QVERIFY2(systemLocaleMismatch().isEmpty(), qPrintable(systemLocaleMismatch())); }

    // One record in, one field's text out. An empty expectation means the
    // record must leave the field absent.
    void recordTable_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        // A literal passed as text becomes a QString that is not null, while QString() stays null.
        // recordTable relies on that difference to tell an expected text from an expected absence.
        auto row = [](const char *name, const char *bytes, const char *f, const QString &text) {
            QTest::newRow(name) << hex(bytes) << QString(f) << text;
        };
        // The value bytes 02 01 00 00 are 0x00000102 = 258. Read from the high byte down they
        // would give another number, so the row also fixes the byte order.
        row("logger id 258", "01 04 01 04 02 01 00 00", "id", "258");
        row("production number", "01 01 01 04 39 30 00 00", "production number", "12345");
        // Year since 2000, month, day: 15 03 07 is 21, 3, 7 and reads 07.03.2021.
        row("production date", "01 02 01 03 15 03 07", "production date", "07.03.2021");
        row("pcb V1.2", "01 03 01 04 02 01 01 06", "pcb", "Tolmir Motion V1.2");
        row("pcb unknown", "01 03 01 04 02 01 01 07", "pcb", "undefined");
        row("time at epoch", "01 05 01 04 00 00 00 00", "time", "01.01.2000 00:00:00");
        // Seconds since 01.01.2000: 0x27812280 is 662774400, which is 7671 days of 86400 s, or 21
        // years with six leap days.
        row("time 2021", "01 05 01 04 80 22 81 27", "time", "01.01.2021 00:00:00");
        row("time all ones", "01 05 01 04 FF FF FF FF", "time", "07.02.2136 06:28:15");
        // The same four FF bytes are a valid date in the clock record above, but in the start time
        // they stay a raw hex text.
        row("start time unset", "0F 0A 01 04 FF FF FF FF", "start time", "0xFFFFFFFF");
        row("start time 2021", "0F 0A 01 04 80 22 81 27", "start time", "01.01.2021 00:00:00");
        // One record fills two fields: the first three bytes are the date (21, 11, 28) and the
        // last three the version (1, 2, 10). The next row checks the other half of the same bytes.
        row("fw version", "01 08 01 06 15 0B 1C 01 02 0A", "fw version", "1.2.10");
        row("fw date", "01 08 01 06 15 0B 1C 01 02 0A", "fw date", "28.11.2021");
        row("bl version", "01 07 01 06 14 01 02 00 09 01", "bl version", "0.9.1");
        row("bl date", "01 07 01 06 14 01 02 00 09 01", "bl date", "02.01.2020");
        // The explicit length of 8 keeps the two trailing zero bytes in the expected text. Without
        // it fromLatin1 would stop at the first one, and the decoder does not trim them.
        row("fw description", "01 0B 01 08 4D 6F 74 69 6F 6E 00 00", "fw description",
            QString::fromLatin1("Motion\0\0", 8));
        row("bl description", "01 0C 01 08 42 4F 4F 54 20 E9 21 21", "bl description",
            QString::fromLatin1("BOOT \xE9!!"));
        // B4 is 180 counts, and 3.60 V / 180 makes 0.02 V per count.
        row("voltage 3.60", "01 09 01 01 B4", "voltage", "3.60 V");
        row("voltage 0", "01 09 01 01 00", "voltage", "0.00 V");
        // 90 65 is 0x6590 = 26000, low byte first. A raw value of zero, in the next row, shows the
        // offset of the scale, -46.80.
        row("temperature 22.91", "01 0A 01 02 90 65", "temperature", QString::fromUtf8("22.91\u00B0C"));
        row("temperature min", "01 0A 01 02 00 00", "temperature", QString::fromUtf8("-46.80\u00B0C"));
        row("state active", "01 13 01 01 01", "state", "[1] Active");
        row("state standby", "01 13 01 01 00", "state", "[0] Standby");
        row("state other", "01 13 01 01 02", "state", "undefined");
        row("counter iwrc", "01 16 01 01 07", "iwrc", "7");
        row("counter psvic", "01 2C 01 01 FF", "psvic", "255");
        // Group 0F fills the factory fields and group 8F the user fields; the record ids and the
        // value texts are the same for both.
        row("mode 1B", "0F 01 01 01 1B", "factory mode", "0x1B");
        row("mode 05", "8F 01 01 01 05", "user mode", "0x05");
        row("mode FF", "8F 01 01 01 FF", "user mode", "0xFF");
        row("acc rate 25", "0F 02 01 01 02", "factory acc rate", "[2] 25 Hz");
        // A code outside the list reads "undefined", but FF is kept as raw hex, as the next row
        // shows.
        row("acc rate 4", "8F 02 01 01 04", "user acc rate", "undefined");
        row("acc rate FF", "8F 02 01 01 FF", "user acc rate", "0xFF");
        row("acc range 0", "0F 03 01 01 00", "factory acc range", QString::fromUtf8("[0] \u00B12 g"));
        row("acc range 3", "8F 03 01 01 03", "user acc range", QString::fromUtf8("[3] \u00B116 g"));
        row("mag rate 20", "0F 04 01 01 02", "factory mag rate", "[2] 20 Hz");
        row("mag rate 0", "8F 04 01 01 00", "user mag rate", "undefined");
        row("mag res full", "0F 0B 01 01 55", "factory mag resolution", "[0x55] Full");
        row("mag res half", "8F 0B 01 01 AA", "user mag resolution", "[0xAA] Half");
        row("mag res 0", "8F 0B 01 01 00", "user mag resolution", "undefined");
        // Acceleration and magnetometer counts are multiplied by 32, light and temperature counts
        // by 2: 16 blocks give 512 here, and 3 temperature blocks give 6 below.
        row("acc blocks 16", "0F 05 01 04 10 00 00 00", "sensor1", "512");
        row("mag blocks 1", "0F 06 01 04 01 00 00 00", "sensor2", "32");
        row("light blocks 16", "0F 08 01 04 10 00 00 00", "sensor4", "32");
        row("temp blocks 3", "0F 09 01 04 03 00 00 00", "sensor5", "6");
        // 4294967295 * 32 = 137438953440 needs more than 32 bits, so the product must be formed in
        // a 64-bit type.
        row("acc blocks all ones, beyond 32 bits", "0F 05 01 04 FF FF FF FF", "sensor1", "137438953440");
        row("light blocks 2^31, beyond 32 bits", "0F 08 01 04 00 00 00 80", "sensor4", "4294967296");
        row("pressure skipped", "0F 07 01 04 10 00 00 00", "sensor3", QString());
        row("flag 0 skipped", "01 04 00 04 02 01 00 00", "id", QString());
        row("unknown key", "01 7F 01 04 02 01 00 00", "id", QString());
        // The record is complete, but its length of 2 does not fit a four-byte ID, so the field
        // stays absent. In the next row the length is right and the bytes are missing.
        row("value too short", "01 04 01 02 02 01", "id", QString());
        row("length lies", "01 04 01 04 02 01", "id", QString());
    }
    void recordTable()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        DeviceSnapshot s;
        records::chop_input(record, s);
        // The local variable that QFETCH declares hides the lookup function, hence the leading ::
        // on the call. The call binds tighter than .*, so its result selects the member of s.
        const Text &value = s.*::field(field);
        // isNull and not isEmpty: an empty but non-null expectation would still demand a value.
        if (expected.isNull()) {
            QVERIFY2(!value.has_value(), qPrintable(value.value_or(QString())));
        } else {
            QVERIFY(value.has_value());
            QCOMPARE(*value, expected);
        }
    }

    // The panel, the info file and scripts read these times: ASCII digits
    // under every locale.
    void timesInAsciiDigits_data() { addNonAsciiDigitLocaleRows(); }
    void timesInAsciiDigits()
    {
        QFETCH(QString, locale);
        // Named, so that it lives to the end of the function; an unnamed temporary would be
        // destroyed before the decoding starts.
        const DefaultLocale under(locale);
        DeviceSnapshot s;
        records::chop_input(hex("01 05 01 04 80 22 81 27  0F 0A 01 04 7F 47 6C 31"), s);
        QCOMPARE(s.qv_time_tl_time_utc.value_or(QString()), QStringLiteral("01.01.2021 00:00:00"));
        QCOMPARE(s.qv_factory_parameter_start_time.value_or(QString()), QStringLiteral("10.04.2026 23:42:55"));
    }

    // The raw numbers are kept beside the texts: 00 00 F0 00 is 0xF00000 sectors and 00 02 is 512
    // bytes. A count whose record did not arrive stays without a value and does not become 0.
    void memoryGeometryAndBlockCounts()
    {
        DeviceSnapshot s;
        records::chop_input(hex("01 14 01 04 00 00 F0 00  01 30 01 02 00 02  0F 05 01 04 10 00 00 00"), s);
        QCOMPARE(s.mem_sector_nr, std::optional<quint32>(0xF00000));
        QCOMPARE(s.mem_sector_size, std::optional<quint16>(512));
        QCOMPARE(s.acc_block_count, std::optional<quint32>(16));
        QVERIFY(!s.light_block_count);
    }

    void payloadFraming_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("state");
        const char *idRec = "01 04 01 04 02 01 00 00 ";
        const char *stateRec = "01 13 01 01 01 ";
        QTest::newRow("two records") << hex(QByteArray(idRec).append(stateRec)) << "258"
                                     << "[1] Active";
        QTest::newRow("trailing 1 byte") << hex(QByteArray(idRec).append(stateRec).append("AA")) << "258"
                                         << "[1] Active";
        QTest::newRow("trailing 2 bytes") << hex(QByteArray(idRec).append(stateRec).append("AA BB")) << "258"
                                          << "[1] Active";
        // Three bytes are less than the four of a record header, so even a tail that starts like a
        // real state record must leave the state alone.
        QTest::newRow("trailing 3 bytes") << hex(QByteArray(idRec).append(stateRec).append("01 13 01")) << "258"
                                          << "[1] Active";
        // The skipped record is still stepped over by its length, 4 + 1 bytes; otherwise the ID
        // record after it would be read from the wrong place.
        QTest::newRow("flag 0 then valid") << hex(QByteArray("01 13 00 01 00 ").append(idRec)) << "258" << QString();
        // The header promises five value bytes and one arrives. The record is dropped, while the
        // one decoded before it stays.
        QTest::newRow("last record cut") << hex(QByteArray(idRec).append("01 13 01 05 01")) << "258" << QString();
        QTest::newRow("later record wins") << hex(QByteArray(idRec).append("01 04 01 04 03 00 00 00")) << "3" << QString();
        QTest::newRow("empty") << QByteArray() << QString() << QString();
    }
    void payloadFraming()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, id);
        QFETCH(QString, state);
        DeviceSnapshot s;
        records::chop_input(payload, s);
        QCOMPARE(s.qv_device_tl_id.value_or(QString()), id);
        QCOMPARE(s.qv_logger_stateactive_standby.value_or(QString()), state);
        // The value itself comes with its text, for decisions.
        QCOMPARE(s.logger_state.has_value(), !state.isEmpty());
        if (s.logger_state)
            QCOMPARE(int(*s.logger_state), state == "[1] Active" ? 1 : 0);
    }

    void resetKeepsMemoryGeometry()
    {
        DeviceSnapshot s;
        records::chop_input(hex("01 14 01 04 10 00 00 00 01 04 01 04 02 01 00 00"), s);
        // The reset clears the decoded ID but keeps the sector count, here 10 00 00 00 = 16.
        s.resetForNewWindow();
        QVERIFY(!s.qv_device_tl_id);
        QCOMPARE(s.mem_sector_nr, std::optional<quint32>(16));
    }

    // Any byte soup must decode without reading past what arrived.
    void garbageNeverCrashes()
    {
        // A fixed seed gives the same bytes on every run, so a failing round can be repeated. The
        // first round has 12345 % 64 = 57 bytes.
        quint32 seed = 12345;
        for (int round = 0; round < 2000; ++round) {
            QByteArray junk;
            const int n = int(seed % 64);
            for (int i = 0; i < n; ++i) {
                seed = seed * 1664525u + 1013904223u;
                // The high byte is taken because the low bits of such a generator repeat after a
                // short period. The unsigned multiplication above wraps by definition.
                junk.append(char(seed >> 24));
            }
            DeviceSnapshot s;
            // There is no result to compare: the round passes when the call returns.
            records::chop_input(junk, s);
        }
    }
};

QTEST_APPLESS_MAIN(TestRecords)
#include "test_records.moc"
