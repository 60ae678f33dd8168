#pragma once
// The program's one page: the side bar (logo, Task / Wallet / Setting, the status block) and the chosen
// section. It shows what the start-up brings (the status holder, the version text); it starts nothing.
#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <utility>

class ProviderContainer;
class QStackedWidget;
class QButtonGroup;
class QLabel;
class QVBoxLayout;

// One section entry of the side bar: a rounded box with an icon and a label; the marked one is lighter
// with an accent icon and a white label.
class SideBarItem : public QAbstractButton {
    Q_OBJECT
public:
    SideBarItem(const QString& icon, const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {168, 48}; }

protected:
    void paintEvent(QPaintEvent*) override;
    // Every entry stays on the Tab path (a button group would leave only the marked one there).
    void focusInEvent(QFocusEvent* e) override;

private:
    QString m_icon;
};

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(ProviderContainer* ref, QWidget* parent = nullptr);

    int currentIndex() const;
    void setCurrentIndex(int index);
    QStackedWidget* pages() const { return m_pages; }
    QString versionText() const { return m_version; }
    void setVersionText(const QString& version);
    // The timer that refreshes the chain status (owned by the start-up).
    QTimer* refreshTimer() const { return m_timer; }
    void setRefreshTimer(QTimer* timer) { m_timer = timer; }

private:
    // The parts of the page: the side bar, its section entries, the sections' pages, the status block.
    std::pair<QWidget*, QVBoxLayout*> _buildSideBar();
    void _buildSections(QWidget* bar, QVBoxLayout* col);
    void _buildPages();
    void _buildStatusBlock(QWidget* bar, QVBoxLayout* col);
    void _connectState();

    void _redrawStatus();

    ProviderContainer* m_ref;
    QStackedWidget* m_pages = nullptr;
    QButtonGroup* m_sections = nullptr;
    QWidget* m_status = nullptr;
    QLabel* m_versionValue = nullptr;
    QLabel* m_gasValue = nullptr;
    QLabel* m_blockValue = nullptr;
    QPointer<QTimer> m_timer;
    QString m_version = QStringLiteral("1.0");
};
