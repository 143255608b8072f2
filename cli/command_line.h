#pragma once
// The command line of `tolmir`: which commands exist, their options, the
// value lists an option accepts, and the help texts. Parsing never touches a
// port or a file; a bad command line is refused here, before anything is sent.

#include "station/invocation.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

// The command's data and the exit codes are the station's (invocation.h).
using station::Invocation;

struct ParseResult {
    enum Kind { Run,
                Help,
                Version,
                Error };
    Kind kind = Error;
    QString text; // Help: the help text; Error: one line naming what is wrong
    Invocation invocation;
};

// `arguments` without the program name.
ParseResult parseCommandLine(const QStringList &arguments);

// Exit status table for the help texts and the README.
QString exitStatusText();

} // namespace cli
