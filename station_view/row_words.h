#pragma once
// Every word the station window shows about a logger, a port or the station,
// made from the station's facts (a visit, a port's notice, the counts).

#include "station_rows.h"

#include "station/invocation.h"
#include "station/station_events.h"
#include "study/roster.h"
#include "study/study.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace stationview {

// "1,500": digits in threes, whatever the system's locale.
QString groupedNumber(qint64 n);

// The outcome column for a logger's report: what was done and what to do.
RowState stateOf(const station::Visit &visit);
QString outcomeWords(const station::Visit &visit);
// What a person does with a logger that has ended this way, in the activity
// column: "unplug it", "plug it in again", "call someone".
QString toDoWords(RowState state);
// The same for a visit: a logger NOT ready for its study is kept back.
QString toDoWords(const station::Visit &visit);
// The steps after the download in the report's own lines.
QStringList reportFacts(const station::Visit &visit);
// "+12 s" / "4 min 3 s behind the PC" style offset words.
QString clockOffsetWords(qint64 seconds);

// A port's row: its outcome column, what to do, and the details.
QString portOutcome(const station::PortNotice &notice);
QString portActivity(const station::PortNotice &notice);
QString portAdvice(const station::PortNotice &notice);
ColourRole portColour(const station::PortNotice &notice);

// A station's lasting warning across the window.
QString stationNoticeText(const station::StationNotice &notice);
// What waits for the store, for the counts line: "3 files (1,234,567 bytes) wait for the store".
QString storeWaitingText(int files, qint64 bytes);

// The notification for a row that needs a person, and for the station gone idle.
QString notificationText(const StationRow &row);
QString allDoneText(const StationCounts &counts);

// "12 of 30 done, 2 need a person, about 8 min left"; without an estimate or
// a logger that needs a person without those parts; "No logger yet" before
// the first.
QString overallText(const StationCounts &counts, std::optional<qint64> secondsLeft);

// The window's title and its banner while each logger is erased after its download.
QString windowTitle(bool erasing);
QString eraseBannerText();
// The banner that stands there instead while the loggers are readied for a
// study: "Study SLEEP-2027: acc 25 Hz ±4 g, light, temp; 14 days; battery ≥
// 3.70 V; ERASED and configured after download", with its roster's size.
QString studyBannerText(const study::Study &study, const station::ThenSteps &steps,
                        const std::optional<study::Roster> &roster);
// A study file or roster that cannot be used, in the same place: the
// loader's own line after what it is.
QString studyProblemText(const QString &studyError, const QString &rosterError);

// A sort key that orders "COM9" before "COM10".
QString naturalKey(const QString &text);

} // namespace stationview
