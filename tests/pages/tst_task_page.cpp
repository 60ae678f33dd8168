// The Task page: tabs, action bar, filter bar, select-all, and the rows with their taps, driven offscreen.
#include "components/common/custom_tab_bar.h"
#include "components/selectors/choice_popup.h"
#include "components/selectors/selected_button.h"
#include "components/task/dry_run_dialog_widget.h"
#include "components/task/task_category_view.h"
#include "components/task/task_dialog_first_widget.h"
#include "components/task/task_list_model.h"
#include "components/task/task_project_view.h"
#include "pages/task_page.h"
#include "provider/dry_run.h"
#include "provider/provider_container.h"
#include "support/task_dialog_driver.h"
#include "support/gui_fixture.h"
#include "support/task_support.h"
#include "support/test_env.h"
#include "utils/global_ref.h"
#include "utils/notices.h"
#include "utils/preferences.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QListView>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tasktest;

class TestTaskPage : public QObject, guitest::GuiFixture {
    Q_OBJECT

    QTemporaryDir m_tmp;
    ProviderContainer* m_ref = nullptr;
    std::unique_ptr<TaskPage> m_page;

    // Delete on the action bar, and "删除" in its question (none is asked when nothing is selected).
    void deleteSelected()
    {
        QTest::mouseClick(m_page->findChild<QWidget*>("taskDelete"), Qt::LeftButton);
        if (auto* box = m_page->window()->findChild<QMessageBox*>("confirmDialog"))
            QTest::mouseClick(box->findChild<QPushButton*>("confirmYes"), Qt::LeftButton);
    }
    TaskListNotifier& list(int i = 0)
    {
        auto& n = taskListProvider(*m_ref, i);
        n.rpcSource = [] { return zkRpc(); };
        return n;
    }
    TaskProjectView* view() { return m_page->projectView(0); }
    // Taps a part of the row showing this serial number.
    void tapRow(int serial, TaskRowDelegate::Part part)
    {
        QListView* lv = view()->listView();
        const int row = view()->model()->rowOf(serial);
        QVERIFY(row >= 0);
        const QModelIndex idx = view()->model()->index(row);
        lv->scrollTo(idx);
        const QRect r = lv->visualRect(idx);
        QTest::mouseClick(lv->viewport(), Qt::LeftButton, {}, TaskRowDelegate::partRect(r, part).center());
    }
    TaskItem kindRow(int n, const QString& kind)
    {
        TaskItem r = jobRow(n, "sleep=5");
        setKey(r, "category", kind);
        return r;
    }
    QStringList toastsDuring(const std::function<void()>& f)
    {
        QSignalSpy spy(&Notices::instance(), &Notices::toastRequested);
        f();
        QStringList out;
        for (const auto& a : spy)
            out << a[0].toString();
        return out;
    }

private slots:
    void initTestCase()
    {
        startGui();
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath("prefs.ini"));
        useFixture(ScriptRuntime::instance());
    }
    void init()
    {
        m_ref = &newProviders();
        list(0);
        m_page = std::make_unique<TaskPage>(m_ref);
        m_page->resize(1400, 900);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }
    void cleanup()
    {
        for (const auto& r : list().state().data)
            if (r->process)
                r->process->kill();
        m_page.reset();
        dropProviders();
        m_ref = nullptr;
        QTest::qWait(50);
    }

    void statusTexts_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("text");
        QTest::newRow("idle") << "" << "x" << "idle";
        QTest::newRow("progress") << "progress" << "txHash:0x1" << "In progress: txHash:0x1";
        QTest::newRow("progress, no log") << "progress" << "" << "In progress: ";
        QTest::newRow("success") << "success" << "完成tx" << "Execution Successful: 完成tx";
        QTest::newRow("fail, no log") << "fail" << "" << "Execution exceptions: ";
        QTest::newRow("stopped") << "stopped" << "已被用户停止" << "Stopped by user";
        QTest::newRow("stopped, no log") << "stopped" << "" << "Stopped by user";
        QTest::newRow("stopped, other line") << "stopped" << "txHash:0x1" << "Stopped by user: txHash:0x1";
        QTest::newRow("unconfirmed") << "unconfirmed" << "交易已发送但未确认，txHash:0x1"
                                     << "Sent, unconfirmed: 交易已发送但未确认，txHash:0x1";
    }
    void statusTexts()
    {
        QFETCH(QString, status);
        QFETCH(QString, log);
        QFETCH(QString, text);
        TaskItem r;
        if (!status.isEmpty())
            setKey(r, "status", status);
        if (!log.isEmpty())
            setKey(r, "log", log);
        QCOMPARE(TaskListModel::statusText(r), text);
    }

    void tabsAndComingSoon()
    {
        QCOMPARE(m_page->tabBar()->count(), 3);
        QCOMPARE(m_page->tabBar()->tabText(1), QStringLiteral("NFT抽奖"));
        for (int i : {1, 2}) {
            m_page->tabBar()->setCurrentIndex(i);
            auto* label = m_page->projectView(i)->findChild<QLabel*>("comingSoon");
            QVERIFY(label && label->isVisible());
            QCOMPARE(label->text(), QStringLiteral("Coming soon"));
        }
        // The action bar works on the shown tab's own (empty) list.
        list(0).addTask(jobRow(1, ""));
        list(0).selectedOne(*list(0).find(1));
        deleteSelected();
        QCOMPARE(list(0).state().data.size(), 1);
        m_page->tabBar()->setCurrentIndex(0);
        deleteSelected();
        QVERIFY(list(0).state().data.isEmpty());
    }

    void rowTaps()
    {
        auto& n = list();
        for (int i = 1; i <= 3; ++i)
            n.addTask(jobRow(i, "line=working;sleep=5"));
        QCOMPARE(view()->model()->rowCount(), 3);
        // Selection box / number toggles.
        tapRow(2, TaskRowDelegate::Part::select);
        QCOMPARE(n.state().selectedList, QList<int>({2}));
        QVERIFY(view()->model()->data(view()->model()->index(1), TaskListModel::SelectedRole).toBool());
        tapRow(2, TaskRowDelegate::Part::select);
        QVERIFY(n.state().selectedList.isEmpty());

        // Run: the row runs and shows its lines; edit is refused while it runs.
        tapRow(1, TaskRowDelegate::Part::run);
        QCOMPARE(*n.find(1)->statusName(), QStringLiteral("progress"));
        QTRY_VERIFY_WITH_TIMEOUT(n.find(1)->process, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(view()->model()->data(view()->model()->index(0), TaskListModel::StatusTextRole)
                                      .toString(),
                                  QStringLiteral("In progress: working"), 5000);
        QVERIFY(view()->model()->data(view()->model()->index(0), TaskListModel::RunningRole).toBool());
        { // assistive tools read the run icon of a running row as Stop
            QAccessibleInterface* row = QAccessible::queryAccessibleInterface(view()->listView())->child(0);
            QVERIFY(row && row->child(1));
            QVERIFY2(row->child(1)->text(QAccessible::Name).startsWith(QStringLiteral("Stop ")),
                     qPrintable(row->child(1)->text(QAccessible::Name)));
            QVERIFY(QAccessible::queryAccessibleInterface(view()->listView())->child(1)->child(1)->text(QAccessible::Name)
                        .startsWith(QStringLiteral("Start ")));
        }
        QCOMPARE(toastsDuring([&] { tapRow(1, TaskRowDelegate::Part::edit); }), QStringList{"任务进行中"});
        QVERIFY(!m_page->dialog());
        // Tapping run again stops it: the row says so, and is idle-able once its process has ended.
        tapRow(1, TaskRowDelegate::Part::run);
        QCOMPARE(n.find(1)->statusName().value_or(""), QStringLiteral("stopped"));
        QTRY_VERIFY_WITH_TIMEOUT(!n.find(1)->isRunning(), 5000);
        QCOMPARE(view()->model()->data(view()->model()->index(0), TaskListModel::StatusTextRole).toString(),
                 QStringLiteral("Stopped by user"));
        QCOMPARE(view()->model()->data(view()->model()->index(0), Qt::ToolTipRole).toString(),
                 QStringLiteral("Stopped by user"));

        // Edit of an idle row opens the dialog in edit mode.
        tapRow(3, TaskRowDelegate::Part::edit);
        QVERIFY(m_page->dialog());
        QCOMPARE(m_page->dialog()->editing()->serialNum, std::optional<int>(3));
        m_page->dialog()->close();

        // Delete kills a running row's job.
        tapRow(2, TaskRowDelegate::Part::run);
        QTRY_VERIFY_WITH_TIMEOUT(n.find(2)->process, 5000);
        const auto handle = n.find(2)->process;
        tapRow(2, TaskRowDelegate::Part::remove);
        QVERIFY(!n.find(2));
        QCOMPARE(view()->model()->rowCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!handle->isRunning(), 5000);
    }

    void countsAndRetryFailed()
    {
        auto& n = list();
        n.addTask(jobRow(1, "marker"));
        n.addTask(jobRow(2, "line=error info: could not convert string to float: 'abc'"));
        n.addTask(jobRow(3, "sleep=30"));
        n.addTask(jobRow(4, ""));
        n.addTask(jobRow(5, "line=txHash: 0x12;line=交易失败(reverted)，tx hash：0x12"));
        QCOMPARE(m_page->countsText(), QStringLiteral("成功 0  失败 0  运行中 0"));
        for (int s : {1, 2, 3, 5})
            n.selectedOne(*n.find(s));
        QTest::mouseClick(m_page->findChild<QWidget*>("taskStart"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_page->countsText(), QStringLiteral("成功 1  失败 2  运行中 1"), 10000);
        // A failed row shows its last error line, whole in its tooltip.
        const int row2 = view()->model()->rowOf(2);
        QCOMPARE(view()->model()->data(view()->model()->index(row2), Qt::ToolTipRole).toString(),
                 QStringLiteral("Execution exceptions: error info: could not convert string to float: 'abc'"));
        QTest::mouseClick(m_page->findChild<QWidget*>("taskRetryFailed"), Qt::LeftButton);
        QCOMPARE(n.state().selectedList, QList<int>({2, 5}));
        if (const QString dir = qEnvironmentVariable("QOR_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            m_page->grab().save(dir + "/task_outcomes.png");
        }
        n.startSingleTask(3); // stop
        QTRY_COMPARE_WITH_TIMEOUT(m_page->countsText(), QStringLiteral("成功 1  失败 2  运行中 0"), 10000);
    }

    void selectAllDeleteAndStartStop()
    {
        auto& n = list();
        for (int i = 1; i <= 4; ++i)
            n.addTask(jobRow(i, "sleep=5"));
        auto* header = view()->findChild<TaskHeader*>("taskHeader");
        tapRow(2, TaskRowDelegate::Part::select);
        QTest::mouseClick(header, Qt::LeftButton, {}, header->selectRect().center());
        QVERIFY(view()->selectAllFlag());
        QCOMPARE(n.state().selectedList, QList<int>({1, 2, 3, 4}));
        tapRow(3, TaskRowDelegate::Part::select); // single rows do not change the flag
        QTest::mouseClick(header, Qt::LeftButton, {}, header->selectRect().center());
        QVERIFY(!view()->selectAllFlag());
        QVERIFY(n.state().selectedList.isEmpty());

        // Start and Stop act on the selected rows.
        tapRow(1, TaskRowDelegate::Part::select);
        tapRow(3, TaskRowDelegate::Part::select);
        QTest::mouseClick(m_page->findChild<QWidget*>("taskStart"), Qt::LeftButton);
        QCOMPARE(n.find(1)->statusName().value_or(""), QStringLiteral("progress"));
        QCOMPARE(n.find(3)->statusName().value_or(""), QStringLiteral("progress"));
        QVERIFY(!n.find(2)->statusName());
        QTRY_VERIFY_WITH_TIMEOUT(n.find(1)->process && n.find(3)->process, 5000);
        QTest::mouseClick(m_page->findChild<QWidget*>("taskStop"), Qt::LeftButton);
        QCOMPARE(n.find(1)->statusName().value_or(""), QStringLiteral("stopped"));
        QTRY_VERIFY_WITH_TIMEOUT(!n.find(1)->process && !n.find(3)->process, 5000);

        // Delete removes the selected rows of the shown list only: with another category shown it changes
        // nothing here.
        m_page->tabBar()->setCurrentIndex(1);
        deleteSelected();
        QCOMPARE(n.state().data.size(), 4);
        m_page->tabBar()->setCurrentIndex(0);
        deleteSelected();
        QCOMPARE(n.state().data.size(), 2);
        QCOMPARE(view()->model()->rowCount(), 2);
        QVERIFY(n.find(2) && n.find(4));
    }

    // With a filter showing one row of two kinds, 全选 and then Start, 演练 or Retry failed (then Start)
    // runs only the shown row, as Delete deletes only the shown rows; the row the filter hides was
    // ticked before the filter was set, and stays untouched.
    void onlyTheShownRowsRun_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Start") << "Start";
        QTest::newRow("演练") << "演练";
        QTest::newRow("Retry failed") << "Retry failed";
    }
    void onlyTheShownRowsRun()
    {
        QFETCH(QString, action);
        auto& n = list();
        const bool retry = action == QLatin1String("Retry failed");
        n.addTask(kindRow(1, "EVM链合约交互")); // hidden below; refused when run (no RPC record for it)
        n.addTask(jobRow(2, retry ? "line=boom" : "sleep=5"));
        auto* header = view()->findChild<TaskHeader*>("taskHeader");
        QTest::mouseClick(header, Qt::LeftButton, {}, header->selectRect().center());
        QCOMPARE(n.state().selectedList, QList<int>({1, 2}));
        if (retry) { // both rows fail first
            QTest::mouseClick(m_page->findChild<QWidget*>("taskStart"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(n.find(1)->status == TaskStatus::fail && n.find(2)->status == TaskStatus::fail
                                         && !n.find(2)->isRunning(),
                                     30000);
        }
        const quint64 hiddenRun = n.find(1)->runId, shownRun = n.find(2)->runId;
        QTest::mouseClick(view()->filterBar()->button("zksync交互"), Qt::LeftButton);
        QCOMPARE(view()->model()->rowCount(), 1);
        if (!retry) { // 全选 with the filter on: the box follows the shown row
            QVERIFY(view()->selectAllFlag());
            QTest::mouseClick(header, Qt::LeftButton, {}, header->selectRect().center());
            QTest::mouseClick(header, Qt::LeftButton, {}, header->selectRect().center());
            QVERIFY(view()->selectAllFlag());
            QCOMPARE(n.shownSelection(), QList<int>({2}));
        }
        if (action == QLatin1String("演练")) {
            n.rpcSource = [] { return QList<RPC>(); }; // every row refused at once: no fork is needed
            QTest::mouseClick(m_page->findChild<QWidget*>("taskDryRun"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(dryRunProvider(*m_ref).state().phase == DryRunState::Phase::done, 10000);
            QStringList rehearsed;
            for (const DryRunRow& r : dryRunProvider(*m_ref).state().rows)
                rehearsed << r.walletName;
            QCOMPARE(rehearsed, QStringList{n.find(2)->model.accountName});
            QList<DryRunDialogWidget*> dialogs = m_page->findChildren<DryRunDialogWidget*>();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<DryRunDialogWidget*>(w))
                    dialogs << d;
            QVERIFY(!dialogs.isEmpty());
            for (DryRunDialogWidget* d : dialogs)
                d->close();
            QCOMPARE(n.find(1)->runId, hiddenRun); // a dry run leaves the rows as they are
            QCOMPARE(n.find(2)->runId, shownRun);
            return;
        }
        if (retry) {
            QTest::mouseClick(m_page->findChild<QWidget*>("taskRetryFailed"), Qt::LeftButton);
            QCOMPARE(n.state().selectedList, QList<int>({2}));
        }
        QTest::mouseClick(m_page->findChild<QWidget*>("taskStart"), Qt::LeftButton);
        QVERIFY(n.find(2)->runId != shownRun);
        QCOMPARE(n.find(1)->runId, hiddenRun);
        QCOMPARE(n.find(1)->statusName().value_or("idle"), retry ? QStringLiteral("fail") : QStringLiteral("idle"));
    }

    // The header box follows the rows shown: never ticked on an empty list (after Delete, or a filter
    // that shows nothing), and ticked again by a filter whose rows are all ticked.
    void selectAllBoxFollowsTheShownRows()
    {
        auto& n = list();
        n.addTask(kindRow(1, "EVM链合约交互"));
        n.addTask(kindRow(2, "zksync交互"));
        n.addTask(kindRow(3, "zksync交互"));
        auto* header = view()->findChild<TaskHeader*>("taskHeader");
        auto tapBox = [&] { QTest::mouseClick(header, Qt::LeftButton, {}, header->selectRect().center()); };
        auto tapKind = [&](const QString& k) { QTest::mouseClick(view()->filterBar()->button(k), Qt::LeftButton); };
        tapKind("StarkNet交互"); // shows nothing
        QCOMPARE(view()->model()->rowCount(), 0);
        tapBox();
        QVERIFY(!view()->selectAllFlag() && !header->isChecked());
        QVERIFY(n.state().selectedList.isEmpty());
        tapKind("zksync交互");
        tapBox();
        QVERIFY(view()->selectAllFlag() && header->isChecked());
        QCOMPARE(n.state().selectedList, QList<int>({2, 3}));
        tapKind("EVM链合约交互"); // its row is not ticked
        QVERIFY(!view()->selectAllFlag());
        tapKind("zksync交互"); // both of its rows are
        QVERIFY(view()->selectAllFlag());
        deleteSelected();
        QCOMPARE(view()->model()->rowCount(), 0);
        QVERIFY(!view()->selectAllFlag() && !header->isChecked());
        QTRY_VERIFY(!m_page->window()->findChild<QMessageBox*>("confirmDialog"));
        tapKind("zksync交互"); // all rows again: the one left is not ticked
        QCOMPARE(view()->model()->rowCount(), 1);
        QVERIFY(!view()->selectAllFlag());
        tapBox();
        deleteSelected();
        QVERIFY(n.state().data.isEmpty());
        QVERIFY(!view()->selectAllFlag() && !header->isChecked());
    }

    void filterBar()
    {
        auto& n = list();
        n.addTask(kindRow(1, "EVM链合约交互"));
        n.addTask(kindRow(2, "zksync交互"));
        n.addTask(kindRow(3, "EVM链合约交互"));
        TaskCategoryView* bar = view()->filterBar();
        // Every kind reads in full: a button is wide enough for its label and its 16-pixel insets.
        for (const TaskKind& k : taskKinds()) {
            SelectedButton* b = bar->button(k.name);
            QCOMPARE(b->displayText(), k.name);
            QFont f = b->font();
            f.setPixelSize(14);
            QVERIFY2(QFontMetricsF(f).horizontalAdvance(k.name) <= b->width() - 32, qPrintable(k.name));
        }
        auto tapKind = [&](const QString& k) { QTest::mouseClick(bar->button(k), Qt::LeftButton); };
        tapKind("EVM链合约交互");
        QVERIFY(n.state().isFilter);
        QCOMPARE(view()->model()->rowCount(), 2);
        QVERIFY(bar->button("EVM链合约交互")->isSelected());
        tapKind("zksync交互"); // another kind switches
        QCOMPARE(view()->model()->rowCount(), 1);
        QVERIFY(!bar->button("EVM链合约交互")->isSelected());
        // A new row of another kind switches the filter to it, and the bar follows.
        n.addTask(kindRow(4, "StarkNet交互"));
        QCOMPARE(view()->model()->rowCount(), 1);
        QVERIFY(bar->button("StarkNet交互")->isSelected());
        tapKind("StarkNet交互"); // the same kind again: all rows
        QVERIFY(!n.state().isFilter);
        QCOMPARE(view()->model()->rowCount(), 4);
        QVERIFY(!bar->button("StarkNet交互")->isSelected());
    }

    // With a filter on, Delete removes the ticked rows shown; its question counts those, not the ticked
    // rows the filter hides.
    void deleteQuestionCountsTheShownRows()
    {
        auto& n = list();
        n.addTask(kindRow(1, "EVM链合约交互"));
        n.addTask(kindRow(2, "zksync交互"));
        n.addTask(kindRow(3, "EVM链合约交互"));
        n.addTask(kindRow(4, "zksync交互"));
        n.selectedAll(false);
        QTest::mouseClick(view()->filterBar()->button("EVM链合约交互"), Qt::LeftButton);
        QCOMPARE(view()->model()->rowCount(), 2);
        QCOMPARE(n.state().selectedList.size(), 4);
        QTest::mouseClick(m_page->findChild<QWidget*>("taskDelete"), Qt::LeftButton);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = m_page->window()->findChild<QMessageBox*>("confirmDialog")) && box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("确定删除选中的 2 个任务吗？"));
        QTest::mouseClick(box->findChild<QPushButton*>("confirmYes"), Qt::LeftButton);
        QTRY_VERIFY(!m_page->window()->findChild<QMessageBox*>("confirmDialog"));
        QVERIFY(!n.find(1) && !n.find(3));
        QVERIFY(n.find(2) && n.find(4));
        // hidden ticked rows only: nothing shown is ticked, nothing is asked
        n.selectedAll(false);
        n.addTask(kindRow(5, "StarkNet交互")); // the filter follows the new row's kind
        n.selectedOne(*n.find(5));
        QTest::mouseClick(view()->filterBar()->button("EVM链合约交互"), Qt::LeftButton);
        QCOMPARE(view()->model()->rowCount(), 0);
        QTest::mouseClick(m_page->findChild<QWidget*>("taskDelete"), Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(!m_page->window()->findChild<QMessageBox*>("confirmDialog"));
        QCOMPARE(n.state().data.size(), 3);
    }

    // An edit whose row was started while its dialog was open is refused at Save; the dialog stays open
    // with what was typed, so nothing the user wrote is lost.
    void refusedEditKeepsTheDialog()
    {
        auto& n = list();
        n.addTask(jobRow(1, "sleep=5"));
        tapRow(1, TaskRowDelegate::Part::edit);
        QPointer<TaskDialogFirstWidget> d = m_page->dialog();
        QVERIFY(d && d->editing());
        n.startSingleTask(1);
        QCOMPARE(n.find(1)->statusName().value_or(""), QStringLiteral("progress"));
        type(d->form(), "input_amount", "0.5");
        type(d->form(), "input_taskDelay", "1");
        QCOMPARE(toastsDuring([&] { save(d); }), QStringList{"任务进行中"});
        QTest::qWait(50);
        QVERIFY(d && d->isVisible());
        QCOMPARE(inputText(d->form(), "input_amount"), QStringLiteral("0.5"));
        QCOMPARE(n.find(1)->amount.value_or(""), QStringLiteral("job:sleep=5"));
        n.startSingleTask(1); // stop
        QTRY_VERIFY_WITH_TIMEOUT(!n.find(1)->isRunning(), 5000);
        // still refused once the run has ended: its outcome would be lost
        QCOMPARE(toastsDuring([&] { save(d); }), QStringList{"任务进行中"});
        QVERIFY(d && d->isVisible());
        d->close();
    }

    void largeListUpdatesOneRowPerLine()
    {
        auto& n = list();
        for (int i = 1; i <= 10000; ++i)
            n.addTask(jobRow(i, ""));
        QCOMPARE(view()->model()->rowCount(), 10000);
        QSignalSpy resets(view()->model(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(view()->model(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserts(view()->model(), &QAbstractItemModel::rowsInserted);
        n.addTask(jobRow(10001, "line=a;line=b;line=c;marker"));
        QCOMPARE(inserts.count(), 1);
        n.startSingleTask(10001);
        QTRY_COMPARE_WITH_TIMEOUT(n.find(10001)->statusName().value_or(""), QStringLiteral("success"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!n.find(10001)->process, 5000);
        QCOMPARE(resets.count(), 0);
        QVERIFY(changes.count() >= 4);
        for (const auto& c : changes) {
            QCOMPARE(c[0].toModelIndex().row(), 10000);
            QCOMPARE(c[1].toModelIndex().row(), 10000);
        }
        // Removing one row in the middle is one removal, not a reset.
        QSignalSpy removes(view()->model(), &QAbstractItemModel::rowsRemoved);
        n.removeTask(5000);
        QCOMPARE(removes.count(), 1);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(view()->model()->rowOf(5001), 4999);

        // Select all and Delete: the list changes once, not once per row (which froze the page).
        QSignalSpy published(&n, &TaskListNotifier::published);
        auto* header = view()->findChild<TaskHeader*>("taskHeader");
        QTest::mouseClick(header, Qt::LeftButton, {}, header->selectRect().center());
        deleteSelected();
        QCOMPARE(published.count(), 3); // the selection, its clearing, then the removal
        QCOMPARE(removes.count(), 2);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(view()->model()->rowCount(), 0);
    }
};

QTEST_MAIN(TestTaskPage)
#include "tst_task_page.moc"
