#pragma once
// `tolmir` from its arguments to its exit status: parses, then runs the
// command on every port named (or on the files), printing as it goes.

#include <QStringList>

namespace cli {

// `arguments` without the program name. Needs a QCoreApplication.
int run(const QStringList &arguments);

} // namespace cli
