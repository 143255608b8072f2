#pragma once
// The deployment sheet as a page to print or send: one line per logger (its
// latest visit), its ID, label, ready or NOT ready and why, battery, the
// time its clock was set and its files.

#include "station/visit.h"

#include <QList>
#include <QString>

namespace stationwindow {

// Writes the sheet of `rows` under `title` to the PDF file `path`; false
// with `error` set when it cannot be written.
bool writeSheetPdf(const QList<station::Visit> &rows, const QString &title, const QString &path, QString *error);

} // namespace stationwindow
