#pragma once
// Port failures in Windows' terms (port_errors.h sorts the codes out).

#include "port_errors.h"

// The system's message for a Win32 error code, on one line; "Windows error N"
// when it has none.
QString win32ErrorText(unsigned long code);

// A failed open of a COM port, from GetLastError() right after CreateFileW.
PortOpenError examineWin32OpenFailure(unsigned long code);
