#pragma once
// `tolmir sheet`: the deployment sheet from a station's record.

#include "console.h"
#include "station/invocation.h"

namespace cli {

// The sheet of the record's last session, as CSV on standard output or into
// --csv FILE, and as a PDF page into --pdf FILE. The exit status.
int runSheet(Console &console, const station::Invocation &invocation);

// Whether these arguments ask for a PDF: the program then needs a
// QGuiApplication for the page's fonts.
bool wantsPdf(const QStringList &arguments);

} // namespace cli
