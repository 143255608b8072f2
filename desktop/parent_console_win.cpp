#include "parent_console.h"

#include <windows.h>

#include <cstdio>

namespace {
// The stream already goes to a file, a pipe or a console.
bool hasTarget(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}
} // namespace

void useParentConsole()
{
    const bool out = hasTarget(STD_OUTPUT_HANDLE);
    const bool err = hasTarget(STD_ERROR_HANDLE);
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // The shell has shown its prompt already (it does not wait for a window
    // program); the answer follows it.
    if (!out)
        std::freopen("CONOUT$", "w", stdout);
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
}
