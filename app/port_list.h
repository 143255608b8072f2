#pragma once
#include <QStringList>

// Names of the system's serial ports in the order the system lists them,
// followed by every path named in TOLMIR_EXTRA_PORTS (separated by the
// platform's path-list separator), e.g. a simulated logger's pseudo-terminal.
QStringList availablePortNames();
