#pragma once
// The deployment sheet: one line per logger, its latest visit of the
// session (not every retry): its ID, its label, ready or NOT ready and why,
// its battery, when its clock was set and its files. Made from the record's
// own fields, so that the sheet from the station's visits and the sheet from
// a record file say the same. GUI-free; the PDF page is station/sheet_pdf.h.

#include "visit.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace station {

struct SheetRow {
    QString loggerId;
    QString label;
    // "ready" (configured for the study and read back), "fit, not configured"
    // (the study's checks passed, no settings written), "done" (no study),
    // or "NOT ready: why"
    QString status;
    QString battery; // "3.61 V"
    QString clockSetAtUtc;
    QString files;      // "; " between files
    QString study;      // the study the visit readied for; empty without one
    bool ready = false; // "ready" or "done"
    bool operator==(const SheetRow &o) const
    {
        return loggerId == o.loggerId && label == o.label && status == o.status && battery == o.battery
               && clockSetAtUtc == o.clockSetAtUtc && files == o.files && study == o.study && ready == o.ready;
    }
};

// The sheet's column names, in order (the CSV's header, the page's heads).
QStringList sheetColumns();

// One row per logger ID, of its latest visit among `visits` (in the order
// they ended); visits of no logger are left out. Rows in the order of the
// logger IDs.
QList<SheetRow> sheetRows(const QList<Visit> &visits);

// A record file's sheet. A record may hold several sessions, one after the
// other: a session counts its visits from 1, so a visit number not above the
// line's before it begins a new session. The sheet is of the last session.
struct RecordSheet {
    QList<SheetRow> rows;
    int sessions = 0;       // sessions in the record
    QString sessionFromUtc; // the end of the last session's first visit
    QString error;          // why there is no sheet; empty when there is
};
RecordSheet sheetFromRecord(const QByteArray &bytes, const QString &fileName);
RecordSheet loadRecordSheet(const QString &path);

// The sheet as CSV (UTF-8 with the byte-order mark, as the record).
QByteArray sheetCsv(const QList<SheetRow> &rows);
// Written whole through a temporary file and renamed over the old one, so
// that a reader never sees half a sheet.
bool writeSheetCsv(const QList<SheetRow> &rows, const QString &path, QString *error);
// The sheet beside a record: "RECORD-sheet.csv" ("station.csv" -> "station-sheet.csv").
QString sheetPathBeside(const QString &recordPath);
// The page's title: "Deployment sheet: SLEEP-2027" (the studies of the rows), or "Deployment sheet".
QString sheetTitle(const QList<SheetRow> &rows);

} // namespace station
