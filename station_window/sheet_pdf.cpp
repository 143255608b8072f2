/*
 * Builds the whole sheet as one HTML table, lays it out with QTextDocument and prints it through
 * QPdfWriter into a file. The HTML is ready before the file is opened, and success is reported
 * only once the file is closed and found to hold something.
 */
#include "sheet_pdf.h"

#include "station_view/row_words.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

namespace stationwindow {

bool writeSheetPdf(const QList<station::Visit> &rows, const QString &title, const QString &path, QString *error)
{
    QString html = QStringLiteral("<h2>%1</h2><p>%2 loggers, saved %3 UTC</p>"
                                  "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">"
                                  "<tr><th>Logger</th><th>Label</th><th>Ready</th><th>Battery</th>"
                                  "<th>Clock set at (UTC)</th><th>Files</th></tr>")
                       .arg(title.toHtmlEscaped())
                       .arg(rows.size())
                       .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    for (const station::Visit &v : rows) {
        QStringList files;
        for (const station::SensorResult &s : station::recordedSensors(v))
            if (!s.file.isEmpty())
                files << QFileInfo(s.file).fileName().toHtmlEscaped();
        // This arg() fills all its places in one pass, so a label that holds %1 is printed as it
        // stands. A visit without readiness leaves its label and clock cells empty.
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td></tr>")
                    .arg(v.loggerId.toHtmlEscaped(),
                         v.readiness ? v.readiness->label.toHtmlEscaped() : QString(),
                         stationview::outcomeWords(v).toHtmlEscaped(), v.battery.toHtmlEscaped(),
                         v.readiness ? v.readiness->clockSetAtUtc.toHtmlEscaped() : QString(),
                         files.join(QStringLiteral("<br>")));
    }
    html += QStringLiteral("</table>");

    QFile file(path);
    // Truncate empties an existing file at once: a failure after this point does not bring its old
    // content back.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    {
        QPdfWriter pdf(&file);
        pdf.setTitle(title);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageOrientation(QPageLayout::Landscape);
        pdf.setResolution(150);
        QTextDocument doc;
        doc.setHtml(html);
        // With a page size equal to the printable area in pixels, the document splits itself into
        // pages that print() then draws one by one.
        doc.setPageSize(pdf.pageLayout().paintRectPixels(pdf.resolution()).size());
        doc.print(&pdf);
    }
    file.close();
    // print() returns nothing, so a write that failed on the way shows only here.
    if (file.error() != QFileDevice::NoError || file.size() == 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace stationwindow
