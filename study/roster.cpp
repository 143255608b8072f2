/*
 * Reads a roster and accepts it whole or not at all. loadRoster takes the bytes from disk and
 * hands them to parseRoster, which picks the separator, has splitRows cut the text into rows, then
 * checks the rows in file order and stops at the first failure. normalisedId brings IDs to one
 * spelling both while loading and in Roster::find, so a lookup compares plain strings.
 */
#include "roster.h"

#include <QFile>
#include <QHash>

namespace study {
namespace {

struct Row {
    QStringList fields;
    // Where the row starts; a quoted field may carry it over further lines.
    int line = 0;
};

// The rows of CSV text; false with `why` (and `badLine`) on a quote left open.
bool splitRows(const QString &text, QChar separator, QList<Row> *rows, QString *why, int *badLine)
{
    Row row;
    QString field;
    bool quoted = false;
    bool fieldWasQuoted = false;
    int line = 1;
    row.line = 1;
    // Runs at each line end and once at the end of the text. A row of one blank field is dropped;
    // one of bare separators, such as ",,", has three fields and stays.
    const auto endRow = [&] {
        row.fields << field;
        field.clear();
        fieldWasQuoted = false;
        bool empty = row.fields.size() == 1 && row.fields.first().trimmed().isEmpty();
        if (!empty)
            rows->append(row);
        row = Row();
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
            continue;
        }
        // A quote opens a field only while nothing but blanks came before it, and those blanks are
        // dropped; in 5"x it is an ordinary character. Once closed, a field cannot be opened
        // again, and what follows up to the separator is added to it.
        if (c == QLatin1Char('"') && field.trimmed().isEmpty() && !fieldWasQuoted) {
            field.clear();
            quoted = true;
            fieldWasQuoted = true;
        } else if (c == separator) {
            row.fields << field;
            field.clear();
            fieldWasQuoted = false;
        } else if (c == QLatin1Char('\r')) {
            // A CRLF line end; a lone CR is no line break here.
        } else if (c == QLatin1Char('\n')) {
            endRow();
            ++line;
            row.line = line;
        } else {
            field += c;
        }
        if (row.line == 0)
            row.line = line;
    }
    if (quoted) {
        *why = QStringLiteral("a field in double quotes is not closed");
        *badLine = row.line;
        return false;
    }
    // The last row may lack a line end. After a final line end this meets only a blank row, which
    // endRow drops.
    endRow();
    return true;
}

// Decimal digits that fit the logger's 32-bit ID, without leading zeros.
std::optional<QString> normalisedId(const QString &text)
{
    const QString t = text.trimmed();
    // The largest ID, 4294967295, has ten digits, so longer text is refused before the conversion,
    // even where leading zeros make up the length. 007 becomes 7.
    if (t.isEmpty() || t.size() > 10)
        return std::nullopt;
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const qulonglong value = t.toULongLong();
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return QString::number(value);
}

} // namespace

const RosterEntry *Roster::find(const QString &loggerId) const
{
    const std::optional<QString> id = normalisedId(loggerId);
    if (!id)
        return nullptr;
    // The pointer given back looks into `entries` and holds only while that list is left
    // unchanged.
    for (const RosterEntry &e : entries)
        if (e.loggerId == *id)
            return &e;
    return nullptr;
}

RosterLoad parseRoster(const QByteArray &bytes, const QString &fileName)
{
    RosterLoad load;
    const auto refuse = [&](const QString &why) {
        load.error = fileName + QStringLiteral(": ") + why;
        return load;
    };
    if (bytes.size() > MAX_ROSTER_BYTES)
        return refuse(QStringLiteral("not a roster: %1 bytes, a roster is at most %2").arg(bytes.size()).arg(MAX_ROSTER_BYTES));
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
    // ID;label is split at semicolons, ID;label,site at commas.
    const QChar separator = !firstLine.contains(QLatin1Char(',')) && firstLine.contains(QLatin1Char(';'))
                                ? QLatin1Char(';')
                                : QLatin1Char(',');
    QList<Row> rows;
    QString why;
    int badLine = 0;
    if (!splitRows(text, separator, &rows, &why, &badLine))
        return refuse(QStringLiteral("line %1: %2").arg(badLine).arg(why));
    if (rows.isEmpty())
        return refuse(QStringLiteral("empty: a roster has a header row, then a row per logger (ID, label, ...)"));

    Roster roster;
    for (const QString &column : rows.first().fields)
        roster.header << column.trimmed();
    QHash<QString, int> seen;
    // Row 0 is the header. endRow gives each row at least one field, so first() below has
    // something to return.
    for (int r = 1; r < rows.size(); ++r) {
        const Row &row = rows.at(r);
        const std::optional<QString> id = normalisedId(row.fields.first());
        if (!id)
            return refuse(QStringLiteral("line %1: logger ID \"%2\" is not a number (a logger ID as tolmir info shows it)")
                              .arg(row.line)
                              .arg(row.fields.first().trimmed().left(40)));
        if (seen.contains(*id))
            return refuse(QStringLiteral("line %1: logger %2 is on the roster already (line %3)")
                              .arg(row.line)
                              .arg(*id)
                              .arg(seen.value(*id)));
        // value(1) is empty for a row of one field, so a short row and a blank label fail alike.
        const QString label = row.fields.value(1).trimmed();
        if (label.isEmpty())
            return refuse(QStringLiteral("line %1: logger %2 has no label in the second column").arg(row.line).arg(*id));
        // Kept under the normalised ID, so 007 after 7 is a repeat.
        seen.insert(*id, row.line);
        RosterEntry entry;
        entry.loggerId = *id;
        entry.label = label;
        for (int c = 2; c < row.fields.size(); ++c)
            entry.extra << row.fields.at(c).trimmed();
        entry.line = row.line;
        roster.entries << entry;
    }
    load.roster = roster;
    return load;
}

RosterLoad loadRoster(const QString &path)
{
    QFile file(path);
    RosterLoad load;
    if (!file.open(QIODevice::ReadOnly)) {
        load.error = QStringLiteral("%1: the roster cannot be read: %2").arg(path, file.errorString());
        return load;
    }
    // One byte over the limit is enough for parseRoster to refuse by size; a huge file is not read
    // in full.
    const QByteArray bytes = file.read(MAX_ROSTER_BYTES + 1);
    // A failed read can look like a short or empty file; only the error tells them apart.
    if (file.error() != QFileDevice::NoError) {
        load.error = QStringLiteral("%1: the roster cannot be read: %2").arg(path, file.errorString());
        return load;
    }
    return parseRoster(bytes, path);
}

} // namespace study
