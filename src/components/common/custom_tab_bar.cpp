/*
 * Builds the tab row and makes a page stack follow it. Tab changes go to the stack by index, so
 * pages must be in the order of the tabs; the stack's own changes do not move the tabs.
 */
#include "components/common/custom_tab_bar.h"
#include "components/common/style_roles.h"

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
        // The signal comes only with the next change, so a new stack is brought to the current tab
        // here.
        m_controller->setCurrentIndex(currentIndex());
    }
}
