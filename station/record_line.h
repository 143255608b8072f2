#pragma once
// The station's record: one CSV line per logger visit, made from the visit.
// The record is a CSV file a spreadsheet opens as it is: UTF-8 with the
// byte-order mark, a header row, a comma between fields, a field quoted when
// it holds a comma, a quote or a line end. Several files or steps of a visit
// share a field, separated by "; ".

#include "visit.h"

#include <QByteArray>
#include <QString>

namespace station {

QByteArray stationRecordHeader();
// `visit.endedAt` is written in local time and in UTC.
QString stationRecordLine(const Visit &visit);
// The record's Outcome column: "done", "interrupted: why", "stopped: why",
// "FAILED (exit N): why", "stopped, nothing sent".
QString recordOutcome(const Visit &visit);

} // namespace station
