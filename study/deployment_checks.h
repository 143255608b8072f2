#pragma once
// Whether a logger may go out for a study, decided from what a configuration
// read gives (the numbers of its records, never their display texts). Each
// check gives nothing when it passes, or the failure with what to do: one
// line a technician can act on.

#include "roster.h"
#include "study.h"

#include "protocol/device_snapshot.h"

#include <QList>
#include <QString>
#include <optional>

namespace study {

enum class Check { Battery,
                   Firmware,
                   Memory,
                   Settings,
                   Clock,
                   Roster };

struct CheckFailure {
    Check check;
    QString text; // "battery 3.41 V, the study needs 3.70 V: charge it"
    bool operator==(const CheckFailure &o) const { return check == o.check && text == o.text; }
};

// The check's word in a record: "battery", "firmware", "memory", "settings", "clock", "roster".
QString checkWord(Check check);

// The memory a logger will have when it goes out: all of it after an erase,
// otherwise what is free of it now.
enum class MemoryAtDeparture { Erased,
                               AsIs };

std::optional<CheckFailure> checkBattery(const Study &study, const DeviceSnapshot &read);
std::optional<CheckFailure> checkFirmware(const Study &study, const DeviceSnapshot &read);
std::optional<CheckFailure> checkMemory(const Study &study, const DeviceSnapshot &read, MemoryAtDeparture memory);

// The logger is on the study's roster ("not on the roster of study SLEEP-2027").
std::optional<CheckFailure> checkRoster(const Study &study, const Roster &roster, const QString &loggerId);

// The checks before any step readies a logger, in that order (battery,
// firmware, memory): every one that fails.
QList<CheckFailure> checkBeforeDeparture(const Study &study, const DeviceSnapshot &read, MemoryAtDeparture memory);

// After the study's settings were written: the read back holds each of them
// ("the logger did not take the settings (acc-rate 25 asked, 10 read back)").
// A rate, range or resolution counts only for a sensor the study switches on.
std::optional<CheckFailure> checkSettingsTaken(const Study &study, const DeviceSnapshot &readBack);

// After the clock was set: its distance from the PC's clock, read back,
// within the study's tolerance. Unknown (no clock in the read) fails.
std::optional<CheckFailure> checkClock(const Study &study, const std::optional<qint64> &offsetSeconds);

// The settings of a read as a study's (the effective user parameters, where
// the user ones are not set the factory ones): what a logger set up by hand
// holds. Nothing when the read lacks one of them or holds a value the study
// words have no name for; `why` then says which.
std::optional<Settings> settingsOf(const DeviceSnapshot &read, QString *why);

} // namespace study
