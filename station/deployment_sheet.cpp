/*
 * Turns station visits, or the bytes of a record file, into one judged row per logger and writes
 * such rows out as CSV. Both sources take the same path: parseCsv splits the text, fieldsOf pairs
 * the fields with column names, rowOf judges the outcome and latestPerLogger drops the earlier
 * visits. Visits are rendered as record lines first, so the column names looked up in rowOf must
 * match the record's header: a name that does not match gives an empty field, not an error.
 * Nothing is kept between calls but the column names cached in fieldsOf.
 */
#include "deployment_sheet.h"

#include "record_line.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <map>

namespace station {
namespace {

// CSV as the record writes it: quoted fields may hold separators, quotes
// ("") and line ends.
QList<QStringList> parseCsv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    // `any` tells a blank line, which gives no row, from a line whose fields are all empty: a lone
    // comma gives a row of two empty fields.
    bool quoted = false, any = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote stands for one, so "a""b" is read as a"b; a single
                // one closes the field.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            any = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
            any = true;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            if (any || !field.isEmpty()) {
                row << field;
                rows << row;
            }
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // A last line without a line end still counts, as does a field whose closing quote never came.
    if (any || !field.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

// The record marks text a spreadsheet would take for a formula with a
// leading apostrophe; the sheet's CSV marks it again as it writes.
QString unmarked(const QString &field)
{
    // Only an apostrophe in front of one of these characters is a mark: '-5 becomes -5, while 'tis
    // stays as it is.
    if (field.size() > 1 && field.front() == QLatin1Char('\'') && QStringLiteral("=+-@\t\r").contains(field[1]))
        return field.mid(1);
    return field;
}

// The mark goes on before the quoting, so that it ends up inside the quotes: =A,1 is written as
// "'=A,1".
QString csvField(const QString &text)
{
    QString field = text;
    if (!field.isEmpty() && QStringLiteral("=+-@\t\r").contains(field.front()))
        field.prepend(QLatin1Char('\''));
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\n'))
        || field.contains(QLatin1Char('\r')))
        field = QLatin1Char('"') + field.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return field;
}

QStringList recordColumns()
{
    QString header = QString::fromUtf8(stationRecordHeader());
    // Left in place, the byte-order mark would become part of the first column's name and no
    // lookup would find that column.
    if (header.startsWith(QChar(0xFEFF)))
        header.remove(0, 1);
    return parseCsv(header).value(0);
}

// A record line's fields by column name.
using Fields = std::map<QString, QString>;

Fields fieldsOf(const QStringList &columns, const QStringList &row)
{
    // A record begun by an older program has an older header; its new lines
    // have the columns this one writes.
    static const QStringList current = recordColumns();
    // With 10 columns in the file's header and 12 today, a line of 12 fields is read by today's
    // names and a line of 10 by the file's own. One of 11 keeps the file's names and loses its
    // last field.
    const QStringList &names = row.size() > columns.size() && row.size() >= current.size() ? current : columns;
    Fields fields;
    for (int i = 0; i < names.size() && i < row.size(); ++i)
        fields[names[i]] = unmarked(row[i]);
    return fields;
}

QString field(const Fields &fields, const char *name)
{
    // A column the record lacks reads the same as an empty one, so callers need no case for older
    // records.
    const auto it = fields.find(QLatin1String(name));
    return it == fields.end() ? QString() : it->second;
}

SheetRow rowOf(const Fields &fields)
{
    SheetRow row;
    row.loggerId = field(fields, "Logger ID");
    row.label = field(fields, "Label");
    row.battery = field(fields, "Battery");
    row.clockSetAtUtc = field(fields, "Clock set at (UTC)");
    row.files = field(fields, "Files");
    row.study = field(fields, "Study");
    const QString outcome = field(fields, "Outcome");
    const bool done = outcome == QLatin1String("done");
    // Ready for a study rests on its settings read back; a visit that only
    // passed the study's checks is not called ready.
    if (done && row.study.isEmpty()) {
        row.ready = true;
        row.status = QStringLiteral("done");
    } else if (done && !field(fields, "Settings").isEmpty()) {
        row.ready = true;
        row.status = QStringLiteral("ready");
    } else if (done) {
        row.status = QStringLiteral("fit, not configured");
    } else {
        // The prefixes are stripped and one is put back, so that the status says NOT ready once,
        // whichever form the outcome had. An outcome with neither prefix is kept whole behind it.
        QString why = outcome;
        // "FAILED (exit 1): NOT ready: battery ..." -> "battery ..."
        if (why.startsWith(QLatin1String("FAILED (exit "))) {
            // In "FAILED (exit 1): x" the match is at 14, so the text is taken from 17.
            const int colon = why.indexOf(QLatin1String("): "));
            if (colon > 0)
                why = why.mid(colon + 3);
        }
        if (why.startsWith(QLatin1String("NOT ready: ")))
            why = why.mid(11);
        row.status = QStringLiteral("NOT ready: ") + why;
    }
    return row;
}

// The latest row per logger ID, in the order of the IDs.
QList<SheetRow> latestPerLogger(const QList<SheetRow> &rows)
{
    // The number comes first in the key so that 9 sorts before 10. The text comes second to keep
    // apart IDs of equal number, such as 7 and 007, and IDs that are no number, which all convert
    // to 0.
    std::map<std::pair<qulonglong, QString>, SheetRow> latest;
    for (const SheetRow &row : rows) {
        if (row.loggerId.isEmpty())
            continue;
        // A later row replaces an earlier one, so the input must be in the order of the visits.
        latest[{row.loggerId.toULongLong(), row.loggerId}] = row;
    }
    QList<SheetRow> out;
    for (const auto &entry : latest)
        out << entry.second;
    return out;
}

} // namespace

QStringList sheetColumns()
{
    return {QStringLiteral("Logger ID"), QStringLiteral("Label"), QStringLiteral("Ready"),
            QStringLiteral("Battery"), QStringLiteral("Clock set at (UTC)"), QStringLiteral("Files"),
            QStringLiteral("Study")};
}

QList<SheetRow> sheetRows(const QList<Visit> &visits)
{
    const QStringList columns = recordColumns();
    QList<SheetRow> rows;
    for (const Visit &visit : visits)
        rows << rowOf(fieldsOf(columns, parseCsv(stationRecordLine(visit)).value(0)));
    return latestPerLogger(rows);
}

RecordSheet sheetFromRecord(const QByteArray &bytes, const QString &fileName)
{
    RecordSheet sheet;
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QList<QStringList> lines = parseCsv(text);
    // Only these two columns are required: one says whose line it is, the other how the visit
    // ended.
    if (lines.isEmpty() || !lines.first().contains(QStringLiteral("Logger ID"))
        || !lines.first().contains(QStringLiteral("Outcome"))) {
        sheet.error = QStringLiteral("%1: not a station record (no header with Logger ID and Outcome)").arg(fileName);
        return sheet;
    }
    const QStringList columns = lines.first();
    QList<SheetRow> session;
    int lastRun = 0;
    for (int i = 1; i < lines.size(); ++i) {
        // A header again (records joined end to end) is a new session as well.
        if (lines[i] == columns) {
            lastRun = 0;
            continue;
        }
        const Fields fields = fieldsOf(columns, lines[i]);
        const int run = field(fields, "Visit").toInt();
        // Visits 1, 2, 3, 1, 2 make two sessions: the second 1 is not above 3, so the rows
        // gathered so far are dropped. The test for no session yet lets a record start at any
        // number.
        if (sheet.sessions == 0 || run <= lastRun) {
            ++sheet.sessions;
            session.clear();
            sheet.sessionFromUtc = field(fields, "UTC");
        }
        lastRun = run;
        session << rowOf(fields);
    }
    sheet.rows = latestPerLogger(session);
    return sheet;
}

RecordSheet loadRecordSheet(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        RecordSheet sheet;
        sheet.error = QStringLiteral("%1: cannot read it: %2").arg(path, file.errorString());
        return sheet;
    }
    return sheetFromRecord(file.readAll(), path);
}

QByteArray sheetCsv(const QList<SheetRow> &rows)
{
    QStringList lines{sheetColumns().join(QLatin1Char(','))};
    for (const SheetRow &row : rows)
        lines << QStringList{csvField(row.loggerId), csvField(row.label), csvField(row.status),
                             csvField(row.battery), csvField(row.clockSetAtUtc), csvField(row.files),
                             csvField(row.study)}
                     .join(QLatin1Char(','));
    // The byte-order mark is joined on as raw bytes after the text is encoded. Without rows the
    // result is the header line alone.
    return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

bool writeSheetCsv(const QList<SheetRow> &rows, const QString &path, QString *error)
{
    QSaveFile file(path);
    // Each step runs only if the one before it succeeded. Until commit succeeds, a sheet already
    // at the path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(sheetCsv(rows)) < 0 || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write the sheet %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString sheetPathBeside(const QString &recordPath)
{
    QString base = recordPath;
    // "A.CSV" gives "A-sheet.csv"; any other ending is kept, so "a.txt" gives "a.txt-sheet.csv".
    if (base.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        base.chop(4);
    return base + QStringLiteral("-sheet.csv");
}

QString sheetTitle(const QList<SheetRow> &rows)
{
    // Studies are named once each, in the order in which the rows first show them.
    QStringList studies;
    for (const SheetRow &row : rows)
        if (!row.study.isEmpty() && !studies.contains(row.study))
            studies << row.study;
    return studies.isEmpty() ? QStringLiteral("Deployment sheet")
                             : QStringLiteral("Deployment sheet: ") + studies.join(QStringLiteral(", "));
}

} // namespace station
