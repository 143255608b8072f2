#pragma once
// The line settings a COM port gets for the logger (Windows only): the part
// of WinSerialLink::open that needs no port, so that it can be checked on its
// own.

#include <windows.h>

// The XON/XOFF characters and limits: flow control stays off, yet
// SetCommState refuses a DCB whose XON and XOFF characters are equal, and
// limits left behind by a driver or the last program have hung it.
constexpr char LINK_XON_CHAR = 0x11;
constexpr char LINK_XOFF_CHAR = 0x13;
constexpr WORD LINK_XON_LIMIT = 2048; // bytes queued at most before XON would be sent
constexpr WORD LINK_XOFF_LIMIT = 512; // room left at least before XOFF would be sent

// Sets every field of `dcb` the link depends on (9600 baud, 8N1, no flow
// control, DTR and RTS on as a terminal has them, no special characters);
// fields of no concern to the link keep what GetCommState read.
void setLinkLineSettings(DCB &dcb);
