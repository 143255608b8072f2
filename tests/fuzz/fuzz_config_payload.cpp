// Configuration payload -> device snapshot -> overview plan and info report.
// The payload is whatever the logger announced and sent; nothing in it may
// make the decoder or the texts built from it read out of bounds or crash.
#include "protocol/record_decoder.h"
#include "views/info_text.h"
#include "views/overview_logic.h"

#include "fuzz_link.h"

#include <QDateTime>

namespace {
const QDateTime READOUT_UTC(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);

QString render(const DeviceSnapshot &s)
{
    const overview::OverviewPlan plan = overview::planOverview(s);
    for (const overview::SensorBudget *b : {&plan.acc, &plan.mag, &plan.light, &plan.temp}) {
        FUZZ_CHECK(b->percentFree.has_value() == !b->percentText.isEmpty());
        const auto days = overview::daysText(b->percentFree, overview::accFullRegionDays(plan.accRateIndex));
        FUZZ_CHECK(days.has_value() == b->percentFree.has_value());
    }
    FUZZ_CHECK(plan.accRateIndex >= 0 && plan.accRateIndex < 3);
    FUZZ_CHECK(plan.magRateIndex >= 0 && plan.magRateIndex < 3);
    FUZZ_CHECK(plan.accRangeIndex >= 0 && plan.accRangeIndex < 4);
    FUZZ_CHECK(plan.magResolutionIndex >= 0 && plan.magResolutionIndex < 2);
    return info::infoText(s, READOUT_UTC);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), int(size));
    DeviceSnapshot s;
    records::chop_input(payload, s);
    const QString first = render(s);

    // A rebuilt window reads the same payload again: the same report comes out.
    s.resetForNewWindow();
    records::chop_input(payload, s);
    FUZZ_CHECK(render(s) == first);
    return 0;
}
