#pragma once
// The one window: 1440 x 960 at least, centred, with the state container, the toast layer and the home
// page. On Linux and macOS the system title bar is hidden and the window draws its own.
#include <QWidget>

class ProviderContainer;
class ToastLayer;
class HomePage;
class AppStartup;

class TitleBar : public QWidget {
    Q_OBJECT
public:
    explicit TitleBar(QWidget* window);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    QWidget* m_window;
    QPoint m_pressOffset;
    bool m_dragging = false;
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 1440;
    static constexpr int kMinHeight = 960;

    explicit MainWindow(ProviderContainer* container, QWidget* parent = nullptr);

    ProviderContainer* container() const { return m_container; }
    ToastLayer* toastLayer() const { return m_toasts; }
    HomePage* homePage() const { return m_home; }
    AppStartup* startup() const { return m_startup; }

    // Applies the window options and shows the window centred with the input focus.
    void showCentered();

private:
    ProviderContainer* m_container;
    ToastLayer* m_toasts = nullptr;
    HomePage* m_home = nullptr;
    AppStartup* m_startup = nullptr;
};
