#pragma once
// The words of the user parameters: the option names `tolmir config` and a
// study file use, and for each the values it accepts, in the order of the
// single-logger window's combo box items (a word's position is the item's
// index). One list, so that a setting reads the same on the command line,
// in a study file and in a message.

#include <QString>
#include <QStringList>

namespace overview {

// "acc", "acc-rate", "acc-range", "mag", "mag-rate", "mag-resolution",
// "light", "temp": the order settings are told in.
const QStringList &settingNames();

// The words `name` accepts, in combo index order; empty for any other name.
QStringList settingWords(const QString &name);

} // namespace overview
