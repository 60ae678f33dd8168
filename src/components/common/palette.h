#pragma once
// The program's colours, named by the role they play. Every widget that paints, the application
// palette and the application style sheet (app/theme.cpp) take their colours from here; no other file
// spells a colour. Several roles may share a value: a role says why a colour is used, so changing the
// look of one role never changes another by accident.
#include <QColor>
#include <QString>

namespace palette {

// ---- surfaces, from the back to the front ---------------------------------------------------------
inline const QColor kWindow{0x1A, 0x1D, 0x30};       // window background, seed of the dark scheme
inline const QColor kPanel{0x1F, 0x23, 0x35};        // panels, side bar, dialog panels, unselected choices
inline const QColor kField{0x2B, 0x2E, 0x41};        // text fields, boxes on a panel, tool tips, menus
inline const QColor kBase{0x24, 0x27, 0x3A};         // base of item views
inline const QColor kAlternateRow{0x23, 0x27, 0x3A}; // every other row of a table
inline const QColor kDeep{0x19, 0x1D, 0x31};         // hover tips, fields inside a dialog, the hash list
inline const QColor kBorder{0x3A, 0x3E, 0x55};       // frames and rules inside panels, scroll handles
inline const QColor kDisabled{0x56, 0x58, 0x67};     // a greyed button, popup frames, dividers

// ---- text and icons -------------------------------------------------------------------------------
inline const QColor kText{0xFF, 0xFF, 0xFF};          // body text, titles, icons on the accent
inline const QColor kMuted{0xA6, 0xA9, 0xB9};         // captions, hints, inactive labels, input borders, idle icons
inline const QColor kSoftText{0xE6, 0xE8, 0xF0};      // a small value next to a note
inline const QColor kDimmedText{0xFF, 0xFF, 0xFF, 114}; // text of an option that is off (45 %)
inline const QColor kOptionOnText{0xFF, 0xFF, 0xFF, 204}; // text of an option that is on (80 %)

// ---- emphasis -------------------------------------------------------------------------------------
inline const QColor kAccent{0x47, 0x62, 0xF0};    // active, selected, the main button
inline const QColor kFocusRing{0x8F, 0xA0, 0xFF}; // the keyboard focus frame drawn by hand
inline const QColor kDanger{0xE5, 0x48, 0x4D};    // destructive or broken: close hover, trash, error badges
inline const QColor kWarning{0xF5, 0xA6, 0x23};   // something is missing; the "Stop" action
inline const QColor kGo{0x30, 0xC4, 0x8D};        // the "Start" action
inline const QColor kAttention{0xFC, 0xAC, 0x56}; // a notice the user should read (a cut-off batch)

// ---- outcome of a job (task rows, the run journal) ------------------------------------------------
inline const QColor kStatusSuccess{0x26, 0xB1, 0x94};
inline const QColor kStatusFail{0xF9, 0x85, 0x7A};
inline const QColor kStatusRunning = kAttention;
inline const QColor kStatusStopped = kMuted; // stopped by the user, or not started

// ---- shades laid over other colours ---------------------------------------------------------------
// 1-pixel separator lines: a very faint light grey (8 %)
inline const QColor kSeparator = [] {
    QColor c(0xF2, 0xF2, 0xF7);
    c.setAlphaF(0.08f);
    return c;
}();
// the line under each task row: the same grey at 20/255, kept apart because the task list draws it
// with 8-bit alpha and its look must not shift by a rounding step
inline const QColor kRowSeparator{0xF2, 0xF2, 0xF7, 20};
inline const QColor kRowHover{0xFF, 0xFF, 0xFF, 8};   // a list row under the pointer
inline const QColor kPressShade{0x00, 0x00, 0x00, 40}; // a button held down
inline const QColor kPopupShade{0x00, 0x00, 0x00, 60}; // behind a popup that covers its page
inline const QColor kStillShade{0x00, 0x00, 0x00, 140}; // behind a dialog in a still picture of the window
inline const QColor kBackdrop{0x00, 0x00, 0x00, 160}; // behind a dialog drawn over the whole window
inline const QColor kToast{0x00, 0x00, 0x00, 222};    // fill of a toast

// ---- the light wallet list popup ------------------------------------------------------------------
inline const QColor kLightPanel{0xFF, 0xFF, 0xFF};
inline const QColor kLightHover{0xEE, 0xEF, 0xF3}; // its row under the pointer
inline const QColor kLightText = kDeep;

// A colour as a style sheet writes it: "#RRGGBB", or "rgba(r,g,b,a)" when not opaque.
inline QString css(const QColor& c)
{
    if (c.alpha() == 255)
        return c.name().toUpper();
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace palette
