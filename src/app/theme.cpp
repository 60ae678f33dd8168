/*
 * Dresses the whole application: apply() sets the style, the palette, the font and the sheet, in
 * that order. The sheet is kept as text with colour names in it, and styleSheet() swaps each name
 * for the CSS value of the colour that roles() lists under it. Palette and sheet work side by
 * side: the sheet's general QWidget rule gives text a colour but no background, so a plain
 * window's background comes from the palette.
 */
#include "app/theme.h"

#include "components/common/palette.h"
#include "components/common/style_roles.h"

#include <QApplication>
#include <QFont>
#include <QHash>
#include <QPalette>
#include <QRegularExpression>
#include <QStyleFactory>

namespace theme {
namespace {
// The sheet names its colours by role ("@accent"); styleSheet() puts in the palette's values.
const char* const kSheet =
    "QWidget { color: @text; font-size: 14px; }"
    "QToolTip { color: @text; background: @field; border: none; padding: 6px; }"
    "QScrollBar:vertical { background: transparent; width: 8px; }"
    "QScrollBar::handle:vertical { background: @border; border-radius: 4px; min-height: 24px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
    "QScrollBar:horizontal { background: transparent; height: 8px; }"
    "QScrollBar::handle:horizontal { background: @border; border-radius: 4px; min-width: 24px; }"
    // panels, banners and bars, by object or class name
    "#titleBar { background: @panel; }"
    "#titleBar QPushButton { background: transparent; border: none; color: @muted; font-size: 16px;"
    " min-width: 44px; min-height: 32px; }"
    "#titleBar QPushButton:hover { background: @field; color: @text; }"
    "#titleBar QPushButton#closeButton:hover { background: @danger; }"
    "#sideBar { background: @panel; }"
    "#settingBody { background: transparent; }"
    "#noWalletBanner { background: @field; border-radius: 12px; }"
    "#transferBox { background: @field; border-radius: 12px; }"
    "QWidget#taskDialogPanel { background: @panel; border-radius: 16px; }"
    "#choicePopup { background: @field; border: 1px solid @disabled; border-radius: 8px; }"
    "ResultBanner { background: @field; border-radius: 8px; }"
    "CustomTabBar { background: transparent; }"
    "CustomTabBar::tab { background: transparent; color: @muted; font-size: 24px; font-weight: 600;"
    " height: 56px; padding: 0 4px; margin-right: 32px; border: none; border-bottom: 3px solid transparent; }"
    "CustomTabBar::tab:selected { color: @accent; border-bottom: 3px solid @accent; }"
    "CustomTabBar[role=\"compactTabs\"]::tab { font-size: 18px; margin-right: 20px; }"
    "CustomTabBar QToolButton { background: @panel; border: none; }"
    "#walletAlertPanel { background: @lightPanel; border-radius: 12px; }"
    "#walletAlertPanel QLabel { color: @lightText; font-size: 14px; background: transparent; }"
    "#walletSelectAll { color: @accent; }"
    "#walletAlertPanel QListView { background: transparent; border: none; }"
    "QLabel#walletCountBox { background: @accent; color: @text; border-radius: 6px; font-size: 12px;"
    " padding: 0 6px; }"
    // text fields: the shared input, the search box (its magnifier takes the left space) and the
    // wallet pickers (their drop-down arrow takes the right space)
    "CommonInput { background: @field; border: 1px solid @muted; border-radius: 8px; color: @text;"
    " padding: 0 16px 0 16px; font-size: 14px; selection-background-color: @accent; }"
    "CommonInput:focus { border: 1px solid @muted; }"
    "SearchInput { padding: 0 16px 0 8px; }"
    "PickerField { background: @field; border: 1px solid @muted; border-radius: 8px; color: @text;"
    " padding: 0 44px 0 16px; font-size: 14px; selection-background-color: @accent; }"
    "WalletAccountInput { padding: 0 44px 0 12px; }"
    "PickerField[role=\"dialogField\"] { background: @deep; }"
    // the chain chooser's menu
    "QMenu#chainMenu { background: @field; border: 1px solid @border; border-radius: 8px; padding: 4px; }"
    "QMenu#chainMenu::item { color: @text; padding: 13px 24px 13px 12px; border-radius: 6px; font-size: 14px; }"
    "QMenu#chainMenu::item:selected { background: @panel; }"
    "QMenu#chainMenu::icon { padding-left: 10px; }"
    // the History view: filters, the runs' table and the hash list; the Task page's cut-off banner
    "#historyDialog QComboBox, #historyDialog QDateEdit { background: @field; border: 1px solid @border;"
    " border-radius: 8px; padding: 4px 10px; min-height: 30px; }"
    "#historyDialog QComboBox QAbstractItemView { background: @field; selection-background-color: @accent; }"
    "#historyDialog QCheckBox { spacing: 6px; }"
    "#historyDialog QTableView { background: transparent; border: none; gridline-color: transparent;"
    " selection-background-color: @border; selection-color: @text; alternate-background-color: @alternateRow; }"
    "#historyDialog QTableView::item { padding: 0 6px; }"
    "#historyDialog QHeaderView::section { background: @panel; color: @muted; border: none;"
    " border-bottom: 1px solid @border; padding: 6px; }"
    "#historyDialog QListWidget { background: @deep; border: 1px solid @border; border-radius: 8px;"
    " padding: 4px; font-family: monospace; }"
    "#historyDialog QListWidget::item { padding: 3px 4px; }"
    "#historyDialog QListWidget::item:selected { background: @accent; }"
    "#resumeBatchNotice { background: @field; border-radius: 8px; }"
    "QLabel#resumeBatchText { color: @text; }"
    "QLabel#toast { background: @toast; color: @text; border-radius: 10px; padding: 10px 20px;"
    " font-size: 14px; }"
    // roles (style_role::set)
    "*[role=\"plainButton\"] { border: none; background: transparent; }"
    "*[role=\"caption\"] { color: @muted; }"
    "*[role=\"note\"] { color: @muted; font-size: 12px; }"
    "*[role=\"dialogTitle\"] { font-size: 20px; font-weight: 600; }"
    "*[role=\"sectionTitle\"] { color: @text; font-size: 16px; font-weight: 600; }"
    "*[role=\"panelTitle\"] { color: @text; font-size: 20px; font-weight: 600; }"
    "*[role=\"fieldLabel\"] { color: @text; font-size: 14px; }"
    "*[role=\"warning\"] { color: @warning; font-size: 13px; }"
    "*[role=\"comingSoon\"] { font-size: 40px; font-weight: 600; color: @text; }"
    "*[role=\"statusValue\"] { color: @softText; font-size: 12px; }"
    "*[role=\"popupText\"] { color: @text; font-size: 14px; background: transparent; }"
    "*[role=\"divider\"] { background: @disabled; }"
    "*[role=\"dimmed\"] { color: @dimmedText; }"
    "*[role=\"optionOn\"] { color: @optionOnText; }"
    "*[role=\"linkButton\"] { border: none; background: transparent; color: @accent; font-weight: 600; }"
    "QScrollArea[role=\"clearScroll\"], QScrollArea[role=\"clearScroll\"] > QWidget > QWidget"
    " { background: transparent; }"
    "QListView[role=\"clearList\"] { background: transparent; color: @text; }";

// Maps the names the sheet may use to palette colours. A new name in the sheet needs an entry
// here, spelt the same down to upper and lower case, since the lookup is exact. Names are made of
// ASCII letters alone: the pattern in styleSheet() stops at a digit or hyphen, so "@panel2" would
// be looked up as "panel" and leave the "2" behind the colour.
const QHash<QString, QColor>& roles()
{
    // Built on the first call and kept from then on, so iterators from separate calls point into
    // the same table; styleSheet() compares the result of one call with constEnd() from another.
    static const QHash<QString, QColor> byName{
        {QStringLiteral("text"), palette::kText},
        {QStringLiteral("muted"), palette::kMuted},
        {QStringLiteral("softText"), palette::kSoftText},
        {QStringLiteral("dimmedText"), palette::kDimmedText},
        {QStringLiteral("optionOnText"), palette::kOptionOnText},
        {QStringLiteral("panel"), palette::kPanel},
        {QStringLiteral("field"), palette::kField},
        {QStringLiteral("alternateRow"), palette::kAlternateRow},
        {QStringLiteral("deep"), palette::kDeep},
        {QStringLiteral("border"), palette::kBorder},
        {QStringLiteral("disabled"), palette::kDisabled},
        {QStringLiteral("accent"), palette::kAccent},
        {QStringLiteral("danger"), palette::kDanger},
        {QStringLiteral("warning"), palette::kWarning},
        {QStringLiteral("attention"), palette::kAttention},
        {QStringLiteral("toast"), palette::kToast},
        {QStringLiteral("lightPanel"), palette::kLightPanel},
        {QStringLiteral("lightText"), palette::kLightText},
    };
    return byName;
}
} // namespace

// Goes through the sheet once, copying the text between names and putting a colour in place of
// each name. For "#titleBar { background: @panel; }" it copies up to the "@", looks up "panel",
// appends that colour's CSS text and carries on at the ";". The inserted text is not searched
// again.
QString styleSheet()
{
    // The match takes as many letters as it can, so "@lightPanel" is one name, and a name that
    // begins like another, say "@textMuted", would not be mistaken for "@text".
    static const QRegularExpression role(QStringLiteral("@([A-Za-z]+)"));
    const QString sheet = QString::fromUtf8(kSheet);
    QString out;
    out.reserve(sheet.size());
    qsizetype from = 0;
    for (auto it = role.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(sheet).sliced(from, m.capturedStart() - from);
        const auto colour = roles().constFind(m.captured(1));
        // In a debug build an unknown name stops the program here. Where asserts are compiled out,
        // the next line puts the name back as it was, "@" included, and the text around it is
        // still copied.
        Q_ASSERT_X(colour != roles().constEnd(), "theme::styleSheet", "a colour role the palette lacks");
        out += colour != roles().constEnd() ? palette::css(*colour) : m.captured(0);
        from = m.capturedEnd();
    }
    // The text after the last name. In a sheet without names from is still 0, and this copies it
    // whole.
    out += QStringView(sheet).sliced(from);
    return out;
}

void apply(QApplication& app)
{
    // The application takes ownership of the style object, so it is not deleted here. Fusion takes
    // its colours from the palette on every platform, where a native style may ignore much of it.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, palette::kWindow);
    p.setColor(QPalette::WindowText, palette::kText);
    p.setColor(QPalette::Base, palette::kBase);
    p.setColor(QPalette::AlternateBase, palette::kPanel);
    p.setColor(QPalette::Text, palette::kText);
    p.setColor(QPalette::Button, palette::kField);
    p.setColor(QPalette::ButtonText, palette::kText);
    p.setColor(QPalette::Highlight, palette::kAccent);
    p.setColor(QPalette::HighlightedText, palette::kText);
    p.setColor(QPalette::ToolTipBase, palette::kField);
    p.setColor(QPalette::ToolTipText, palette::kText);
    p.setColor(QPalette::PlaceholderText, palette::kMuted);
    // The calls above set a role for the active, inactive and disabled states at once. These two
    // narrow it for disabled text and must follow them, or the general call would overwrite the
    // muted colour.
    p.setColor(QPalette::Disabled, QPalette::Text, palette::kMuted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, palette::kMuted);
    app.setPalette(p);

    // Starts from the current font, so whatever is not set below keeps its value.
    QFont f = app.font();
    // Tried in order: the second family supplies the Chinese characters the first lacks, and the
    // generic name stands in where neither is installed.
    f.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
    // Equals the sheet's size for QWidget; change both together, or text the sheet does not reach
    // will differ from the rest.
    f.setPixelSize(14);
    f.setWeight(QFont::Normal);
    app.setFont(f);

    // Where the sheet and the palette or font set above speak of the same property, the sheet's
    // rule wins.
    app.setStyleSheet(styleSheet());
}

}
