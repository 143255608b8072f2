#pragma once
// Why a serial port could not be opened, in words a person can act on.
// QSerialPort reports a permission problem, a port another program holds and
// a stale lock all as PermissionError; the device file, the errno of the open
// and the lock file tell them apart.

#include <QSerialPort>
#include <QString>

enum class PortFailure {
    None,
    NotFound,         // the device file is gone (unplugged since the port list was made)
    PermissionDenied, // this user may not open the device
    Busy,             // another program holds the port (exclusive open or lock file)
    Other,
};

struct PortOpenError {
    PortFailure kind = PortFailure::None;
    QSerialPort::SerialPortError qtError = QSerialPort::NoError;
    QString reason;   // QSerialPort's text, the system's words where it has them
    QString group;    // PermissionDenied: the group (not root's) that may read and write the device, if any
    QString holder;   // Busy: the program holding the port, when its lock file names it
    QString lockFile; // Other: a lock file left by a program that has ended, which this user cannot remove
};

// The device file QSerialPort opens for a port name ("ttyUSB0" or a full path).
QString portDevicePath(const QString &portName);

// Sorts out a failed open. `osErrno` is errno right after QSerialPort::open
// returned false (0 when unknown); the device file and the lock file are
// looked at to tell the cases apart.
PortOpenError examinePortOpenFailure(const QString &portName, QSerialPort::SerialPortError qtError,
                                     const QString &qtText, int osErrno);

// The message for a failed open, without a heading: what is wrong and what to
// do about it. Front ends add their own heading and, for NotFound, how to
// list the ports again.
QString portOpenMessage(const QString &portName, const PortOpenError &error);
