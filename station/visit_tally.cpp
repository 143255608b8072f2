/*
 * Keeps the visits that still count and answers questions about them by going through the list.
 * add() first drops what the new visit supersedes; the three counts exclude one another and
 * together cover every entry.
 */
#include "visit_tally.h"

#include <algorithm>

namespace station {

void VisitTally::add(const Entry &visit)
{
    for (auto it = visits_.begin(); it != visits_.end();) {
        const bool same = visit.loggerId.isEmpty() ? it->loggerId.isEmpty() && it->port == visit.port
                                                   : it->loggerId == visit.loggerId;
        // An earlier visit that ended at 100 is replaced by one that started at 100 or later. One
        // that started at 90 overlaps it, so both stay.
        if (same && it->endedMs <= visit.startedMs)
            it = visits_.erase(it);
        else
            ++it;
    }
    visits_ << visit;
}

int VisitTally::done() const
{
    return int(std::count_if(visits_.begin(), visits_.end(), [](const Entry &v) { return v.exitCode == 0; }));
}

int VisitTally::interrupted() const
{
    return int(std::count_if(visits_.begin(), visits_.end(),
                             [](const Entry &v) { return v.exitCode != 0 && v.interrupted; }));
}

int VisitTally::failed() const
{
    return int(std::count_if(visits_.begin(), visits_.end(),
                             [](const Entry &v) { return v.exitCode != 0 && !v.interrupted; }));
}

int VisitTally::worstExitCode() const
{
    int code = 0;
    for (const Entry &v : visits_)
        code = std::max(code, v.exitCode);
    return code;
}

} // namespace station
