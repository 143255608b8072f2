#pragma once
// What the overview panel shows, computed from the device snapshot without
// touching a widget: display texts, the memory budget per sensor and the
// combo box selections. The controller applies the result in widget order.

#include "protocol/device_snapshot.h"
#include "protocol/frames.h"

#include <QString>
#include <optional>

namespace overview {

// The configuration combo boxes' items in index order: the window lists them,
// the command line prints them and maps its option words to the same indexes.
inline constexpr const char *ON_OFF_ITEMS[] = {"[0] OFF", "[1] ON"};
inline constexpr const char *ACC_RATE_ITEMS[] = {"[1] 10 Hz", "[2] 25 Hz", "[3] 50 Hz"};
inline constexpr const char *MAG_RATE_ITEMS[] = {"[1] 10 Hz", "[2] 20 Hz", "[3] 50 Hz"};
// Light and temperature record at one fixed rate.
inline constexpr const char *SLOW_RATE_ITEMS[] = {"[1] 1 Hz"};
// "\302\261" is the UTF-8 encoding of the plus-minus sign, spelled out so that the source's
// encoding does not matter.
inline constexpr const char *ACC_RANGE_ITEMS[] = {"\302\2612 g Range", "\302\2614 g Range",
                                                  "\302\2618 g Range", "\302\26116 g Range"};
inline constexpr const char *MAG_RESOLUTION_ITEMS[] = {"Half Resolution", "Full Resolution"};

// Days a completely free region lasts. Light and temperature record at one
// fixed rate; accelerometer and magnetometer by sample-rate combo index 0..2.
constexpr double kLightFullRegionDays = 1358.0;
constexpr double kTempFullRegionDays = 1358.0;
constexpr double kAccFullRegionDaysByRateIndex[3] = {1350.0, 540.0, 270.0};
constexpr double kMagFullRegionDaysByRateIndex[3] = {1350.0, 675.0, 270.0};

// Full-region days for a sample-rate combo index; an index outside 0..2
// (a combo box without selection) falls back to the first rate's days.
double accFullRegionDays(int rateIndex);
double magFullRegionDays(int rateIndex);

// The user text unless it is exactly "0xFF" (not set), then the factory
// text. An absent user value stays the effective value.
Text effectiveParameter(const Text &user, const Text &factory);

// "0x" followed by two hexadecimal digits, read as a number; anything else
// (absent, other length, other characters) gives nothing.
std::optional<int> modeByte(const Text &effectiveModeText);

// Per cent of a region still free: 100 - written / region * 100. The written
// count must be a plain decimal integer; otherwise nothing. Not clamped: an
// overfull region gives a negative value.
std::optional<double> percentFree(const Text &writtenSectorsText, double regionSectors);
// The same from the count itself.
double percentFree(qint64 writtenSectors, double regionSectors);

// percentFree / 100 * fullRegionDays; negative when the percentage is.
double daysAvailable(double percentFree, double fullRegionDays);

// Fixed point with two decimals, zero-padded to five characters after the
// sign, then "%": 5.5 -> "05.50%", -12.34 -> "-12.34%", 100 -> "100.00%".
QString formatPercent(double percent);
// Fixed point with two decimals, no padding: 1358 -> "1358.00".
QString formatDays(double days);

// Combo indexes for the effective parameter texts; exact comparison, any
// other text (including "0xFF", "undefined" and absent) selects index 0.
int accRateIndex(const Text &effectiveText);
int accRangeIndex(const Text &effectiveText);
int magRateIndex(const Text &effectiveText);
int magResolutionIndex(const Text &effectiveText);

// On/off combo indexes (0 off, 1 on) from the sensors' mask bits in the mode
// byte. Nothing for an unknown mode byte or 255
// (not configured at all): the combos are then left as they are.
struct OnOffIndexes {
    int acc = 0;
    int mag = 0;
    int light = 0;
    int temp = 0;
};
std::optional<OnOffIndexes> onOffIndexes(std::optional<int> modeByte);

struct SensorBudget {
    QString writtenSectorsText;        // as decoded; empty when absent
    std::optional<double> percentFree; // nothing when the count is absent or not a number
    QString percentText;               // formatPercent, or empty when unknown
};

// True for the active state text "[1] Active", false for "[0] Standby",
// nothing for any other text: the state is then unknown.
std::optional<bool> loggerActive(const Text &stateText);

// Style of the state field and text of the activate button for a state text.
// Nothing for a state that is neither active nor standby: the previous look
// stays.
struct StateLook {
    QString styleSheet;
    QString activateButtonText;
};
std::optional<StateLook> stateLook(const Text &stateText);

// Everything one overview refresh writes. Absent snapshot texts are empty.
struct OverviewPlan {
    QString deviceTlId;
    QString productionNumber;
    QString pcbType;
    QString deviceTime;
    QString firmwareVersion;
    QString firmwareDate;
    QString firmwareDescription;
    QString bootloaderVersion;
    QString bootloaderDate;
    QString bootloaderDescription;
    QString stateText;
    std::optional<StateLook> stateLook;

    QString temperature;
    QString mainVoltage;

    SensorBudget acc;
    SensorBudget mag;
    SensorBudget light;
    SensorBudget temp;

    std::optional<OnOffIndexes> onOff;
    int accRateIndex = 0;
    int accRangeIndex = 0;
    int magRateIndex = 0;
    int magResolutionIndex = 0;
};
OverviewPlan planOverview(const DeviceSnapshot &s);

// Days field text for a sensor, or nothing while its percentage is unknown.
std::optional<QString> daysText(const std::optional<double> &percentFree, double fullRegionDays);

// Current indexes of the configuration combo boxes, enabled or not.
struct ConfigSelection {
    int onOffAcc = 0;
    int onOffMag = 0;
    int onOffLight = 0;
    int onOffTemp = 0;
    int accRate = 0;
    int accRange = 0;
    int magRate = 0;
    int magResolution = 0;
};
// The user parameters "Update Config" writes for a selection: the mask of the
// sensors switched on (never the pressure bit), rates as index + 1, the range
// index, and 0x55 for full / 0xAA for half magnetometer resolution.
frames::UserParameters userParametersFor(const ConfigSelection &selection);

} // namespace overview
