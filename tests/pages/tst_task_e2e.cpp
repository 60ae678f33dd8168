// End to end: rows made through the new-task dialog, started from the Task page, run by the real worker
// (task.py written out by the runtime) against the local anvil chain and the fake explorer.
#include "components/task/task_project_view.h"
#include "config/init_py.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "provider/task_list_provider.h"
#include "support/task_chain.h"
#include "support/task_dialog_driver.h"
#include "support/task_wallets.h"
#include "support/test_env.h"
#include "utils/database.h"
#include "utils/global_ref.h"
#include "utils/notices.h"
#include "utils/sp.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tasktest;

class TestTaskE2E : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    TaskChain m_chain;
    std::unique_ptr<ProviderContainer> m_ref;
    std::unique_ptr<TaskPage> m_page;

    TaskListNotifier& list() { return taskListProvider(*m_ref, 0); }
    bool ended()
    {
        for (const auto& r : list().state().data)
            if (r->status() == QStringLiteral("progress") || r->process)
                return false;
        return list().pendingCount() == 0;
    }
    void selectOnly(const QList<int>& serials)
    {
        list().selectedAll(true);
        for (int s : serials)
            list().selectedOne(*list().find(s));
    }
    QString describe()
    {
        QStringList out;
        for (const auto& r : list().state().data)
            out << QStringLiteral("%1 %2: %3").arg(*r->serialNum()).arg(r->status().value_or("idle"),
                                                                          r->log().value_or(""));
        return out.join('\n');
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(assets);
        testenv::resetHome();
        QString why;
        QVERIFY2(m_chain.start(&why), qPrintable(why));
        SharedPreferencesManager& sp = SharedPreferencesManager::sharedInstance();
        sp.useFile(m_tmp.filePath("prefs.ini"));
        const QJsonObject eps = m_chain.endpoints();
        for (auto it = eps.begin(); it != eps.end(); ++it)
            sp.setEndpoint(it.key(), it.value().toString());

        m_ref = std::make_unique<ProviderContainer>();
        GlobalRef::instance().ref = m_ref.get();
        // The real worker, written out by the runtime as at start-up.
        InitPy& rt = InitPy::instance();
        rt.setPythonOverride(testenv::python());
        rt.setDataDir(m_tmp.filePath("data"));
        rt.initPy();
        QTRY_VERIFY_WITH_TIMEOUT(rt.execMap.contains(int(ExecEnum::task)), 20000);

        QVERIFY(importWallets(*m_ref, m_tmp.path(), 4, m_chain.accounts().mid(0, 4)));
        for (const char* chain : {"zkSync", "ETH"}) {
            RPC r;
            r.rpcName = QString::fromLatin1(chain);
            r.rpcUrl = m_chain.url();
            QVERIFY(DatabaseHelper::instance().addRPC(r).isOk());
        }
        QVERIFY(rpcSettingProvider(*m_ref).initSetting().isOk());

        m_page = std::make_unique<TaskPage>(m_ref.get());
        m_page->resize(1400, 900);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }
    void cleanupTestCase()
    {
        m_page.reset();
        m_ref.reset();
    }

    void wethExchangeForThreeWallets()
    {
        auto* d = openCreate(*m_page);
        chooseKind(d, "zksync交互", "ETH与WETH互换");
        typeWallets(d->form(), "1-3");
        pick(d->form(), "choice_pair", "ETH换WETH");
        type(d->form(), "input_amount", "0.5");
        type(d->form(), "input_taskDelay", "0");
        save(d);
        QCOMPARE(list().state().data.size(), 3);
        const QString weth = m_chain.contract("WETH");
        const auto accounts = m_chain.accounts();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(m_chain.tokenBalance(weth, accounts[i].first), QStringLiteral("0"));

        // Select all with the header box, then Start.
        auto* header = m_page->projectView(0)->findChild<TaskHeader*>("taskHeader");
        QTest::mouseClick(header, Qt::LeftButton, {}, header->selectRect().center());
        QTest::mouseClick(m_page->findChild<QWidget*>("taskStart"), Qt::LeftButton);
        for (int s = 1; s <= 3; ++s)
            QCOMPARE(list().find(s)->status().value_or(""), QStringLiteral("progress"));
        QTRY_VERIFY2_WITH_TIMEOUT(ended(), qPrintable(describe()), 120000);
        for (int s = 1; s <= 3; ++s)
            QVERIFY2(list().find(s)->status() == QStringLiteral("success"), qPrintable(describe()));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(m_chain.tokenBalance(weth, accounts[i].first), QStringLiteral("500000000000000000"));
        QCOMPARE(m_chain.tokenBalance(weth, accounts[3].first), QStringLiteral("0"));
    }

    void contractCallAndRevert()
    {
        const int before = int(list().state().data.size());
        auto* d = openCreate(*m_page);
        chooseKind(d, "EVM链合约交互", "ETH");
        typeWallets(d->form(), "4-4");
        type(d->form(), "input_contract", m_chain.contract("target"));
        type(d->form(), "input_dataInput", "address," + m_chain.accounts()[1].first + ";uint256,60");
        type(d->form(), "input_funcName", "doThing");
        type(d->form(), "input_amount", "0.01");
        type(d->form(), "input_taskDelay", "0");
        save(d);
        // The same call with the number the contract refuses.
        d = openCreate(*m_page);
        chooseKind(d, "EVM链合约交互", "ETH");
        typeWallets(d->form(), "4-4");
        type(d->form(), "input_contract", m_chain.contract("target"));
        type(d->form(), "input_dataInput", "address," + m_chain.accounts()[1].first + ";uint256,13");
        type(d->form(), "input_funcName", "doThing");
        type(d->form(), "input_amount", "0");
        type(d->form(), "input_taskDelay", "0");
        save(d);
        QCOMPARE(int(list().state().data.size()), before + 2);
        const int ok = before + 1, bad = before + 2;
        selectOnly({ok, bad});
        QTest::mouseClick(m_page->findChild<QWidget*>("taskStart"), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(ended(), qPrintable(describe()), 120000);
        QVERIFY2(list().find(ok)->status() == QStringLiteral("success"), qPrintable(describe()));
        QVERIFY2(list().find(bad)->status() == QStringLiteral("fail"), qPrintable(describe()));
        QVERIFY(list().find(bad)->log().value_or("").contains("unlucky number"));
        // The contract recorded the call (slot 1: the number).
        const QString slot1 = m_chain.call("eth_getStorageAt", {m_chain.contract("target"), "0x1", "latest"}).toString();
        QCOMPARE(slot1.right(2), QStringLiteral("3c")); // 60
    }

    void noRpcRecord()
    {
        auto* d = openCreate(*m_page);
        chooseKind(d, "EVM链合约交互", "BSC");
        typeWallets(d->form(), "1-1");
        type(d->form(), "input_contract", m_chain.contract("target"));
        type(d->form(), "input_dataInput", "uint256,1");
        type(d->form(), "input_funcName", "doThing");
        type(d->form(), "input_amount", "0");
        type(d->form(), "input_taskDelay", "0");
        save(d);
        const int serial = *list().state().data.last()->serialNum();
        selectOnly({serial});
        QSignalSpy toasts(&Notices::instance(), &Notices::toastRequested);
        QTest::mouseClick(m_page->findChild<QWidget*>("taskStart"), Qt::LeftButton);
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts[0][0].toString(), QStringLiteral("请先设置rpc地址"));
        QCOMPARE(list().find(serial)->status().value_or(""), QStringLiteral("fail"));
        QVERIFY(ended());
    }
};

QTEST_MAIN(TestTaskE2E)
#include "tst_task_e2e.moc"
