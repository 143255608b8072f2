#pragma once

#include <QFont>

// The window's font. Its widgets sit at fixed pixel positions and sizes, so
// the text is sized in pixels as well: a desktop's point size or font DPI
// setting then cannot push a text out of its widget (screen scaling enlarges
// text and widgets alike). The families share one set of character widths,
// so the texts fit the same way wherever one of them is installed.
QFont interfaceFont();

// Makes interfaceFont() the application's font; call before the window is built.
void useInterfaceFont();
