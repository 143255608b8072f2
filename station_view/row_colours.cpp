/*
 * Picks the colours of outcomes and banners and measures how well they can be read.
 * outcomeBackground() asks isDark() which text colour the table calls for and mixes a little of it
 * into the base, so text and tint belong together.
 */
#include "row_colours.h"

#include <algorithm>
#include <cmath>

namespace stationview {
namespace {

// Undoes the sRGB curve for one channel from 0 to 255, as WCAG's relative luminance needs linear
// light.
double channel(int v)
{
    const double c = v / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const Rgb &c)
{
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

} // namespace

Rgb outcomeColour(ColourRole role, bool dark)
{
    switch (role) {
    case ColourRole::Green:
        return dark ? Rgb{0x8f, 0xf0, 0xaa} : Rgb{0x0f, 0x5c, 0x25};
    case ColourRole::Amber:
        return dark ? Rgb{0xff, 0xc9, 0x78} : Rgb{0x7a, 0x44, 0x00};
    case ColourRole::Red:
        return dark ? Rgb{0xff, 0xb0, 0xb0} : Rgb{0x9b, 0x11, 0x1a};
    case ColourRole::Neutral:
        break;
    }
    return dark ? Rgb{0xff, 0xff, 0xff} : Rgb{0, 0, 0};
}

Rgb outcomeBackground(ColourRole role, const Rgb &base)
{
    const Rgb fg = outcomeColour(role, isDark(base));
    const auto mix = [](int f, int b) {
        // Green on a white base, red channel: (15 * 40 + 255 * 215) / 255 is 217.35, so 217.
        return int(std::lround((f * OUTCOME_TINT_ALPHA + b * (255 - OUTCOME_TINT_ALPHA)) / 255.0));
    };
    return Rgb{mix(fg.r, base.r), mix(fg.g, base.g), mix(fg.b, base.b)};
}

double contrastRatio(const Rgb &a, const Rgb &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black against
    // white gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDark(const Rgb &base)
{
    return luminance(base) < 0.2;
}

Rgb bannerText()
{
    return Rgb{0xff, 0xff, 0xff};
}

Rgb bannerBackground()
{
    return Rgb{0xa4, 0x16, 0x1a};
}

} // namespace stationview
