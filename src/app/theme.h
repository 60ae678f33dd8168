#pragma once
// The application's look: the Fusion style, a dark palette and one style sheet, all drawn from the
// colour roles of components/common/palette.h.
#include <QString>

class QApplication;

namespace theme {
// Dark scheme, white 14 px body text, no pressed/highlight splash. Text sizes are in pixels so the
// platform's text scaling does not change them.
void apply(QApplication& app);
// The application style sheet with the palette's colours filled in.
QString styleSheet();
}
