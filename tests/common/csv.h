#pragma once
// Reading back what the station writes as CSV.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// RFC 4180 as spreadsheets read it: quoted fields may hold separators,
// doubled quotes and line ends.
inline QList<QStringList> parseCsv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << field;
            field.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            row << field;
            field.clear();
            rows << row;
            row.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// The rows of a CSV text under its header row, each as column name to field.
inline QList<QMap<QString, QString>> csvRecords(const QString &text)
{
    QList<QMap<QString, QString>> records;
    const QList<QStringList> rows = parseCsv(text);
    for (int r = 1; r < rows.size(); ++r) {
        QMap<QString, QString> record;
        for (int c = 0; c < rows[0].size(); ++c)
            record.insert(rows[0][c], rows[r].value(c));
        records << record;
    }
    return records;
}
