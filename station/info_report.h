#pragma once
// What `tolmir info` and `tolmir config` show of a configuration read: every
// decoded field under a plain label, and per sensor the row of the window's
// configuration grid (on/off, sample rate, range or resolution, written
// sectors, per cent free, days left) with the window's texts and numbers.
// The same table gives the text lines and the JSON object.

#include "protocol/device_snapshot.h"
#include "views/overview_logic.h"

#include <QJsonObject>
#include <QStringList>

namespace station {

// One row of the configuration grid. Texts are empty and numbers unset where
// the logger sent nothing to show.
struct SensorRow {
    const char *key;        // "acc", "mag", "light", "temp"
    const char *label;      // the window's row label: "Acc.", ...
    std::optional<bool> on; // unknown when the device mode is unknown or not set
    QString onOffText;      // "[1] ON" / "[0] OFF"
    QString sampleRate;     // the combo item: "[2] 25 Hz"
    const char *settingKey; // "range", "resolution" or nullptr for sensors without one
    QString setting;        // "±4 g Range", "Full Resolution"
    std::optional<qint64> writtenSectors;
    std::optional<double> percentFree; // rounded as the window shows it
    QString percentText;               // "99.93%"
    std::optional<double> daysLeft;
    QString daysText; // "1357.00"
};
QList<SensorRow> sensorRows(const DeviceSnapshot &s);

// The combo selection the window would show after this read: where the device
// mode is unknown the on/off boxes of a fresh window stay at "[0] OFF".
overview::ConfigSelection currentSelection(const DeviceSnapshot &s);

// "Label: value" lines of every field, then the sensor grid as an aligned table.
QStringList infoLines(const DeviceSnapshot &s);
// Only the state line and the sensor grid: what `config` prints.
QStringList settingsLines(const DeviceSnapshot &s);
// Keys in lower snake case; a value the logger did not send is null.
QJsonObject infoJson(const DeviceSnapshot &s);

} // namespace station
