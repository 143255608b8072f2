#pragma once
// The computer's own serial ports: where the front ends get the link to a
// logger from. Each platform has its implementation (QSerialPort on Linux,
// qt_serial_link.cpp; Win32 on Windows, win_serial_link.cpp); nothing above
// this knows which one runs.

#include "port_errors.h"
#include "serial_link.h"

#include <memory>

// Opens a port by name at 9600 baud, 8N1, no flow control: "ttyUSB0" or a
// device path on Linux, "COM5" or "\\.\COM5" on Windows. On failure returns
// nullptr and sorts the failure out in *error (port_errors.h).
std::unique_ptr<SerialLink> openSerialPort(const QString &portName, PortOpenError *error,
                                           int readTimeoutMs = SerialLink::READ_TIMEOUT_MS,
                                           int writeTimeoutMs = SerialLink::WRITE_TIMEOUT_MS);
