// Keyboard use of the real main window. On every page Tab walks the side bar and then the page's controls
// in reading order (left to right, top to bottom), each named for assistive tools, with no control
// skipped, none hidden off screen and no dead end: the walk comes back to the side bar, and Shift+Tab
// walks the same way back. The focused control is marked by the focus ring; Enter and Space press it.
#include "app/main_window.h"
#include "components/task/task_dialog_first_widget.h"
#include "config/script_runtime.h"
#include "pages/home_page.h"
#include "components/common/custom_tab_bar.h"
#include "pages/task_page.h"
#include "provider/all_balance_provider.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/task_list_provider.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QtTest>

namespace {
enum Page { task = 0, wallet = 1, setting = 2 };

QString nameOf(QWidget* w)
{
    if (!w)
        return QStringLiteral("<no focus>");
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    const QString n = i ? i->text(QAccessible::Name) : QString();
    return n.isEmpty() ? QStringLiteral("<unnamed %1>").arg(QString::fromLatin1(w->metaObject()->className())) : n;
}

// The window's own buttons (its title bar replaces the system one, except on Windows).
QStringList windowButtons()
{
#ifdef Q_OS_WIN
    return {};
#else
    return {QStringLiteral("Minimize"), QStringLiteral("Close")};
#endif
}

const QStringList kSideBar{QStringLiteral("Wallet"), QStringLiteral("Setting")}; // after "Task", where a walk starts

const QStringList kTaskPage{
    QStringLiteral("项目交互"), // the category tab bar (arrow keys choose the category)
    QStringLiteral("Retry failed"), QStringLiteral("历史记录"),
    QStringLiteral("Create"), QStringLiteral("Start"), QStringLiteral("演练"), QStringLiteral("Stop"), QStringLiteral("Delete"),
    QStringLiteral("EVM链合约交互"), QStringLiteral("zksync交互"), QStringLiteral("Layer Zero跨链"),
    QStringLiteral("Layerswap 跨链"), QStringLiteral("StarkNet交互"),
    QStringLiteral("全选"), QStringLiteral("任务列表")};

const QStringList kWalletPage{
    QStringLiteral("搜索钱包"), QStringLiteral("只看代理失败"), QStringLiteral("删除钱包"), QStringLiteral("取消选择"), QStringLiteral("导入钱包"),
    QStringLiteral("历史记录"),
    QStringLiteral("全选"), QStringLiteral("钱包列表"),
    QStringLiteral("关闭"), // the balance banner under the list
    QStringLiteral("查询余额"), QStringLiteral("检查代理"), QStringLiteral("批量转账"), QStringLiteral("OKX API 提币"),
    QStringLiteral("BN API提币")};

const QStringList kSettingFields{
    QStringLiteral("Capmonster API"), QStringLiteral("2cap API"),
    QStringLiteral("Anticap API"), QStringLiteral("Yescap API"),
    QStringLiteral("OKX API"), QStringLiteral("BN API"),
    QStringLiteral("RPC ETH"), // the chain chooser above the URL field
    QStringLiteral("任务进程预热"), // beside the caption over the most-jobs field
    QStringLiteral("RPC"), QStringLiteral("最大执行任务数"),
    QStringLiteral("比特浏览器"), QStringLiteral("Adspower"), QStringLiteral("执行结束是否关闭指纹浏览器"),
    QStringLiteral("执行结束是否保留指纹浏览器缓存"),
    QStringLiteral("保存"),
    QStringLiteral("区块浏览器 ETH"), QStringLiteral("区块浏览器 ARB"),
    QStringLiteral("区块浏览器 OP"), QStringLiteral("区块浏览器 Polygon"),
    QStringLiteral("区块浏览器 BSC"), QStringLiteral("区块浏览器 zkSync"),
    // the batch report's section
    QStringLiteral("Telegram Bot Token"), QStringLiteral("Telegram Chat ID"), QStringLiteral("Webhook URL"),
    QStringLiteral("发送测试消息"), QStringLiteral("保存报告设置"),
    // the per-wallet proxy section
    QStringLiteral("按钱包代理"), QStringLiteral("代理检查地址"),
    QStringLiteral("anvil 路径")}; // the dry run's anvil
} // namespace

class TstTabOrderPages : public QObject, guitest::GuiFixture {
    Q_OBJECT
    QString m_dir;
    ProviderContainer* m_ref = nullptr;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<walletfx::ToastRecorder> m_toasts;

    QWidget* sideBarStart() const { return m_window->findChild<QWidget*>(QStringLiteral("sectionTask")); }
    ImportWalletDataNotifier& wallets() const { return importWalletDataProvider(*m_ref); }

    void showPage(int page)
    {
        if (QApplication::activeWindow() != m_window.get()) {
            m_window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        }
        m_window->homePage()->setCurrentIndex(page);
        QTRY_COMPARE(m_window->homePage()->currentIndex(), page);
    }

    void setWallets(bool any)
    {
        if (any && wallets().state().wallets.isEmpty()) {
            const QString path = walletfx::writeFile(m_dir, QStringLiteral("w.csv"), walletfx::csvFile(3));
            ImportWalletDataNotifier::setFilePicker([path] { return std::optional<QString>(path); });
            wallets().importWallet();
            QTRY_COMPARE(wallets().state().wallets.size(), 3);
        } else if (!any && !wallets().state().wallets.isEmpty()) {
            wallets().setAllActive();
            QVERIFY(wallets().clearAnyWallet().isOk());
            QTRY_VERIFY(wallets().state().wallets.isEmpty());
        }
    }

    // Why the focused control does not count as reached: hidden, off screen, or (for anything but a text
    // field, which shows its own cursor) not marked by the focus ring.
    QString unseen(QWidget* f) const
    {
        if (!f || !f->isVisible())
            return QStringLiteral("hidden");
        // what the window shows of it, clipped by every scrolling ancestor
        QRect shown(f->mapTo(m_window.get(), QPoint(0, 0)), f->size());
        for (QWidget* p = f->parentWidget(); p && p != m_window.get(); p = p->parentWidget())
            shown &= QRect(p->mapTo(m_window.get(), QPoint(0, 0)), p->size());
        shown &= m_window->rect();
        if (shown.width() < qMin(f->width(), 8) || shown.height() < qMin(f->height(), 8))
            return QStringLiteral("not on screen");
        if (qobject_cast<QLineEdit*>(f))
            return {};
        auto* ring = m_window->findChild<QWidget*>(QStringLiteral("focusRing"));
        const QRect r(f->mapTo(m_window.get(), QPoint(0, 0)), f->size());
        if (!ring || !ring->isVisible() || !ring->geometry().contains(r.intersected(m_window->rect())))
            return QStringLiteral("no focus ring");
        return {};
    }

    // Presses key from the side bar's first entry until the focus is back there: the names met on the way
    // ("<...>" marks a control that was not reached as a user sees it).
    QStringList walk(Qt::Key key)
    {
        // the page as it opens, scrolled to its top
        for (QAbstractScrollArea* a : m_window->homePage()->pages()->currentWidget()->findChildren<QAbstractScrollArea*>())
            a->verticalScrollBar()->setValue(0);
        QWidget* start = sideBarStart();
        start->setFocus(Qt::TabFocusReason);
        QStringList seen;
        for (int i = 0; i < 100; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QWidget* f = QApplication::focusWidget();
            if (f == start)
                return seen;
            if (!f) // the keyboard lost its place: a dead end
                return seen << QStringLiteral("<focus lost>");
            const QString why = unseen(f);
            seen << (why.isEmpty() ? nameOf(f) : QStringLiteral("<%1: %2>").arg(nameOf(f), why));
        }
        seen << QStringLiteral("<never back at the side bar>");
        return seen;
    }

    // Moves the focus with Tab, as a user would, to the control named name.
    bool tabTo(const QString& name)
    {
        sideBarStart()->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 100; ++i) {
            if (nameOf(QApplication::focusWidget()) == name)
                return true;
            if (!QApplication::focusWidget())
                return false;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        m_dir = QDir::homePath() + QStringLiteral("/tab");
        startGui(m_dir + QStringLiteral("/data"));
        walletfx::usePrefs(m_dir);
        QVERIFY(walletfx::openDatabase(m_dir).isOk());
        m_toasts = std::make_unique<walletfx::ToastRecorder>();
        m_ref = &newProviders();
        m_window = std::make_unique<MainWindow>(m_ref);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    void cleanupTestCase()
    {
        m_window.reset();
        dropProviders();
        m_ref = nullptr;
    }

    void tabWalksEachPageInReadingOrder_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("category"); // of the Task page
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("withWallets");
        QTest::addColumn<QStringList>("order");
        const QSize big(1440, 960), small(1280, 720);
        const QStringList noWallet{QStringLiteral("导入钱包")}; // the banner shown while no wallet exists
        QTest::newRow("setting, no wallet") << int(setting) << 0 << big << false
                                            << kSideBar + noWallet + kSettingFields + windowButtons();
        QTest::newRow("task") << int(task) << 0 << big << true << kSideBar + kTaskPage + windowButtons();
        // the other categories: their header, no filter bar and no rows
        QTest::newRow("task, NFT抽奖") << int(task) << 1 << big << true
                                     << kSideBar + (QStringList{QStringLiteral("NFT抽奖")} + kTaskPage.mid(1, 7))
                                            + QStringList{QStringLiteral("全选")} + windowButtons();
        QTest::newRow("wallet") << int(wallet) << 0 << big << true << kSideBar + kWalletPage + windowButtons();
        QStringList noRows = kWalletPage; // "暂无数据" instead of the list
        noRows.removeAll(QStringLiteral("钱包列表"));
        QTest::newRow("wallet, no wallet") << int(wallet) << 0 << big << false << kSideBar + noRows + windowButtons();
        QTest::newRow("setting") << int(setting) << 0 << big << true << kSideBar + kSettingFields + windowButtons();
        // the smallest window: the setting page scrolls to whatever the keyboard reaches
        QTest::newRow("task, smallest window") << int(task) << 0 << small << true << kSideBar + kTaskPage + windowButtons();
        QTest::newRow("wallet, smallest window") << int(wallet) << 0 << small << true << kSideBar + kWalletPage + windowButtons();
        QTest::newRow("setting, smallest window") << int(setting) << 0 << small << true
                                                  << kSideBar + kSettingFields + windowButtons();
    }
    void tabWalksEachPageInReadingOrder()
    {
        QFETCH(int, page);
        QFETCH(int, category);
        QFETCH(QSize, size);
        QFETCH(bool, withWallets);
        QFETCH(QStringList, order);
        setWallets(withWallets);
        allBalanceSuccessProvider(*m_ref).set(3, 0); // the balance banner, with its close button
        m_window->resize(size);
        QTRY_COMPARE(m_window->size(), size);
        showPage(page);
        if (page == task)
            qobject_cast<TaskPage*>(m_window->homePage()->pages()->widget(task))->tabBar()->setCurrentIndex(category);

        const auto same = [](const QStringList& got, const QStringList& want) {
            return got == want ? QString()
                               : QStringLiteral("\n got: %1\nwant: %2").arg(got.join(" | "), want.join(" | "));
        };
        const QString forth = same(walk(Qt::Key_Tab), order);
        QVERIFY2(forth.isEmpty(), qPrintable(forth));
        QStringList back = order;
        std::reverse(back.begin(), back.end());
        const QString backwards = same(walk(Qt::Key_Backtab), back);
        QVERIFY2(backwards.isEmpty(), qPrintable(backwards));
    }

    // Enter and Space press the control Tab reached.
    void keysPressTheFocusedControl_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("effect");
        QTest::newRow("side bar, Space") << int(task) << "Setting" << int(Qt::Key_Space) << "page 2";
        QTest::newRow("side bar, Enter") << int(setting) << "Wallet" << int(Qt::Key_Return) << "page 1";
        QTest::newRow("select all, Space") << int(wallet) << "全选" << int(Qt::Key_Space) << "all ticked";
        QTest::newRow("clear selection, Enter") << int(wallet) << "取消选择" << int(Qt::Key_Return) << "none ticked";
        QTest::newRow("wallet row, Space") << int(wallet) << "钱包列表" << int(Qt::Key_Space) << "first row ticked";
        QTest::newRow("filter kind, Enter") << int(task) << "zksync交互" << int(Qt::Key_Return) << "filter toggles";
        QTest::newRow("filter kind, Space") << int(task) << "Layerswap 跨链" << int(Qt::Key_Space) << "filter toggles";
        QTest::newRow("create, Space") << int(task) << "Create" << int(Qt::Key_Space) << "task dialog";
        QTest::newRow("save, Enter") << int(setting) << "保存" << int(Qt::Key_Return) << "empty RPC toast";
    }
    void keysPressTheFocusedControl()
    {
        QFETCH(int, page);
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(QString, effect);
        setWallets(true);
        m_window->resize(1440, 960);
        showPage(page);
        wallets().clearActive();
        m_toasts->texts.clear();
        QVERIFY2(tabTo(control), qPrintable(control));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));

        TaskListNotifier& tasks = taskListProvider(*m_ref, 0);
        if (effect == QLatin1String("page 2")) {
            QTRY_COMPARE(m_window->homePage()->currentIndex(), 2);
        } else if (effect == QLatin1String("page 1")) {
            QTRY_COMPARE(m_window->homePage()->currentIndex(), 1);
        } else if (effect == QLatin1String("all ticked")) {
            QTRY_COMPARE(wallets().state().selectAccounts.size(), 3);
        } else if (effect == QLatin1String("none ticked")) {
            wallets().setActive(QStringLiteral("w2"));
            QVERIFY(!wallets().state().selectAccounts.isEmpty());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
            QTRY_VERIFY(wallets().state().selectAccounts.isEmpty());
        } else if (effect == QLatin1String("first row ticked")) {
            QTRY_COMPARE(wallets().state().selectAccounts.size(), 1);
            QVERIFY(wallets().state().selectAccounts.contains(QStringLiteral("w1")));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down); // arrows walk the rows
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
            QTRY_COMPARE(wallets().state().selectAccounts.size(), 2);
            QVERIFY(wallets().state().selectAccounts.contains(QStringLiteral("w2")));
        } else if (effect == QLatin1String("filter toggles")) {
            QTRY_VERIFY(tasks.state().isFilter);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key)); // a second press switches it off
            QTRY_VERIFY(!tasks.state().isFilter);
        } else if (effect == QLatin1String("task dialog")) {
            auto* taskPage = qobject_cast<TaskPage*>(m_window->homePage()->pages()->widget(task));
            QTRY_VERIFY(taskPage->dialog() && taskPage->dialog()->isVisible());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QTRY_VERIFY(!taskPage->dialog() || !taskPage->dialog()->isVisible());
        } else if (effect == QLatin1String("empty RPC toast")) {
            QTRY_VERIFY2(m_toasts->texts.contains(QStringLiteral("RPC 不可为空")), qPrintable(m_toasts->texts.join('|')));
        } else {
            QFAIL(qPrintable(effect));
        }
    }

    // The ring stays around the focused control when its page scrolls under it.
    void focusRingFollowsAScrolledControl()
    {
        setWallets(true);
        m_window->resize(1280, 720);
        QTRY_COMPARE(m_window->size(), QSize(1280, 720));
        showPage(setting);
        auto* scroll = m_window->homePage()->pages()->currentWidget()->findChild<QScrollArea*>();
        QVERIFY(scroll);
        scroll->verticalScrollBar()->setValue(0);
        QVERIFY(tabTo(QStringLiteral("保存")));
        QWidget* save = QApplication::focusWidget();
        QCOMPARE(unseen(save), QString());
        const int before = save->mapTo(m_window.get(), QPoint(0, 0)).y();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() + 120);
        QCOMPARE(save->mapTo(m_window.get(), QPoint(0, 0)).y(), before - 120); // it moved up
        QCOMPARE(unseen(save), QString()); // and the ring with it
    }

    // A control scrolled out of view has no ring (it would be drawn over whatever is there now); scrolled
    // back, it has the ring again.
    void focusRingLeavesAControlScrolledOutOfView()
    {
        QWidget host;
        host.resize(300, 240);
        auto* scroll = new QScrollArea(&host);
        scroll->setGeometry(0, 40, 300, 200);
        auto* body = new QWidget;
        body->resize(280, 1000);
        auto* top = new QPushButton(QStringLiteral("top"), body);
        top->setGeometry(10, 10, 100, 30);
        scroll->setWidget(body);
        host.show();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        top->setFocus(Qt::TabFocusReason);
        auto* ring = host.findChild<QWidget*>(QStringLiteral("focusRing"));
        QVERIFY(ring && ring->isVisible());
        scroll->verticalScrollBar()->setValue(500);
        QVERIFY(!ring->isVisible());
        scroll->verticalScrollBar()->setValue(0);
        QVERIFY(ring->isVisible());
        QVERIFY(ring->geometry().contains(QRect(top->mapTo(&host, QPoint(0, 0)), top->size())));
    }

    // The arrow keys move between the side bar's entries and show the section, and every entry stays on
    // the Tab path afterwards.
    void sideBarArrowsSwitchSections()
    {
        showPage(task);
        sideBarStart()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTRY_COMPARE(m_window->homePage()->currentIndex(), int(wallet));
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("Wallet"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTRY_COMPARE(m_window->homePage()->currentIndex(), int(setting));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTRY_COMPARE(m_window->homePage()->currentIndex(), int(wallet));
        QCOMPARE(walk(Qt::Key_Tab).mid(0, 2), kSideBar);
    }
};

QTEST_MAIN(TstTabOrderPages)
#include "tst_tab_order_pages.moc"
