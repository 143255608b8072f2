#pragma once
// How a failed QSerialPort open is sorted out on Linux (port_errors.h has the
// kinds and the messages). QSerialPort reports a permission problem, a port
// another program holds and a stale lock all as PermissionError; the device
// file, the errno of the open and the lock file tell them apart.

#include "port_errors.h"

#include <QSerialPort>

// The device file QSerialPort opens for a port name ("ttyUSB0" or a full path).
QString portDevicePath(const QString &portName);

// Sorts out a failed open. `osErrno` is errno right after QSerialPort::open
// returned false (0 when unknown); the device file and the lock file are
// looked at to tell the cases apart.
PortOpenError examinePortOpenFailure(const QString &portName, QSerialPort::SerialPortError qtError,
                                     const QString &qtText, int osErrno);
