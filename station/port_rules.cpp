#include "port_rules.h"

#include <algorithm>

namespace station {
namespace {

// The next probe after a wait growing from FIRST_RETRY_MS, half as long
// again each time, up to the slow pace.
void backOff(PortPhase &p, qint64 nowMs)
{
    p.waitMs = p.waitMs <= 0 ? PortPhase::FIRST_RETRY_MS : std::min(p.waitMs * 3 / 2, PortPhase::SLOW_RETRY_MS);
    p.nextTryMs = nowMs + p.waitMs;
}

void slowPace(PortPhase &p, qint64 nowMs)
{
    p.waitMs = PortPhase::SLOW_RETRY_MS;
    p.nextTryMs = nowMs + PortPhase::SLOW_RETRY_MS;
}

} // namespace

PortStep next(const PortPhase &phase, const PortHappening &what)
{
    PortStep step{phase, {}};
    PortPhase &p = step.phase;
    PortActions &act = step.actions;
    const auto kind = what.kind;
    if (kind != PortHappening::Refused) {
        p.refusals = 0;
        p.refusalReported = false;
    }
    if (kind != PortHappening::NoLogger)
        p.silentProbes = 0;
    // A port held before is held no longer: its notice goes with it.
    if (kind != PortHappening::Busy && p.busy) {
        p.busy = false;
        act.clearNotice = true;
    }
    if (kind != PortHappening::Busy && kind != PortHappening::Refused && kind != PortHappening::NoLogger)
        act.clearNotice = true;

    switch (kind) {
    case PortHappening::Busy:
        if (!p.busy)
            act.notice = PortActions::ShowBusy;
        p.busy = true;
        backOff(p, what.nowMs);
        break;
    case PortHappening::Refused:
        // Right after plug-in the system may still be giving the device its
        // group: a refusal that passes is not worth a word. One that stays
        // is said once.
        ++p.refusals;
        if (!p.refusalReported && (p.refusals >= 2 || !what.openMayPass)) {
            p.refusalReported = true;
            act.notice = PortActions::ShowRefused;
        }
        backOff(p, what.nowMs);
        break;
    case PortHappening::Gone:
    case PortHappening::NoLogger:
        // Nothing answered here: whoever answers next is a new logger, and
        // the probes are quick again until one does. A logger that finished
        // here has been taken out of its cradle.
        if (!p.finishedId.isEmpty()) {
            p.waitMs = 0;
            act.cradleEmptied = true;
        }
        p.finishedId.clear();
        p.breaks = 0;
        if (kind == PortHappening::NoLogger && ++p.silentProbes >= PortPhase::SILENT_PROBES && !p.answered) {
            if (!p.noticeShown)
                act.notice = PortActions::ShowNotALogger;
            if (!p.named) {
                p.leftAlone = true;
                break;
            }
        }
        backOff(p, what.nowMs);
        break;
    case PortHappening::SameLogger:
    case PortHappening::Stopped:
        slowPace(p, what.nowMs);
        break;
    case PortHappening::Visit:
        // A logger has answered here: a cradle, whose empty spells need no one.
        p.answered = true;
        if (what.brokeOff) {
            const bool samePlace = p.breaks > 0 && what.breakSensor == p.breakSensor
                                   && what.breakBlock == p.breakBlock && !what.breakSensor.isEmpty();
            p.breaks = samePlace ? p.breaks + 1 : 1;
            p.breakSensor = what.breakSensor;
            p.breakBlock = what.breakBlock;
        } else {
            p.breaks = 0;
        }
        if (what.brokeOff && p.breaks >= PortPhase::SAME_BREAKS) {
            // It breaks off at the same block whatever is tried: a person
            // must look at it, and another try would only say so again. Like
            // a finished logger it is passed over while it answers here; put
            // in again (or another logger) it is tried afresh.
            act.givenUp = true;
            p.breaks = 0;
            p.finishedId = what.loggerId;
            slowPace(p, what.nowMs);
        } else if (what.brokeOff || what.stateUnknown) {
            // Broken off (a CRC failure, a silent spell) and perhaps still in
            // its cradle or put back at once: tried again, from the quick
            // probes on, whether or not the port was seen empty between. A
            // logger whose erase or clock was not read back is looked at
            // afresh: it is no finished logger to pass over.
            p.finishedId.clear();
            p.waitMs = 0;
            backOff(p, what.nowMs);
        } else {
            // This logger stays quiet here until another one answers.
            p.finishedId = what.loggerId;
            slowPace(p, what.nowMs);
        }
        break;
    }
    if (act.clearNotice)
        p.noticeShown = false;
    if (act.notice != PortActions::NoNotice)
        p.noticeShown = true;
    return step;
}

bool dueForProbe(const PortPhase &phase, qint64 nowMs)
{
    return !phase.leftAlone && nowMs >= phase.nextTryMs;
}

} // namespace station
