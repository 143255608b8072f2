#pragma once
// How long a logger's memory lasts at a study's settings: the memory budget
// of the single-logger window's overview (each sensor's region and its days
// when completely free, at its rate), for the sensors a study switches on.
// The region that fills first ends the recording.

#include "study.h"

#include "protocol/device_snapshot.h"

#include <QString>
#include <optional>

namespace study {

// Per cent free of each sensor's region; unset where unknown.
struct FreeMemory {
    std::optional<double> acc, mag, light, temp;
};

// Every region completely free: a logger after an erase.
FreeMemory emptyMemory();
// The free part of each region as the read's block counts give it (a count
// the logger did not send leaves its sensor unknown).
FreeMemory freeMemory(const DeviceSnapshot &s);

// The days until the first region of a switched-on sensor is full;
// nothing when the free part of one of them is unknown or no sensor is on.
std::optional<double> memoryDays(const Settings &settings, const FreeMemory &free);

// Tenths of a day, rounded down so that a figure never promises more than
// the memory holds: 9.58 -> "9.5", 270 -> "270.0".
QString daysFigure(double days);

} // namespace study
