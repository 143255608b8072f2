#pragma once
// The station window's colours as plain values, so that a test can check
// their contrast: an outcome's text and tint, and the banners'.

namespace stationview {

// How an outcome is coloured; outcomeColour() picks the actual colours.
enum class ColourRole { Neutral,
                        Green,
                        Amber,
                        Red };

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
// The outcome's text colour on a light or a dark table.
Rgb outcomeColour(ColourRole role, bool dark);
// Its background: the text colour as a light tint over the table's base.
Rgb outcomeBackground(ColourRole role, const Rgb &base);
constexpr int OUTCOME_TINT_ALPHA = 40; // of 255
// WCAG's contrast ratio, 1 to 21.
double contrastRatio(const Rgb &a, const Rgb &b);
bool isDark(const Rgb &base);
// The banners' colours: text on background.
Rgb bannerText();
Rgb bannerBackground();

} // namespace stationview
