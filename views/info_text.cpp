/*
 * Turns a device snapshot into a plain text report and saves it as a file. exportInfoFile() drives
 * the work: it builds the file name from the logger ID and the readout time, checks the folder,
 * has infoText() compose the report and passes that to writeInfoFile(). A value missing from the
 * snapshot leaves its place in the report empty instead of stopping the export. The same readout
 * time goes into the report's head and into the file name.
 */
#include "info_text.h"

#include "overview_logic.h"
#include "protocol/memory_map.h"
#include "protocol/platform_texts.h"
#include "protocol/utc_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QTextStream>

namespace info {

namespace {

// 1024 * 1024; the report labels the result MB.
constexpr quint64 kBytesPerMebibyte = 1048576;

// Keeps a report line in place when its value was not read: the label is printed and nothing
// follows it.
QString textOrEmpty(const Text &t)
{
    return t.value_or(QString());
}

// Multiplies the sector count by the sector size. 8192 sectors of 4096 bytes are 33554432 bytes,
// which gives "32". If either number is missing the result is empty and the report shows only the
// unit.
QString memorySizeMebibytes(const DeviceSnapshot &s)
{
    if (!s.mem_sector_nr || !s.mem_sector_size)
        return QString();
    // Both factors are widened to 64 bits before multiplying, so a memory of 4 GiB or more does
    // not overflow a 32-bit product.
    const quint64 bytes = quint64(*s.mem_sector_nr) * quint64(*s.mem_sector_size);
    // Integer division drops the fraction, so anything below one mebibyte is shown as 0.
    return QString::number(bytes / kBytesPerMebibyte);
}

// The mode byte holds one bit per sensor, and the sensor's region supplies the mask for its bit.
// The sensor number has to be one that sensorRegion() knows; infoText() passes 1, 2, 4 and 5.
QString sensorModeText(const std::optional<int> &mode, int witch_sensor)
{
    // 0xFF has to be caught before the mask test, because with all bits set every sensor would
    // otherwise be reported as ON.
    if (!mode || *mode == 0xFF)
        return QStringLiteral("undefined    (0:OFF, 1:ON)");
    return (*mode & sensorRegion(witch_sensor)->mask) ? QStringLiteral("[1] ON    (0:OFF, 1:ON)")
                                                      : QStringLiteral("[0] OFF    (0:OFF, 1:ON)");
}

} // namespace

// Lays the report out line by line with fixed labels. The number of tabs after a label is chosen
// so that the values line up at column 40 with tabs 8 wide: "  Device State:" has 15 characters
// and takes four tabs, while the 37 characters of the independent watchdog label take one. A
// changed label may need another number of tabs.
QString infoText(const DeviceSnapshot &s, const QDateTime &readoutUtc)
{
    using overview::effectiveParameter;
    // The mode is used twice: as text on the Motion Mode line, and as a byte for the ON/OFF line
    // of each sensor.
    const Text mode =
        effectiveParameter(s.qv_user_parameter_device_mode, s.qv_factory_parameter_device_mode);
    const std::optional<int> modeByte = overview::modeByte(mode);
    const auto v = textOrEmpty;

    QString out;
    out += QStringLiteral("Information File of TOLMIR Motion No.") + v(s.qv_device_tl_id) + QStringLiteral("\n");
    // An invalid readout time leaves the date empty but keeps the label and the UTC suffix.
    out += QStringLiteral("Date of Readout:") + (readoutUtc.isValid() ? utc::dayAndTime(readoutUtc.toSecsSinceEpoch()) : QString())
           + QStringLiteral(" UTC\n");
    out += QStringLiteral("Tool Version: XXXXXXXX\n");
    out += QString(40, QLatin1Char('-'));
    out += QStringLiteral("\n\n");
    out += QStringLiteral("SYSTEM:\n");
    out += QStringLiteral("  Device State:\t\t\t\t") + v(s.qv_logger_stateactive_standby) + QStringLiteral("\n");
    out += QStringLiteral("  Device:\n");
    out += QStringLiteral("    Serial Number:\t\t\t") + v(s.qv_device_tl_id) + QStringLiteral("\n");
    out += QStringLiteral("    Production Number:\t\t\t") + v(s.qv_device_prodution_number) + QStringLiteral("\n");
    out += QStringLiteral("    Production Date:\t\t\t") + v(s.ef_production_date) + QStringLiteral("\n");
    out += QStringLiteral("    PCB Type:\t\t\t\t") + v(s.qv_device_pcb_type) + QStringLiteral("\n");
    out += QStringLiteral("  Time:\n");
    out += QStringLiteral("    Device Time (UTC):\t\t\t") + v(s.qv_time_tl_time_utc) + QStringLiteral("\n");
    out += QStringLiteral("  Firmware:\n");
    out += QStringLiteral("    Bootloader Version:\t\t\t") + v(s.qv_bootloader_version) + QStringLiteral("\n");
    out += QStringLiteral("    Bootloader Description:\t\t") + v(s.qv_bootloader_firmware_desctiption)
           + QStringLiteral("\n");
    out += QStringLiteral("    Bootloader Date:\t\t\t") + v(s.qv_bootloader_date) + QStringLiteral("\n");
    out += QStringLiteral("    Firmware Version:\t\t\t") + v(s.qv_firmware_version) + QStringLiteral("\n");
    out += QStringLiteral("    Firmware Description:\t\t") + v(s.qv_firmware_desctiption) + QStringLiteral("\n");
    out += QStringLiteral("    Firmware Date:\t\t\t") + v(s.qv_firmware_date) + QStringLiteral("\n");
    out += QStringLiteral("  Internal Sensors:\n");
    out += QStringLiteral("    Main Voltage:\t\t\t") + v(s.qv_logger_state_main_voltage) + QStringLiteral("\n");
    out += QStringLiteral("    Temperature::\t\t\t") + v(s.qv_logger_statetemperature) + QStringLiteral("\n");
    out += QStringLiteral("  Memory:\n");
    // The unit is appended here, not in the helper, so it appears even when the size is unknown.
    out += QStringLiteral("    Data Memory Size:\t\t\t") + memorySizeMebibytes(s) + QStringLiteral(" MB\n");
    out += QStringLiteral("  Reset Counter:\n");
    out += QStringLiteral("    Independent Watchdog Reset Count:\t") + v(s.iwrc) + QStringLiteral("\n");
    out += QStringLiteral("    Power On Reset Count:\t\t") + v(s.porc) + QStringLiteral("\n");
    out += QStringLiteral("    Window Watchdog Reset Count:\t") + v(s.wwrc) + QStringLiteral("\n");
    out += QStringLiteral("    Brownout Regulated Reset Count:\t") + v(s.brrc) + QStringLiteral("\n");
    out += QStringLiteral("    System Request Reset Count:\t\t") + v(s.srrc) + QStringLiteral("\n");
    out += QStringLiteral("    EM4 Wakeup Reset Count:\t\t") + v(s.ewrc) + QStringLiteral("\n");
    out += QStringLiteral("    EM4 Pin Reset Count:\t\t") + v(s.eprc) + QStringLiteral("\n");
    out += QStringLiteral("  IRQ Counter:\n");
    out += QStringLiteral("    NMI Count:\t\t\t\t") + v(s.nmic) + QStringLiteral("\n");
    out += QStringLiteral("    Hard Fault IRQ Count:\t\t") + v(s.hfic) + QStringLiteral("\n");
    out += QStringLiteral("    Memory Fault IRQ Count:\t\t") + v(s.mfic) + QStringLiteral("\n");
    out += QStringLiteral("    Bus Fault IRQ Count:\t\t") + v(s.bfic) + QStringLiteral("\n");
    out += QStringLiteral("    Usage Fault IRQ Count:\t\t") + v(s.ufic) + QStringLiteral("\n");
    out += QStringLiteral("    SVC Count:\t\t\t\t") + v(s.svcc) + QStringLiteral("\n");
    out += QStringLiteral("    PendSV IRQ counter:\t\t\t") + v(s.psvic) + QStringLiteral("\n");
    out += QStringLiteral("\n");
    out += QStringLiteral("SENSORS:\n");
    out += QStringLiteral("  Motion Mode:\t\t\t\t") + v(mode) + QStringLiteral("\n");
    out += QStringLiteral("  Accelerometer:\n");
    out += QStringLiteral("    Accelerometer Mode:\t\t\t") + sensorModeText(modeByte, 1) + QStringLiteral("\n");
    // The parameter's text is printed as it is, with a legend after it that explains the codes: a
    // value of 2 is to be read as plus or minus 8 g.
    out += QStringLiteral("    Acc. Sensor Range:\t\t\t")
           + v(effectiveParameter(s.qv_user_parameter_acc_range_select, s.qv_factory_parameter_acc_range_select))
           + QStringLiteral("  (0:\u00b12 g, 1:\u00b14 g, 2:\u00b18 g, 3:\u00b116 g)") + QStringLiteral("\n");
    out += QStringLiteral("    Acc. Recording Sample Rate:\t\t")
           + v(effectiveParameter(s.qv_user_parameter_acc_sample_rate, s.qv_factory_parameter_acc_sample_rate))
           + QStringLiteral(" (1:10 Hz, 2:25 Hz, 3:50 Hz)") + QStringLiteral("\n");
    out += QStringLiteral("    Written Acc. Data Block Nr.\t\t") + v(s.sensor1) + QStringLiteral("\n");
    out += QStringLiteral("  Magnetometer:\n");
    out += QStringLiteral("    Magnetometer Mode:\t\t\t") + sensorModeText(modeByte, 2) + QStringLiteral("\n");
    out += QStringLiteral("    Mag. Resolution::\t\t\t")
           + v(effectiveParameter(s.qv_user_parameter_mag_resolution, s.qv_factory_parameter_mag_resolution))
           + QStringLiteral("    (0xAA:Half Resolution (8 bit), 0x55:Full Resolution (16 bit))")
           + QStringLiteral("\n");
    // The legend differs from the accelerometer's: code 2 stands for 20 Hz here and for 25 Hz
    // there.
    out += QStringLiteral("    Mag. Recording Sample Rate:\t\t")
           + v(effectiveParameter(s.qv_user_parameter_mag_sample_rate, s.qv_factory_parameter_mag_sample_rate))
           + QStringLiteral(" (1:10 Hz, 2:20 Hz, 3:50 Hz)") + QStringLiteral("\n");
    out += QStringLiteral("    Written Mag. Data Block Nr.\t\t") + v(s.sensor2) + QStringLiteral("\n");
    out += QStringLiteral("  Light Sensor:\n");
    out += QStringLiteral("    Light Sensor Mode:\t\t\t") + sensorModeText(modeByte, 4) + QStringLiteral("\n");
    out += QStringLiteral("    Written Light Data Block Nr.\t") + v(s.sensor4) + QStringLiteral("\n");
    out += QStringLiteral("  Temperature Sensor:\n");
    out += QStringLiteral("    Temperature Sensor  Mode:\t\t") + sensorModeText(modeByte, 5) + QStringLiteral("\n");
    out += QStringLiteral("    Written Temp. Data Block Nr.\t") + v(s.sensor5) + QStringLiteral("\n");
    return out;
}

// An empty result tells the caller that no time stamp could be made. An empty logger ID is
// accepted and simply leaves nothing between "Info_Motion" and the underscore.
QString infoFileName(const QString &loggerId, const QDateTime &moment)
{
    const QString stamp = utc::stamp(moment);
    if (stamp.isEmpty())
        return QString();
    return QStringLiteral("Info_Motion") + loggerId + QStringLiteral("_") + stamp + QStringLiteral(".txt");
}

// Returns true only once the text has been written, flushed and the file closed without an error.
// An existing file at the path is replaced.
bool writeInfoFile(const QString &path, const QString &text, QString *error)
{
    // Fills in the message if the caller wants one, and returns false so that each failing step
    // can leave in one statement. Passing the three texts to a single arg() call substitutes them
    // in one pass, so a "%3" inside a path is not taken for a placeholder.
    const auto fail = [&](const QString &what, const QString &reason) {
        if (error)
            *error = QStringLiteral("Could not %1 %2: %3").arg(what, path, reason);
        return false;
    };

    QFile file(path);
    // Text mode turns "\n" into the platform's line end (CR LF on Windows).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return fail(QStringLiteral("create"), file.errorString());

    QTextStream stream(&file);
    // Has to be set before the text is streamed, since it decides how characters such as the
    // plus-minus sign are encoded.
    stream.setCodec(platform::textFileCodec());
    stream << text;
    // Moves the stream's buffer into the file; before that, the status checked next could still
    // miss a failed write.
    stream.flush();
    if (stream.status() != QTextStream::Ok)
        return fail(QStringLiteral("write"), file.errorString());
    // The file has a buffer of its own, so a full disk may only show when this one is written out.
    if (!file.flush())
        return fail(QStringLiteral("write"), file.errorString());
    file.close();
    // Catches an error that appears only on closing, so it is not reported as success.
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("write"), file.errorString());
    return true;
}

QString documentsFolder()
{
    // Paths a person reads are in the platform's own separators (backslashes
    // on Windows).
    return QDir::toNativeSeparators(platform::documentsFolder());
}

// Tells a missing folder apart from a failed write, so the caller can react differently. The
// folder is not created here.
ExportResult exportInfoFile(const DeviceSnapshot &s, const QString &folder, const QDateTime &readoutUtc,
                            QString *path, QString *error)
{
    const QString name = infoFileName(textOrEmpty(s.qv_device_tl_id), readoutUtc);
    const QString file = QDir::toNativeSeparators(QDir(folder).filePath(name));
    // Set before any check, so the caller has the intended path for its message even if the export
    // fails.
    if (path)
        *path = file;
    if (name.isEmpty()) {
        if (error)
            *error = QStringLiteral("No time stamp for the info file's name");
        return ExportResult::WriteFailed;
    }
    // Returns without touching the error text; the result value alone carries the reason.
    if (!QFileInfo(folder).isDir())
        return ExportResult::NoFolder;
    if (!writeInfoFile(file, infoText(s, readoutUtc), error))
        return ExportResult::WriteFailed;
    return ExportResult::Written;
}

} // namespace info
