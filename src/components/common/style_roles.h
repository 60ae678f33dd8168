#pragma once
// Looks that the application style sheet gives by role: a widget names its role in the "role"
// property and carries no style sheet or colours of its own. The rules for each role live in one
// place, the application style sheet (app/theme.cpp).
#include <QString>
#include <QStyle>
#include <QWidget>

namespace style_role {
inline constexpr char kProperty[] = "role";

inline constexpr char kPlainButton[] = "plainButton"; // icon button with no frame and no fill
inline constexpr char kCaption[] = "caption";         // grey text at body size
inline constexpr char kNote[] = "note";               // grey small text under a field
inline constexpr char kDialogTitle[] = "dialogTitle"; // 20 px semibold heading of a dialog
inline constexpr char kSectionTitle[] = "sectionTitle"; // 16 px semibold heading of a settings block
inline constexpr char kPanelTitle[] = "panelTitle";   // white 20 px semibold heading inside a panel
inline constexpr char kFieldLabel[] = "fieldLabel";   // white label above a form field
inline constexpr char kWarning[] = "warning";         // orange hint that something is missing
inline constexpr char kComingSoon[] = "comingSoon";   // large placeholder text of an empty panel
inline constexpr char kStatusValue[] = "statusValue"; // light small value next to a note
inline constexpr char kPopupText[] = "popupText";     // entry text of a choice popup
inline constexpr char kDivider[] = "divider";         // thin grey bar between two controls
inline constexpr char kDimmed[] = "dimmed";           // text of an option that is off
inline constexpr char kClearScroll[] = "clearScroll"; // scroll area (and its content) over the panel's fill
inline constexpr char kOptionOn[] = "optionOn";       // text of an option that is on
inline constexpr char kLinkButton[] = "linkButton";   // frameless accent-coloured text button
inline constexpr char kCompactTabs[] = "compactTabs"; // tab bar with smaller, closer tabs (inside a dialog)
inline constexpr char kClearList[] = "clearList";     // list view over the panel's fill
inline constexpr char kDialogField[] = "dialogField"; // wallet picker field with the darker fill of a dialog

// The style sheet reads the property when it polishes the widget; a widget already polished is
// polished again so that a changed role shows at once.
inline void set(QWidget* w, const char* role)
{
    const QString value = QString::fromLatin1(role);
    if (w->property(kProperty).toString() == value)
        return;
    w->setProperty(kProperty, value);
    if (w->testAttribute(Qt::WA_WState_Polished)) {
        w->style()->unpolish(w);
        w->style()->polish(w);
        w->update();
    }
}
}
