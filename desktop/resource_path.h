#pragma once

#include <QString>

// Absolute path of a file that the program carries with it (such as the window icon).
// The file is looked for in the directory of the executable, where the build puts it, then in
// ../share/tolmirlogger from there, where `cmake --install` and the package put it; when it is in
// neither, the path is taken relative to the current working directory, so that a program started
// from its source or resource folder still finds it.
QString resource_path(const QString &relative_path);
