#pragma once
// The one window: 1280 x 720 at least, centred, with the state container, the toast layer and the home
// page. On Linux and macOS the system title bar is hidden and the window draws its own.
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QCloseEvent;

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
    static constexpr int kMinWidth = 1280;
    static constexpr int kMinHeight = 720;
    static constexpr int kOpenWidth = 1440; // first size, where the screen has room for it
    static constexpr int kOpenHeight = 960;

    explicit MainWindow(ProviderContainer* container, QWidget* parent = nullptr);

    ProviderContainer* container() const { return m_container; }
    ToastLayer* toastLayer() const { return m_toasts; }
    HomePage* homePage() const { return m_home; }
    AppStartup* startup() const { return m_startup; }

    // The program's icon (the packaged SVG) at the usual sizes.
    static QIcon appIcon();

    // Applies the window options and shows the window centred with the input focus.
    void showCentered();

    // The question asked when the window is closed while jobs run (open while it waits for an answer):
    // "停止并退出" stops every job and quits, "取消" keeps everything running.
    QMessageBox* quitQuestion() const { return m_quitQuestion; }
    static QString quitQuestionText(int jobs);

protected:
    // With jobs running, asks first; stopping them then closes the window.
    void closeEvent(QCloseEvent* e) override;

private:
    ProviderContainer* m_container;
    ToastLayer* m_toasts = nullptr;
    HomePage* m_home = nullptr;
    QPointer<QMessageBox> m_quitQuestion;
    bool m_quitConfirmed = false;
    AppStartup* m_startup = nullptr;
};
