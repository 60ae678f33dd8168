#include "app/theme.h"

#include "components/common/style_roles.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace theme {

void apply(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, kSeed);
    p.setColor(QPalette::WindowText, kText);
    p.setColor(QPalette::Base, kSurface);
    p.setColor(QPalette::AlternateBase, kSideBar);
    p.setColor(QPalette::Text, kText);
    p.setColor(QPalette::Button, kSelected);
    p.setColor(QPalette::ButtonText, kText);
    p.setColor(QPalette::Highlight, kAccent);
    p.setColor(QPalette::HighlightedText, kText);
    p.setColor(QPalette::ToolTipBase, kSelected);
    p.setColor(QPalette::ToolTipText, kText);
    p.setColor(QPalette::PlaceholderText, kGrey);
    p.setColor(QPalette::Disabled, QPalette::Text, kGrey);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, kGrey);
    app.setPalette(p);

    QFont f = app.font();
    f.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
    f.setPixelSize(14);
    f.setWeight(QFont::Normal);
    app.setFont(f);

    app.setStyleSheet(QStringLiteral(
        "QWidget { color: #FFFFFF; font-size: 14px; }"
        "QToolTip { color: #FFFFFF; background: #2B2E41; border: none; padding: 6px; }"
        "QScrollBar:vertical { background: transparent; width: 8px; }"
        "QScrollBar::handle:vertical { background: #3A3E55; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
        "QScrollBar:horizontal { background: transparent; height: 8px; }"
        "QScrollBar::handle:horizontal { background: #3A3E55; border-radius: 4px; min-width: 24px; }"
        // panels, banners and bars, by object or class name
        "#titleBar { background: #1F2335; }"
        "#titleBar QPushButton { background: transparent; border: none; color: #A6A9B9; font-size: 16px;"
        " min-width: 44px; min-height: 32px; }"
        "#titleBar QPushButton:hover { background: #2B2E41; color: #FFFFFF; }"
        "#titleBar QPushButton#closeButton:hover { background: #E5484D; }"
        "#sideBar { background: #1F2335; }"
        "#settingBody { background: transparent; }"
        "#noWalletBanner { background: #2B2E41; border-radius: 12px; }"
        "#transferBox { background: #2B2E41; border-radius: 12px; }"
        "QWidget#taskDialogPanel { background: #1F2335; border-radius: 16px; }"
        "#choicePopup { background: #2B2E41; border: 1px solid #565867; border-radius: 8px; }"
        "ResultBanner { background: #2B2E41; border-radius: 8px; }"
        "CustomTabBar { background: transparent; }"
        "CustomTabBar::tab { background: transparent; color: #A6A9B9; font-size: 24px; font-weight: 600;"
        " height: 56px; padding: 0 4px; margin-right: 32px; border: none; border-bottom: 3px solid transparent; }"
        "CustomTabBar::tab:selected { color: #4762F0; border-bottom: 3px solid #4762F0; }"
        "CustomTabBar[role=\"compactTabs\"]::tab { font-size: 18px; margin-right: 20px; }"
        "CustomTabBar QToolButton { background: #1F2335; border: none; }"
        "#walletAlertPanel { background: #FFFFFF; border-radius: 12px; }"
        "#walletAlertPanel QLabel { color: #191D31; font-size: 14px; background: transparent; }"
        "#walletSelectAll { color: #4762F0; }"
        "#walletAlertPanel QListView { background: transparent; border: none; }"
        "QLabel#walletCountBox { background: #4762F0; color: #FFFFFF; border-radius: 6px; font-size: 12px;"
        " padding: 0 6px; }"
        // text fields: the shared input, the search box (its magnifier takes the left space) and the
        // wallet pickers (their drop-down arrow takes the right space)
        "CommonInput { background: #2B2E41; border: 1px solid #A6A9B9; border-radius: 8px; color: #FFFFFF;"
        " padding: 0 16px 0 16px; font-size: 14px; selection-background-color: #4762F0; }"
        "CommonInput:focus { border: 1px solid #A6A9B9; }"
        "SearchInput { padding: 0 16px 0 8px; }"
        "PickerField { background: #2B2E41; border: 1px solid #A6A9B9; border-radius: 8px; color: #FFFFFF;"
        " padding: 0 44px 0 16px; font-size: 14px; selection-background-color: #4762F0; }"
        "WalletAccountInput { padding: 0 44px 0 12px; }"
        "PickerField[role=\"dialogField\"] { background: #191D31; }"
        // the chain chooser's menu
        "QMenu#chainMenu { background: #2B2E41; border: 1px solid #3A3E55; border-radius: 8px; padding: 4px; }"
        "QMenu#chainMenu::item { color: #FFFFFF; padding: 13px 24px 13px 12px; border-radius: 6px; font-size: 14px; }"
        "QMenu#chainMenu::item:selected { background: #1F2335; }"
        "QMenu#chainMenu::icon { padding-left: 10px; }"
        // the History view: filters, the runs' table and the hash list; the Task page's cut-off notice
        "#historyDialog QComboBox, #historyDialog QDateEdit { background: #2B2E41; border: 1px solid #3A3E55;"
        " border-radius: 8px; padding: 4px 10px; min-height: 30px; }"
        "#historyDialog QComboBox QAbstractItemView { background: #2B2E41; selection-background-color: #4762F0; }"
        "#historyDialog QCheckBox { spacing: 6px; }"
        "#historyDialog QTableView { background: transparent; border: none; gridline-color: transparent;"
        " selection-background-color: #3A3E55; selection-color: #FFFFFF; alternate-background-color: #23273A; }"
        "#historyDialog QTableView::item { padding: 0 6px; }"
        "#historyDialog QHeaderView::section { background: #1F2335; color: #A6A9B9; border: none;"
        " border-bottom: 1px solid #3A3E55; padding: 6px; }"
        "#historyDialog QListWidget { background: #191D31; border: 1px solid #3A3E55; border-radius: 8px;"
        " padding: 4px; font-family: monospace; }"
        "#historyDialog QListWidget::item { padding: 3px 4px; }"
        "#historyDialog QListWidget::item:selected { background: #4762F0; }"
        "#cutOffNotice { background: #2B2E41; border-radius: 12px; }"
        "QLabel#cutOffText { color: #FCAC56; }"
        "QLabel#toast { background: rgba(0,0,0,222); color: #FFFFFF; border-radius: 10px; padding: 10px 20px;"
        " font-size: 14px; }"
        // roles (style_role::set)
        "*[role=\"plainButton\"] { border: none; background: transparent; }"
        "*[role=\"caption\"] { color: #A6A9B9; }"
        "*[role=\"note\"] { color: #A6A9B9; font-size: 12px; }"
        "*[role=\"dialogTitle\"] { font-size: 20px; font-weight: 600; }"
        "*[role=\"sectionTitle\"] { color: #FFFFFF; font-size: 16px; font-weight: 600; }"
        "*[role=\"panelTitle\"] { color: #FFFFFF; font-size: 20px; font-weight: 600; }"
        "*[role=\"fieldLabel\"] { color: #FFFFFF; font-size: 14px; }"
        "*[role=\"warning\"] { color: #F5A623; font-size: 13px; }"
        "*[role=\"comingSoon\"] { font-size: 40px; font-weight: 600; color: white; }"
        "*[role=\"statusValue\"] { color: #E6E8F0; font-size: 12px; }"
        "*[role=\"popupText\"] { color: #FFFFFF; font-size: 14px; background: transparent; }"
        "*[role=\"divider\"] { background: #565867; }"
        "*[role=\"dimmed\"] { color: rgba(255,255,255,0.45); }"
        "*[role=\"optionOn\"] { color: rgba(255,255,255,0.8); }"
        "*[role=\"linkButton\"] { border: none; background: transparent; color: #4762F0; font-weight: 600; }"
        "QScrollArea[role=\"clearScroll\"], QScrollArea[role=\"clearScroll\"] > QWidget > QWidget"
        " { background: transparent; }"
        "QListView[role=\"clearList\"] { background: transparent; color: #FFFFFF; }"));
}

}
