#pragma once
#include <QColor>

class QApplication;

namespace theme {
inline const QColor kSeed{0x1A, 0x1D, 0x30};        // window background, seed of the dark scheme
inline const QColor kSideBar{0x1F, 0x23, 0x35};
inline const QColor kSelected{0x2B, 0x2E, 0x41};
inline const QColor kAccent{0x47, 0x62, 0xF0};
inline const QColor kGrey{0xA6, 0xA9, 0xB9};
inline const QColor kSurface{0x24, 0x27, 0x3A};
inline const QColor kText{0xFF, 0xFF, 0xFF};

// Dark scheme, white 14 px body text, no pressed/highlight splash. Text sizes are in pixels so the
// platform's text scaling does not change them.
void apply(QApplication& app);
}
