#pragma once
// The program's one page: the side bar with Task, Wallet and Setting, and the chosen section.
#include <QWidget>

class ProviderContainer;
class QStackedWidget;
class QButtonGroup;

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(ProviderContainer* ref, QWidget* parent = nullptr);

    int currentIndex() const;
    void setCurrentIndex(int index);
    QStackedWidget* pages() const { return m_pages; }

private:
    ProviderContainer* m_ref;
    QStackedWidget* m_pages = nullptr;
    QButtonGroup* m_sections = nullptr;
};
