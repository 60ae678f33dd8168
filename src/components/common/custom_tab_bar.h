#pragma once
// A row of text tabs (60 high, 24 px semi-bold labels; the chosen one and its underline accent blue,
// the others grey), scrollable when wider than its space. The controller is the page switcher it drives.
#include <QTabBar>

class QStackedWidget;

class CustomTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit CustomTabBar(const QStringList& tabs, QStackedWidget* controller = nullptr, QWidget* parent = nullptr);
    void setController(QStackedWidget* controller);

private:
    QStackedWidget* m_controller = nullptr;
};
