#pragma once
// A study's roster: which logger goes to which participant or site. A CSV
// file with a header row, then one row per logger: its ID in the first
// column, its deployment label in the second, any further columns carried
// along unchanged. Checked whole before anything starts.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace study {

inline constexpr qint64 MAX_ROSTER_BYTES = 1024 * 1024;

struct RosterEntry {
    QString loggerId;  // as the logger reports it: decimal, no leading zeros
    QString label;     // "P-017"
    QStringList extra; // the row's further columns
    int line = 0;      // in the file, 1-based
};

struct Roster {
    QStringList header;         // the header row's columns
    QList<RosterEntry> entries; // in the order of the file
    // The row of this logger ID (leading zeros do not matter), or nullptr.
    const RosterEntry *find(const QString &loggerId) const;
};

// A roster, or the one line that says why there is none: "FILE: line N: ...".
struct RosterLoad {
    std::optional<Roster> roster;
    QString error;
};

RosterLoad loadRoster(const QString &path);
// `bytes` as the content of `fileName`. Columns are separated by commas, or
// by semicolons when the header row has no comma but a semicolon (as a
// spreadsheet in some languages saves it); a field in double quotes may hold
// the separator, line breaks and "" for a quote. A byte order mark and empty
// lines are passed over.
RosterLoad parseRoster(const QByteArray &bytes, const QString &fileName);

} // namespace study
