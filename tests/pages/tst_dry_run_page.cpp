// "演练" as a user meets it: beside Start on the Task page and beside "转账" in the transfer dialog, the
// real worker running the jobs on an anvil fork of the local test chain, which stands behind a recording
// proxy as the live chain; the dry run's dialog, its banner and rows; no anvil.
#include "components/selectors/wallet_account_select_view.h"
#include "components/selectors/wallet_alert_view.h"
#include "components/task/dry_run_dialog_widget.h"
#include "components/task/task_project_view.h"
#include "components/transfer/transfer_forms.h"
#include "components/transfer/wallet_transfer_dialog_widget.h"
#include "components/transfer/wallet_transfer_input.h"
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "pages/task_page.h"
#include "provider/dry_run.h"
#include "provider/rpc_setting_provider.h"
#include "provider/task_list_provider.h"
#include "support/gui_fixture.h"
#include "support/recording_rpc_proxy.h"
#include "support/task_chain.h"
#include "support/task_support.h"
#include "support/task_wallets.h"
#include "support/transfer_gui.h"
#include "utils/database.h"
#include "utils/preferences.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace tasktest;

namespace {
// Clicks the dry-run buttons of a task page and of a transfer dialog and checks the reported
// outcome against what reached the chain. One chain, proxy, provider container and page are built
// once and shared by the test slots. A scenario that runs jobs empties the proxy's record just
// before its click, waits for the provider's phase to become done, then reads rows from the dialog
// or the provider state. Two separate checks follow: the proxy saw no raw transaction, and the
// sender's nonce on the chain has not moved.
QString testAnvil()
{
    QDirIterator it(testenv::sourceDir() + QStringLiteral("/tests/worker/node_modules/@foundry-rs"),
                    {QStringLiteral("anvil")}, QDir::Files | QDir::Executable, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // The name filter alone is not enough: only a match inside a bin folder counts, and the
        // first one met wins. No match gives an empty string, which initTestCase() turns into a
        // failure.
        if (p.contains(QLatin1String("/bin/")))
            return p;
    }
    return {};
}

DryRunDialogWidget* openDryRunDialog()
{
    // A closed dialog may still exist as a hidden top-level widget, so only a visible one counts
    // as open.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<DryRunDialogWidget*>(w); d && d->isVisible())
            return d;
    return nullptr;
}
} // namespace

class TestDryRunPage : public QObject, guitest::GuiFixture {
    Q_OBJECT

    QTemporaryDir m_tmp;
    TaskChain m_chain;
    std::unique_ptr<RecordingRpcProxy> m_proxy;
    ProviderContainer* m_ref = nullptr;
    std::unique_ptr<TaskPage> m_page;
    QString m_anvil;

    TaskListNotifier& list() { return taskListProvider(*m_ref, 0); }
    Wallet walletNo(int serial)
    {
        for (const Wallet& w : importWalletDataProvider(*m_ref).state().wallets)
            if (w.serialNum == serial)
                return w;
        return {};
    }
    int addWethRow(int wallet)
    {
        TaskItem r = rowOf({{QStringLiteral("category"), QStringLiteral("zksync交互")},
                            {QStringLiteral("method"), QStringLiteral("ETH与WETH互换")},
                            {QStringLiteral("amount"), QStringLiteral("0.01")},
                            {QStringLiteral("x"), 1},
                            {QStringLiteral("gas"), QStringLiteral("0")},
                            {QStringLiteral("taskDelay"), QStringLiteral("0")}});
        r.model = walletNo(wallet);
        list().addTask(std::move(r));
        // The row was moved into the list, so its serial number is read back from the list's last
        // entry.
        return *list().state().data.last()->serialNum;
    }
    int nonce(const QString& address)
    {
        // The node answers with a hex string, which toInt() reads with its 0x prefix in base 16:
        // 0x1a gives 26. The latest tag counts mined transactions only.
        return m_chain.call(QStringLiteral("eth_getTransactionCount"), {address, "latest"}).toString().toInt(nullptr, 16);
    }
    void closeDryRunDialog()
    {
        if (DryRunDialogWidget* d = openDryRunDialog())
            d->close();
        QTRY_VERIFY(!openDryRunDialog());
    }

private slots:
    void initTestCase()
    {
        startGui(m_tmp.filePath("data"));
        QString why;
        QVERIFY2(m_chain.start(&why), qPrintable(why));
        m_anvil = testAnvil();
        QVERIFY2(!m_anvil.isEmpty(), "anvil not installed: npm ci --prefix tests/worker");
        m_proxy = std::make_unique<RecordingRpcProxy>(m_chain.url());
        SharedPreferencesManager& sp = SharedPreferencesManager::sharedInstance();
        // Selected before the first write, so that the endpoints and the anvil path land in the
        // temporary file.
        sp.useFile(m_tmp.filePath("prefs.ini"));
        const QJsonObject eps = m_chain.endpoints();
        for (auto it = eps.begin(); it != eps.end(); ++it)
            sp.setEndpoint(it.key(), it.value().toString());
        sp.setAnvilPath(m_anvil);
        m_ref = &newProviders();
        ScriptRuntime& rt = ScriptRuntime::instance();
        rt.initPy();
        // The set-up may go on after initPy() returns; the task entry in the map shows that the
        // runtime can take jobs.
        QTRY_VERIFY_WITH_TIMEOUT(rt.execMap.contains(int(ExecEnum::task)), 20000);
        QVERIFY(importWallets(*m_ref, m_tmp.path(), 6, m_chain.accounts().mid(0, 6)));
        for (const char* chain : {"zkSync", "ETH"}) {
            RPC r;
            r.rpcName = QString::fromLatin1(chain);
            r.rpcUrl = m_proxy->url();
            QVERIFY(DatabaseHelper::instance().addRPC(r).isOk());
        }
        QVERIFY(rpcSettingProvider(*m_ref).initSetting().isOk());
        m_page = std::make_unique<TaskPage>(m_ref);
        m_page->resize(1440, 900);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }
    void cleanupTestCase()
    {
        closeDryRunDialog();
        // The page works on the providers, so it is destroyed while they still exist.
        m_page.reset();
        dropProviders();
        m_ref = nullptr;
    }

    void taskPageDryRunsTheSelectedRows()
    {
        const int a = addWethRow(1), b = addWethRow(2);
        addWethRow(3); // not selected: not rehearsed
        // The two-row result below needs an empty selection here, whatever the argument suggests;
        // the next two calls then pick rows a and b, and wallet 3 stays out.
        list().selectedAll(true);
        list().selectedOne(*list().find(a));
        list().selectedOne(*list().find(b));
        const int nonce1 = nonce(walletNo(1).address);
        // Cleared after the set-up, so the counts read at the end belong to the dry run alone.
        m_proxy->reset();

        auto* button = m_page->findChild<QAbstractButton*>("taskDryRun");
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), QStringLiteral("演练"));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(openDryRunDialog());
        DryRunDialogWidget* d = openDryRunDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dryRunProvider(*m_ref).state().phase == DryRunState::Phase::done, 120000);
        QTRY_VERIFY(d->banner()->text().contains(QStringLiteral("可成功 2")));
        QVERIFY(d->banner()->text().startsWith(QStringLiteral("演练（本地分叉，不会上链")));
        QTableWidget* t = d->table();
        QCOMPARE(t->rowCount(), 2);
        for (int r = 0; r < 2; ++r) {
            QCOMPARE(t->item(r, 3)->text(), QStringLiteral("演练·可成功"));
            // A plain ether transfer costs 21000 gas, so a higher figure shows that contract code
            // ran.
            QVERIFY(t->item(r, 4)->text().toInt() > 21000);            // gas
            QVERIFY(t->item(r, 5)->text().endsWith(QStringLiteral(" ETH"))); // fee
            // The change is the 0.01 wrapped plus the fee. The prefix tolerates a fee below 0.01:
            // with 0.0003 the text begins with -0.0103, which still matches.
            QVERIFY2(t->item(r, 6)->text().startsWith(QStringLiteral("-0.01")), qPrintable(t->item(r, 6)->text()));
        }
        QCOMPARE(t->item(0, 0)->text(), walletNo(1).accountName);
        transfertest::picture(d, QStringLiteral("dry_run_task_rows.png"));
        // The rows of the list are untouched, and nothing went to the live chain.
        for (int s : {a, b})
            QCOMPARE(list().find(s)->status, TaskStatus::idle);
        // value() gives 0 for a method the proxy never saw, so a missing entry passes as no
        // transaction sent.
        QCOMPARE(m_proxy->calls.value(QStringLiteral("eth_sendRawTransaction")), 0);
        QCOMPARE(nonce(walletNo(1).address), nonce1);
        closeDryRunDialog();
    }

    void noAnvilSaysHowToInstallIt()
    {
        // Nothing exists at this path inside the fresh temporary folder, so it stands for a
        // missing installation.
        SharedPreferencesManager::sharedInstance().setAnvilPath(m_tmp.filePath("missing/anvil"));
        transfertest::Toasts toasts;
        m_proxy->reset();
        QTest::mouseClick(m_page->findChild<QAbstractButton*>("taskDryRun"), Qt::LeftButton);
        QCOMPARE(toasts.last(), DryRun::kNoAnvil);
        QVERIFY(!openDryRunDialog());
        // The refusal comes before any network traffic, not only before a transaction.
        QCOMPARE(m_proxy->httpRequests, 0);
        // The preferences are shared by the slots, and the transfer dry run needs the real path
        // again.
        SharedPreferencesManager::sharedInstance().setAnvilPath(m_anvil);
    }

    void transferDialogDryRunBesideSend()
    {
        const int nonce3 = nonce(walletNo(3).address);
        auto* dialog = WalletTransferDialogWidget::openOver(m_ref, m_page.get());
        QApplication::setActiveWindow(dialog);
        auto* form = static_cast<TransferMoreOne*>(dialog->form());
        CommonButton* dry = form->dryRunButton();
        QVERIFY(dry);
        QCOMPARE(dry->objectName(), QStringLiteral("transferDryRunButton"));
        QCOMPARE(dry->accessibleName(), QStringLiteral("演练"));
        // The same checks as "转账": nothing chosen yet, nothing runs.
        transfertest::Toasts toasts;
        QTest::mouseClick(dry, Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("发送账号不能为空"));
        QVERIFY(!openDryRunDialog());

        // Return confirms the typed range; 3-4 selects wallets 3 and 4, hence the two result rows
        // later.
        auto typeRange = [](WalletAccountSelectView* picker, const QString& range) {
            transfertest::retype(picker->field(), range);
            QTest::keyClick(picker->field(), Qt::Key_Return);
        };
        typeRange(form->findChild<WalletAccountSelectView*>(QStringLiteral("senderPicker")), QStringLiteral("3-4"));
        WalletAlertView* alert = form->findChild<WalletAccountSelectView*>(QStringLiteral("receiverPicker"))->openDropDown();
        alert->tapRow(4); // wallet 5
        alert->close();
        // Rows of the drop-down count from 0 and wallets from 1, so row 4 is wallet 5.
        QCOMPARE(form->receiver()->serialNum, 5);
        transfertest::retype(form->findChild<WalletTransferInput*>(QStringLiteral("amountInput"))->field(),
                             QStringLiteral("0.02"));
        m_proxy->reset();
        QTest::mouseClick(dry, Qt::LeftButton);
        QTRY_VERIFY2(openDryRunDialog(), qPrintable(toasts.seen.join(" | ")));
        QVERIFY(dialog->isVisible()); // the form stays open for the real transfer
        QTRY_VERIFY_WITH_TIMEOUT(dryRunProvider(*m_ref).state().phase == DryRunState::Phase::done, 120000);
        const DryRunState s = dryRunProvider(*m_ref).state();
        QCOMPARE(s.title, QStringLiteral("转账演练"));
        QCOMPARE(s.count(DryRunOutcome::wouldSucceed), 2);
        for (const DryRunRow& r : s.rows) {
            QCOMPARE(r.kind, QStringLiteral("批量转账"));
            // 0.02 ETH is 20000000000000000 wei. With a fee of 42000000000000 wei the expected
            // text is -20042000000000000. The sum stays in integers, so the comparison is exact to
            // the wei.
            QCOMPARE(r.balanceChangeWei,
                     "-" + QString::number(20000000000000000ULL + r.feeWei.toULongLong())); // amount and fee
        }
        QCOMPARE(m_proxy->calls.value(QStringLiteral("eth_sendRawTransaction")), 0);
        QCOMPARE(nonce(walletNo(3).address), nonce3);
        closeDryRunDialog();
        dialog->close();
    }
};

QTEST_MAIN(TestDryRunPage)
#include "tst_dry_run_page.moc"
