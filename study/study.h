#pragma once
// A study: how loggers go out for one deployment. Its name, the user
// parameters every logger gets, the planned days of recording, the lowest
// battery voltage a logger may go out with, the firmware versions allowed and
// how far a logger's clock may be from the PC's once it is set. Read from and
// written to a study file (JSON, see docs/study-file.md); every value from a
// file is checked here before anything uses it.

#include "protocol/frames.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace study {

// The format this program reads and writes; a file of another version is
// refused rather than half understood.
inline constexpr int FORMAT_VERSION = 1;
// A clock read back right after it was set runs at most this far from the
// PC's (whole seconds on the wire, the read a moment later).
inline constexpr int DEFAULT_CLOCK_TOLERANCE_S = 2;

// Limits a file is held to, also told in the errors.
inline constexpr int MAX_NAME_LENGTH = 64;
inline constexpr int MAX_DAYS = 3650;
inline constexpr int MAX_CLOCK_TOLERANCE_S = 3600;
inline constexpr qint64 MAX_FILE_BYTES = 64 * 1024;

// The user parameters. Each index is the position of the value's word in
// overview::settingWords (the window's combo box index); a rate, range or
// resolution is unset only for a sensor that is off.
struct Settings {
    bool acc = false;
    bool mag = false;
    bool light = false;
    bool temp = false;
    std::optional<int> accRate, accRange, magRate, magResolution;
    bool operator==(const Settings &o) const
    {
        return acc == o.acc && mag == o.mag && light == o.light && temp == o.temp && accRate == o.accRate
               && accRange == o.accRange && magRate == o.magRate && magResolution == o.magResolution;
    }
};

struct Study {
    QString name;
    Settings settings;
    int days = 0;
    int minBatteryMillivolts = 0;
    QStringList firmware; // versions as `tolmir info` shows them ("1.4.2"); empty: any
    int clockToleranceSeconds = DEFAULT_CLOCK_TOLERANCE_S;
};

// A study, or the one line that says why there is none: "FILE: KEY: what is
// wrong (what is allowed)".
struct StudyLoad {
    std::optional<Study> study;
    QString error;
};

// Reads and checks the study file at `path` (at most MAX_FILE_BYTES).
StudyLoad loadStudy(const QString &path);
// Checks `bytes` as the content of the file `fileName` (named in errors).
StudyLoad parseStudy(const QByteArray &bytes, const QString &fileName);

// Why `s` cannot be a study, or empty: the same rules a file is held to
// (name, days, battery, firmware, tolerance, every switched-on sensor's
// settings, and memory that lasts the planned days when empty). `where`
// goes before each message (a file name and ": ", or nothing).
QString problem(const Study &s, const QString &where = QString());
// The same rules for all but the settings (and the memory they fill): what
// can be checked of a study whose settings a logger will give.
QString problemBesidesSettings(const Study &s, const QString &where = QString());

// What `tolmir study show` prints: one "Label: value" line per fact, and the
// days the settings fill an empty memory.
QStringList studyLines(const Study &s);

// The file's content, keys in a fixed order.
QByteArray studyJson(const Study &s);
// Writes the file (whole, through a temporary file); false with `error` set.
bool saveStudy(const Study &s, const QString &path, QString *error);

// "acc 25 Hz ±4 g, light, temp": the sensors switched on with their settings.
QString settingsSummary(const Settings &s);
// "acc 25 Hz ±4 g, light, temp; 14 days; battery ≥ 3.70 V": the study in
// one line, for a banner or a heading.
QString studySummary(const Study &s);
// The setting's word ("25", "on", "full") for the record and messages;
// `name` as in overview::settingNames. Empty for an unset one.
QString settingWord(const Settings &s, const QString &name);

// The user parameters a logger is given for the study, as the single-logger
// window's "Update Config" would write them for the same selection.
frames::UserParameters userParameters(const Settings &s);

// "1.4.2" as major << 16 | minor << 8 | patch (the logger's own numbers);
// nothing for any other text.
std::optional<std::uint32_t> firmwareNumber(const QString &version);

// "3.70 V" from millivolts.
QString voltsText(int millivolts);

} // namespace study
