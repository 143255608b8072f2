#pragma once
// What an erase would destroy, told before anyone is asked to erase: for each
// sensor it takes, how many blocks the logger holds and whether the newest
// file of that sensor in the folder holds them all. Looks at the files'
// headers and sizes only, never at the logger nor at every byte, so that a
// question is asked at once, from the last configuration read; whether a file
// is whole is for its checksum (file_checksum.h) to tell, before an erase.

#include "protocol/device_snapshot.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// Who is asked decides how the pressure sensor is spoken of: the window
// cannot download its data, the command line can.
enum class PressureDownload { Here,
                              OnlyByCommandLine };

// One line per sensor of `mask` (ERASE_ALL_MASK: every sensor, pressure
// included) in the memory map's order, from the block counts of `s`, with
// the logger's ID from it; `folder` is where its files are looked for.
QStringList eraseFacts(const DeviceSnapshot &s, std::uint8_t mask, const QString &folder, PressureDownload pressure);
