#include "desktop/interface_font.h"

#include <QApplication>
#include <QStringList>

namespace {
// Liberation Sans (Debian: fonts-liberation2) and Arimo (fonts-croscore) have
// Arial's character widths, and Arial is on Windows and macOS: whichever is
// found, every text takes the same room.
const char *const FAMILIES[] = {"Liberation Sans", "Arimo", "Arial"};
// The largest size at which every text of the window fits its widget
// (tests/ui/test_text_fit.cpp checks each one); 7.5 points at 96 dpi.
constexpr int PIXEL_SIZE = 10;
} // namespace

QFont interfaceFont()
{
    // Substitutes rather than a family list on the font: a list would stay on
    // every font made from the application's, such as the terminal's, and
    // win over the family those set.
    QStringList others;
    for (const char *f : FAMILIES)
        others << QString::fromLatin1(f);
    const QString family = others.takeFirst();
    if (QFont::substitutes(family) != others)
        QFont::insertSubstitutions(family, others);
    QFont font = QApplication::font();
    font.setFamily(family);
    font.setPixelSize(PIXEL_SIZE);
    return font;
}

void useInterfaceFont() { QApplication::setFont(interfaceFont()); }
