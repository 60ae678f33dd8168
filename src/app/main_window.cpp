#include "app/main_window.h"

#include "app/app_startup.h"
#include "app/theme.h"
#include "components/common/confirm_dialog.h"
#include "components/common/toast_layer.h"
#include "components/common/accessibility.h"
#include "pages/home_page.h"
#include "provider/batch_runner.h"
#include "provider/job_run.h"
#include "utils/run_journal.h"
#include "components/common/style_roles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <algorithm>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

static void registerAppIcon() { Q_INIT_RESOURCE(app_icon); }

namespace {

// What assistive tools are told the window and the new-task panel are. Drawn frameless, the window would
// pass for a plain panel ("filler"), and the new-task panel, a modal layer over the page, for part of it.
QAccessibleInterface* windowRoles(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* w = static_cast<QWidget*>(object);
    if (className == QLatin1String("MainWindow"))
        return new QAccessibleWidget(w, QAccessible::Window); // the desktop's application frame
    if (className == QLatin1String("TaskDialogFirstWidget"))
        return new QAccessibleWidget(w, QAccessible::Dialog);
    return nullptr;
}

} // namespace

QIcon MainWindow::appIcon()
{
    registerAppIcon();
    // Drawn here at each size, so no image plugin is needed to show it.
    QSvgRenderer svg(QStringLiteral(":/app/qor.svg"));
    QIcon icon;
    if (!svg.isValid())
        return icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(0, 0, size, size));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

TitleBar::TitleBar(QWidget* window) : QWidget(window), m_window(window)
{
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(32);
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 0, 0);
    row->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("QOR"), this);
    style_role::set(title, style_role::kNote);
    row->addWidget(title);
    row->addStretch(1);
    auto* min = new QPushButton(QStringLiteral("—"), this);
    min->setObjectName(QStringLiteral("minimizeButton"));
    min->setToolTip(QStringLiteral("Minimize"));
    min->setFocusPolicy(Qt::NoFocus);
    auto* close = new QPushButton(QStringLiteral("✕"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setToolTip(QStringLiteral("Close"));
    close->setFocusPolicy(Qt::NoFocus);
    row->addWidget(min);
    row->addWidget(close);
    connect(min, &QPushButton::clicked, window, &QWidget::showMinimized);
    connect(close, &QPushButton::clicked, window, &QWidget::close);
}

void TitleBar::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Let the window system move the window where it can (Wayland needs this); else move it by hand.
    if (m_window->windowHandle() && m_window->windowHandle()->startSystemMove())
        return;
    m_dragging = true;
    m_pressOffset = e->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
}

void TitleBar::mouseMoveEvent(QMouseEvent* e)
{
    if (m_dragging && (e->buttons() & Qt::LeftButton))
        m_window->move(e->globalPosition().toPoint() - m_pressOffset);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent*)
{
    m_dragging = false;
    m_window->isMaximized() ? m_window->showNormal() : m_window->showMaximized();
}

MainWindow::MainWindow(ProviderContainer* container, QWidget* parent)
    : QWidget(parent), m_container(container)
{
    a11y::install(); // keyboard and assistive-tool support, before the first control exists
    QAccessible::installFactory(windowRoles); // Qt keeps a factory once however often it is installed
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("QOR"));
    setWindowIcon(appIcon());
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kMinWidth, kMinHeight);
#ifndef Q_OS_WIN
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Window);
#endif
    setAutoFillBackground(true);

    // The toast layer comes first: the home page's start-up already has things to say.
    m_toasts = new ToastLayer(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
#ifndef Q_OS_WIN
    col->addWidget(new TitleBar(this));
#endif
    m_home = new HomePage(container, this);
    col->addWidget(m_home, 1);
    m_toasts->raise();

    // Start-up, once the pages exist to show what it loads.
    m_startup = new AppStartup(container, this);
    m_home->setRefreshTimer(m_startup->refreshTimer());
    connect(m_startup, &AppStartup::versionChanged, m_home, &HomePage::setVersionText);
    m_startup->start();
}

void MainWindow::showCentered()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The roomy first size where the screen has it, down to the minimum on a small laptop.
        const QRect avail = screen->availableGeometry();
        resize(std::max(kMinWidth, std::min(kOpenWidth, avail.width())),
               std::max(kMinHeight, std::min(kOpenHeight, avail.height())));
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    activateWindow();
}

QString MainWindow::quitQuestionText(int jobs)
{
    if (jobs == 1)
        return QStringLiteral("有 1 个任务正在运行，停止它并退出？");
    return QStringLiteral("有 %1 个任务正在运行，停止它们并退出？").arg(jobs);
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    const int jobs = JobRun::activeCount();
    if (m_quitConfirmed || jobs == 0) {
        if (m_quitConfirmed) // the user stopped them: not a batch cut off, nothing to offer again
            RunJournal::instance().stopOpenRunsAtClose();
        BatchRunner::stopAll(); // no queued job starts any more
        if (jobs > 0)
            JobRun::stopAll(); // every worker is told to end before the program does
        e->accept();
        return;
    }
    e->ignore();
    if (m_quitQuestion) {
        m_quitQuestion->raise();
        return;
    }
    // Asked like the program's other questions, without blocking: the jobs keep reporting meanwhile.
    m_quitQuestion = askConfirm(this, quitQuestionText(jobs), QStringLiteral("停止并退出"), [this] {
        m_quitConfirmed = true;
        close();
    });
    m_quitQuestion->setObjectName(QStringLiteral("quitQuestion"));
}
