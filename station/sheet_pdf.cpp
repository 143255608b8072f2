/*
 * Draws the deployment sheet as a bordered table: a title, a line counting the ready loggers, the
 * column names and then a row for each logger. Each row is measured before it is drawn, so that
 * its tallest cell sets the height. The drawing lambdas share `y`, the next free position on the
 * page, and must run from top to bottom. The output reaches its final path only with the commit at
 * the end, so a failure before that leaves an earlier sheet as it was.
 */
#include "sheet_pdf.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

namespace station {
namespace {

// The files' names, one a line: their folder is the study's, the same for all.
QString fileNames(const QString &files)
{
    // "/d/a.bin; /d/b.bin" becomes a.bin and b.bin on two lines; an empty string gives an empty
    // cell.
    QStringList names;
    for (const QString &path : files.split(QStringLiteral("; "), Qt::SkipEmptyParts))
        names << QFileInfo(path).fileName();
    return names.join(QLatin1Char('\n'));
}

} // namespace

bool writeSheetPdf(const QList<SheetRow> &rows, const QString &title, const QString &path, QString *error)
{
    // Into a temporary file first, so that a sheet half written never stands at `path`.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        return false;
    }
    {
        // The writer and the painter live in this inner block so that both are gone, and done with
        // `out`, before it is committed.
        QPdfWriter pdf(&out);
        pdf.setTitle(title);
        pdf.setCreator(QStringLiteral("TolmirLogger"));
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(12, 12, 12, 12),
                                      QPageLayout::Millimeter));
        // Layout and resolution are set before the painter begins, since the viewport read below
        // follows from them. At 300 dots an inch, A4 landscape less the 12 mm margins is about
        // 3224 by 2196 dots.
        pdf.setResolution(300);
        QPainter painter;
        if (!painter.begin(&pdf)) {
            if (error)
                *error = QStringLiteral("cannot write %1: the PDF could not be begun").arg(path);
            out.cancelWriting();
            return false;
        }
        const QRect page = painter.viewport();
        const int width = page.width();
        // The columns' shares of the width: the reason and the files need the most.
        const QList<double> shares{0.08, 0.10, 0.30, 0.07, 0.13, 0.32};
        // Cut to as many names as there are shares, which add up to 1. The cells of each row below
        // must come in the same order.
        const QStringList heads = sheetColumns().mid(0, shares.size());
        QFont titleFont(QStringLiteral("Sans Serif"), 14, QFont::Bold);
        QFont headFont(QStringLiteral("Sans Serif"), 8, QFont::Bold);
        QFont cellFont(QStringLiteral("Sans Serif"), 8);
        // In dots: 300 / 40 gives 7, about 0.6 mm.
        const int pad = pdf.resolution() / 40;
        int y = 0;
        // Counted before anything is drawn, because the line under the title shows it.
        int ready = 0;
        for (const SheetRow &row : rows)
            ready += row.ready ? 1 : 0;

        // Words stay whole; a file name, one long word, breaks where it must.
        const int filesColumn = shares.size() - 1;
        // Used for measuring and for drawing alike; with different flags the text could wrap into
        // more lines than its cell has room for.
        const auto flagsOf = [&](int column) {
            return column == filesColumn ? int(Qt::TextWrapAnywhere) : int(Qt::TextWordWrap);
        };
        const auto heading = [&] {
            painter.setFont(titleFont);
            painter.setPen(Qt::black);
            const QRect t = painter.boundingRect(QRect(0, y, width, page.height()), Qt::TextWordWrap, title);
            painter.drawText(t, Qt::TextWordWrap, title);
            y = t.bottom() + pad;
            painter.setFont(cellFont);
            const QString sub = QStringLiteral("%1 of %2 loggers ready · made %3 UTC")
                                    .arg(ready)
                                    .arg(rows.size())
                                    .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
            const QRect s = painter.boundingRect(QRect(0, y, width, page.height()), Qt::TextWordWrap, sub);
            painter.drawText(s, Qt::TextWordWrap, sub);
            y = s.bottom() + 3 * pad;
        };
        // Works in two passes: the first finds the row's height, the second draws at the position
        // that is then known. A missing cell is drawn empty, because value(i) returns an empty
        // string past the end.
        const auto line = [&](const QStringList &cells, const QFont &font, const QColor &colour, bool head) {
            painter.setFont(font);
            int height = 0;
            QList<QRect> rects;
            int x = 0;
            for (int i = 0; i < shares.size(); ++i) {
                const int w = int(width * shares[i]);
                // The padding taken off both sides here is the same as in the drawing pass, so the
                // text wraps at the same width.
                const QRect r = painter.boundingRect(QRect(x + pad, 0, w - 2 * pad, page.height()), flagsOf(i),
                                                     cells.value(i));
                height = qMax(height, r.height());
                rects << QRect(x, 0, w, 0);
                x += w;
            }
            height += 2 * pad;
            // A row moves to the next page whole. With a page of 2196 dots, `y` at 2100 and a
            // height of 120, it would end at 2220, so it starts at 0 on a new page.
            if (y + height > page.height()) {
                pdf.newPage();
                y = 0;
            }
            // Filled first, or it would cover the borders and the text.
            if (head)
                painter.fillRect(QRect(0, y, width, height), QColor(230, 230, 230));
            for (int i = 0; i < rects.size(); ++i) {
                const QRect cell(rects[i].x(), y, rects[i].width(), height);
                painter.setPen(QColor(160, 160, 160));
                painter.drawRect(cell);
                // Only the status column takes the row's colour. The pen has to be set again here,
                // as the border left it grey.
                painter.setPen(i == 2 ? colour : QColor(Qt::black));
                painter.drawText(cell.adjusted(pad, pad, -pad, -pad), flagsOf(i), cells.value(i));
            }
            y += height;
        };
        heading();
        line(heads, headFont, Qt::black, true);
        for (const SheetRow &row : rows)
            line({row.loggerId, row.label, row.status, row.battery, row.clockSetAtUtc, fileNames(row.files)}, cellFont,
                 row.ready ? QColor(0, 110, 0) : QColor(190, 0, 0), false);
        // Ended by hand because the painter's destructor could not report a failure.
        if (!painter.end()) {
            if (error)
                *error = QStringLiteral("cannot write %1: the PDF could not be finished").arg(path);
            out.cancelWriting();
            return false;
        }
    }
    // This puts the finished file in place. It also fails when an earlier write to `out` failed,
    // which the drawing calls do not report.
    if (!out.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}

} // namespace station
