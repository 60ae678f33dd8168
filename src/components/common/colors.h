#pragma once
// Colours shared by the controls and screens.
#include <QColor>

namespace colors {
inline const QColor kAccent{0x47, 0x62, 0xF0};    // active, selected
inline const QColor kGrey{0xA6, 0xA9, 0xB9};      // captions, hints, inactive labels, input borders
inline const QColor kInputFill{0x2B, 0x2E, 0x41};
inline const QColor kPanel{0x1F, 0x23, 0x35};
inline const QColor kDisabled{0x56, 0x58, 0x67};
inline const QColor kTipBox{0x19, 0x1D, 0x31};
inline const QColor kBackground{0x1A, 0x1D, 0x30};
inline const QColor kWhite{0xFF, 0xFF, 0xFF};
inline const QColor kFail{0xE5, 0x48, 0x4D};
}
