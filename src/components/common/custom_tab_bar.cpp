#include "components/common/custom_tab_bar.h"

#include <QStackedWidget>

CustomTabBar::CustomTabBar(const QStringList& tabs, QStackedWidget* controller, QWidget* parent) : QTabBar(parent)
{
    setObjectName(QStringLiteral("customTabBar"));
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(true);
    setElideMode(Qt::ElideNone);
    setFocusPolicy(Qt::TabFocus); // arrow keys move between tabs once Tab reaches the bar
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(60);
    setStyleSheet(QStringLiteral(
        "QTabBar { background: transparent; }"
        "QTabBar::tab { background: transparent; color: #A6A9B9; font-size: 24px; font-weight: 600;"
        " height: 56px; padding: 0 4px; margin-right: 32px; border: none; border-bottom: 3px solid transparent; }"
        "QTabBar::tab:selected { color: #4762F0; border-bottom: 3px solid #4762F0; }"
        "QTabBar QToolButton { background: #1F2335; border: none; }"));
    for (const QString& t : tabs)
        addTab(t);
    setController(controller);
}

void CustomTabBar::setController(QStackedWidget* controller)
{
    if (m_controller)
        disconnect(this, &QTabBar::currentChanged, m_controller, nullptr);
    m_controller = controller;
    if (m_controller) {
        connect(this, &QTabBar::currentChanged, m_controller, &QStackedWidget::setCurrentIndex);
        m_controller->setCurrentIndex(currentIndex());
    }
}
