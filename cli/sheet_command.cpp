/*
 * Makes the deployment sheet from a station's record, which is loaded once and then written as
 * CSV, as PDF, as both, or to standard output when neither file is named. Standard output carries
 * either the paths written or the CSV itself; notes and failures go to the console as messages. A
 * failed write ends the command at once, and a CSV file already written stays.
 */
#include "sheet_command.h"

#include "station/deployment_sheet.h"
#include "station/sheet_pdf.h"

namespace cli {

int runSheet(Console &console, const station::Invocation &inv)
{
    const station::RecordSheet sheet = station::loadRecordSheet(inv.recordFile);
    if (!sheet.error.isEmpty()) {
        console.message(sheet.error);
        return station::EXIT_FILE;
    }
    if (sheet.sessions > 1)
        console.message(QStringLiteral("%1 holds %2 sessions: the sheet is of the last, from %3")
                            .arg(inv.recordFile)
                            .arg(sheet.sessions)
                            .arg(sheet.sessionFromUtc));
    QString error;
    if (!inv.csvFile.isEmpty()) {
        if (!station::writeSheetCsv(sheet.rows, inv.csvFile, &error)) {
            console.message(error);
            return station::EXIT_FILE;
        }
        console.result(inv.csvFile);
    }
    if (!inv.pdfFile.isEmpty()) {
        if (!station::writeSheetPdf(sheet.rows, station::sheetTitle(sheet.rows), inv.pdfFile, &error)) {
            console.message(error);
            return station::EXIT_FILE;
        }
        console.result(inv.pdfFile);
    }
    if (inv.csvFile.isEmpty() && inv.pdfFile.isEmpty()) {
        QString csv = QString::fromUtf8(station::sheetCsv(sheet.rows));
        // A byte order mark is of use in a file but would stick to the first heading here. The
        // line ends are split off because the console writes its own.
        csv.remove(QChar(0xFEFF));
        for (const QString &line : csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            console.result(line);
    }
    return station::EXIT_OK;
}

bool wantsPdf(const QStringList &arguments)
{
    // value(0) gives an empty string for an empty list, so a call without arguments is simply a
    // no.
    if (arguments.value(0) != QLatin1String("sheet"))
        return false;
    for (const QString &a : arguments)
        if (a == QLatin1String("--pdf") || a.startsWith(QLatin1String("--pdf=")))
            return true;
    return false;
}

} // namespace cli
