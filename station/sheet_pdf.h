#pragma once
// The deployment sheet as a printable page (A4, landscape), with Qt's own PDF
// writer. A library of its own (tolmir_sheet_pdf, QtGui) beside the station's,
// which stays free of QtGui; it needs a QGuiApplication (a window's, or the
// offscreen one `tolmir sheet --pdf` makes).

#include "deployment_sheet.h"

#include <QList>
#include <QString>

namespace station {

// Writes `rows` under `title` into the PDF file `path` (replaced whole);
// false with `error` set when it cannot.
bool writeSheetPdf(const QList<SheetRow> &rows, const QString &title, const QString &path, QString *error);

} // namespace station
