// The new-task dialog and its five forms, driven through the Task page as a user would.
#include "components/common/custom_tab_bar.h"
#include "components/selectors/wallet_address_view.h"
#include "components/task/task_bridge_views.h"
#include "components/task/task_list_model.h"
#include "components/task/task_project_view.h"
#include "components/task/task_stark_net_view.h"
#include "components/task/task_zksync_view.h"
#include "config/script_runtime.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/task_list_provider.h"
#include "support/gui_fixture.h"
#include "support/task_dialog_driver.h"
#include "support/task_support.h"
#include "support/task_wallets.h"
#include "support/test_env.h"
#include "utils/global_ref.h"
#include "utils/notices.h"
#include "utils/preferences.h"

#include <QLabel>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QContextMenuEvent>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tasktest;

// Qt Test calls each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot it is named after. The providers, the wallets and the page are rebuilt around every
// row, so rows start with empty lists. The temporary directory with the preferences and the script
// file lives as long as the test object, so a test that changes those files must put them back.
class TestTaskForms : public QObject, guitest::GuiFixture {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Borrowed from newProviders() and never deleted here. It is valid only between init() and
    // cleanup(), so the helpers below must not be called outside a test.
    ProviderContainer* m_ref = nullptr;
    std::unique_ptr<TaskPage> m_page;

    // Looks the list up on every call instead of keeping it. The default 0 is the first tab's
    // list, which is also the one run() counts rows in.
    TaskListNotifier& list(int i = 0) { return taskListProvider(*m_ref, i); }
    TaskDialogFirstWidget* open()
    {
        auto* d = openCreate(*m_page);
        // The QVERIFY macros leave the function with a plain return, which does not compile in a
        // function that returns a pointer, so an assertion is used here.
        Q_ASSERT(d);
        return d;
    }
    // Runs f and returns the text of each toast requested while it ran, in order. Callers compare
    // whole lists, so a missing toast, an extra one or a repeated one all fail the check.
    QStringList toastsDuring(const std::function<void()>& f)
    {
        // The spy is connected just before f runs and dies with this call, so toasts from earlier
        // steps are not counted.
        QSignalSpy spy(&Notices::instance(), &Notices::toastRequested);
        f();
        QStringList out;
        for (const auto& a : spy)
            out << a[0].toString();
        return out;
    }
    // One step of a form script: "!toast" saves and expects the toast; "=n" saves and expects n new rows
    // and the dialog closed; "wallets:1-3", "to:2-3", "choice_x:option", "input_x:text" fill the form.
    void run(TaskDialogFirstWidget* d, const QStringList& steps)
    {
        // Becomes null by itself when the dialog is destroyed. The checks below read it to tell an
        // open dialog from a closed one without touching freed memory.
        QPointer<TaskDialogFirstWidget> dialog(d);
        for (const QString& step : steps) {
            // A "=n" step ends with the dialog destroyed, so it has to be the last step of a
            // script; a step after it stops here with its own text in the message. A failure
            // leaves only run(), not the test that called it.
            QVERIFY2(dialog, qPrintable("dialog closed before " + step));
            TaskFormBase* form = dialog->form();
            if (step.startsWith('!')) {
                // The whole list is compared with one expected text, so a save that raises a
                // second toast fails even when the first one is right.
                const QStringList t = toastsDuring([&] { save(dialog); });
                QCOMPARE(t, QStringList{step.mid(1)});
                // A refused save must leave the dialog open, because the next steps go on filling
                // the same form.
                QVERIFY(dialog && dialog->isVisible());
            } else if (step.startsWith('=')) {
                // The count is taken before the save so that n means rows added, not rows in
                // total. An edit saved in place is therefore "=0", and an edit that also adds two
                // wallets is "=2".
                const auto before = list().state().data.size();
                const QStringList t = toastsDuring([&] { save(dialog); });
                QCOMPARE(t, QStringList{});
                QCOMPARE(list().state().data.size() - before, step.mid(1).toInt());
                // The closed dialog is not necessarily destroyed when save() returns, so this
                // keeps the event loop turning until the guarded pointer is null.
                QTRY_VERIFY(!dialog);
            } else {
                // Only the first colon splits the step; later colons stay in the value. "to:3-3"
                // gives the key "to" and the value "3-3", and "choice_pair:WETH换ETH" gives the
                // name of the drop-down and the entry to pick.
                const QString key = step.section(':', 0, 0), value = step.section(':', 1);
                if (key == "wallets")
                    typeWallets(form, value);
                else if (key == "to")
                    typeWallets(form, value, "toWalletPicker");
                else if (key.startsWith("choice_"))
                    pick(form, key, value);
                else
                    type(form, key, value);
            }
        }
    }

private slots:
    void initTestCase()
    {
        startGui();
        // Preferences go to a file in the temporary directory, so a run neither reads nor changes
        // the settings of the person running it.
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath("prefs.ini"));
        // the StarkNet script is an outside component: a stand-in where the runner looks for it
        ScriptRuntime::instance().setDataDir(m_tmp.path());
        // Opening for writing creates the file, and it stays empty. The StarkNet rows need it in
        // place to be saved, and starkNetScriptMissing renames it away and back.
        QFile stark(m_tmp.filePath("starkNet.py"));
        QVERIFY(stark.open(QIODevice::WriteOnly));
    }
    // Qt Test calls this before every test function and, for tests with data, before every row.
    void init()
    {
        m_ref = &newProviders();
        // Ten wallets are the whole supply, so the ranges in the scripts stay within 1-10. They
        // are imported before the page is built.
        QVERIFY(importWallets(*m_ref, m_tmp.path(), 10));
        m_page = std::make_unique<TaskPage>(m_ref);
        m_page->resize(1400, 900);
        m_page->show();
        // The tests click real widgets, so they wait until the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }
    void cleanup()
    {
        // The page was given the container's pointer, so it has to go before the providers are
        // dropped. Qt Test calls cleanup() after a failed test too, which keeps one failure from
        // spoiling the next row.
        m_page.reset();
        dropProviders();
        m_ref = nullptr;
    }

    // Each script saves after nearly every input, so a refusal shows which check comes next. The
    // order of the steps is the order of the form's checks, and changing that order in a form
    // breaks its row here.
    void checksInOrder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QVariantMap>("keys"); // keys of every saved row ("<none>": absent/none)
        // Gas is never typed, yet "0" is expected in the rows. The contract address mixes upper
        // and lower case, so it also has to pass the checksum test. Ten wallets end in "=10", one
        // row for each.
        QTest::newRow("evm") << "EVM链合约交互" << "BSC"
                             << QStringList{"!请选择钱包地址", "wallets:1-10", "!请输入TaskContract",
                                            "input_contract:0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "!请输入Data input", "input_dataInput:int,1",
                                            "!请输入FunctionName", "input_funcName:f", "!请输入Amount",
                                            "input_amount:0", "!请输入TaskDelay", "input_taskDelay:3", "=10"}
                             << QVariantMap{{"category", "EVM链合约交互"}, {"method", "BSC"}, {"contract", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"},
                                            {"dataInput", "int,1"}, {"funcName", "f"}, {"amount", "0"},
                                            {"taskDelay", "3"}, {"gas", "0"}};
        // The picked pair is saved twice, as its text in tokenName and as a number in x. Here
        // WETH换ETH gives 2, while ETH换USDC in the next row gives 1.
        QTest::newRow("zksync weth") << "zksync交互" << "ETH与WETH互换"
                                     << QStringList{"!请选择钱包地址", "wallets:1-3", "!请选择币对",
                                                    "choice_pair:WETH换ETH", "!请输入Amount", "input_amount:40%",
                                                    "!请输入TaskDelay", "input_taskDelay:10-100", "=3"}
                                     << QVariantMap{{"category", "zksync交互"}, {"method", "ETH与WETH互换"},
                                                    {"x", 2}, {"tokenName", "WETH换ETH"}, {"amount", "40%"},
                                                    {"taskDelay", "10-100"}, {"gas", "0"}};
        QTest::newRow("zksync izumi, gas") << "zksync交互" << "izumi swap"
                                           << QStringList{"wallets:2-2", "choice_pair:ETH换USDC", "input_amount:1",
                                                          "input_taskDelay:1", "input_gas:12", "=1"}
                                           << QVariantMap{{"x", 1}, {"gas", "12"}, {"method", "izumi swap"}};
        // One toast serves all three drop-downs. It appears with nothing chosen and again with
        // token and source set but no target, so a partly filled set is still refused. This kind
        // takes no option, and its rows carry the kind's own name as the method.
        QTest::newRow("layer zero") << "Layer Zero跨链" << ""
                                    << QStringList{"!请选择钱包地址", "wallets:1-2", "!请选择内容",
                                                   "choice_token:USDC", "choice_source:Avalanche", "!请选择内容",
                                                   "choice_des:ARB", "!请输入Amount", "input_amount:5",
                                                   "!请输入TaskDelay", "input_taskDelay:1", "=2"}
                                    << QVariantMap{{"category", "Layer Zero跨链"}, {"method", "Layer Zero跨链"},
                                                   {"tokenName", "USDC"}, {"source", "Avalanche"}, {"des", "ARB"},
                                                   {"gas", "0"}};
        // Typing into a picker adds to what it holds. "to:3-3" leaves one target for two source
        // wallets, which is refused for unequal counts, and "to:4-4" brings the targets to two.
        // The refusal for missing targets has the same text as the one for missing sources.
        QTest::newRow("layerswap") << "Layerswap 跨链" << ""
                                   << QStringList{"!请选择钱包地址", "wallets:1-2", "!请选择钱包地址", "to:3-3",
                                                  "!请确保钱包数量一致", "to:4-4", "!请选择内容",
                                                  "choice_source:Zksync-era", "choice_des:StarkNet",
                                                  "!请选择内容", "choice_refuel:true", "!请输入Amount",
                                                  "input_amount:0.1", "!请输入TaskDelay", "input_taskDelay:2", "=2"}
                                   << QVariantMap{{"category", "Layerswap 跨链"}, {"refuel", "true"},
                                                  {"source", "Zksync-era"}, {"des", "StarkNet"}, {"gas", "0"}};
        QTest::newRow("starknet deploy") << "StarkNet交互" << "部署人字拖钱包"
                                         << QStringList{"!请选择钱包地址", "wallets:1-2", "!请输入TaskDelay",
                                                        "input_taskDelay:5", "=2"}
                                         << QVariantMap{{"category", "StarkNet交互"}, {"amount", ""},
                                                        {"taskType", "<none>"}, {"projectName", "<none>"},
                                                        {"tokenA", "<none>"}, {"coinName", "<none>"},
                                                        {"gas", "<none>"}};
        QTest::newRow("starknet gol2") << "StarkNet交互" << "gol2游戏"
                                       << QStringList{"wallets:1-1", "!请选择内容", "choice_taskType:激活",
                                                      "!请输入TaskDelay", "input_taskDelay:1", "=1"}
                                       << QVariantMap{{"taskType", "激活"}, {"method", "gol2游戏"}};
        // USDT is picked for both tokens and the row is saved, so equal tokens are accepted. With
        // tokenB still open, the second save is refused by the same toast as the first.
        QTest::newRow("starknet dex") << "StarkNet交互" << "DEX swap"
                                      << QStringList{"wallets:1-1", "!请选择内容", "choice_projectName:10kswap",
                                                     "choice_taskType:Swap", "choice_tokenA:USDT", "!请选择内容",
                                                     "choice_tokenB:USDT", "!请输入Amount", "input_amount:1",
                                                     "!请输入TaskDelay", "input_taskDelay:1", "=1"}
                                      << QVariantMap{{"projectName", "10kswap"}, {"tokenA", "USDT"},
                                                     {"tokenB", "USDT"}, {"amount", "1"}, {"coinName", "<none>"}};
        QTest::newRow("starknet balance") << "StarkNet交互" << "查询代币余额"
                                          << QStringList{"wallets:1-1", "!请选择代币名称", "choice_coinName:DAI",
                                                         "!请输入TaskDelay", "input_taskDelay:1", "=1"}
                                          << QVariantMap{{"coinName", "DAI"}, {"taskType", "<none>"}};
    }
    void checksInOrder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, option);
        QFETCH(QStringList, steps);
        QFETCH(QVariantMap, keys);
        auto* d = open();
        // With no kind chosen there is no form to check, so the dialog itself refuses. The same
        // dialog is then used for the script.
        QCOMPARE(toastsDuring([&] { save(d); }), QStringList{"请选择任务类型"});
        chooseKind(d, kind, option);
        QCOMPARE(d->chosenKind(), kind);
        // Holds for the rows with an empty option as well: a kind without options must still
        // report something as chosen.
        QVERIFY(!d->chosenOption().isEmpty());
        run(d, steps);
        // A failed check inside run() returns only from run(), so the test has to stop here
        // itself. Otherwise it would go on to inspect rows that may not exist.
        if (QTest::currentTestFailed())
            return;
        const auto rows = list().state().data;
        QVERIFY(!rows.isEmpty());
        // The list is new for each data row, so the saved rows are numbered 1, 2, 3 and so on
        // without a gap.
        int serial = 1;
        for (const auto& r : rows) {
            QCOMPARE(r->serialNum.value_or(-1), serial++);
            for (auto it = keys.begin(); it != keys.end(); ++it) {
                const QString got = keyText(*r, it.key()).value_or("<none>");
                QVERIFY2(got == it.value().toString(), qPrintable(it.key() + "=" + got));
            }
            // A new row has no status until something runs it.
            QVERIFY(!r->statusName());
        }
        // One row per wallet, in the picker's order.
        QCOMPARE(rows.first()->model.accountName, QStringLiteral("acc%1").arg(rows.first()->model.serialNum));
        // Strictly rising wallet numbers also rule out the same wallet being used for two rows.
        for (int i = 1; i < rows.size(); ++i)
            QVERIFY(rows[i]->model.serialNum > rows[i - 1]->model.serialNum);
        if (kind == "Layerswap 跨链") { // paired in order: 1 -> 3, 2 -> 4
            QCOMPARE(rows[0]->toModel->serialNum, 3);
            QCOMPARE(rows[1]->toModel->serialNum, 4);
        }
    }

    // After the emptiness checks, every input's form, in the form's order; each refusal names the field
    // and saves nothing.
    void badInputsAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("fill");   // a valid form
        QTest::addColumn<QString>("input");      // the input then given a bad text
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toast");
        // This text starts without a field name because each row puts "Amount" in front of it. The
        // delay and gas rules already begin with theirs.
        const QString amountRule = "格式错误：须为大于0的数量、百分比（大于0且不超过100%）或范围a-b（0<a≤b）";
        const QString delayRule = "TaskDelay格式错误：须为整数秒（不小于0）或范围a-b（0≤a≤b）";
        const QString gasRule = "TaskGas格式错误：须为大于0的gwei数值，填0或不填写则为当前链上gas";
        // The address is all lower case, so the checksum rule for mixed case does not apply to it.
        // Amount and delay are both 0, which this form accepts, while the Amount rule above asks
        // for more than 0.
        const QStringList evm{"wallets:1-2", "input_contract:0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed",
                              "input_dataInput:uint256,1", "input_funcName:f", "input_amount:0", "input_taskDelay:0"};
        // Only the input, its text and the toast differ between the EVM rows; kind, option and
        // valid form are fixed here.
        auto evmRow = [&](const char* name, const char* input, const char* text, const QString& toast) {
            QTest::newRow(name) << "EVM链合约交互" << "ETH" << evm << input << text << toast;
        };
        evmRow("evm contract short", "input_contract", "0xdead", "TaskContract格式错误：须为0x开头的40位十六进制地址");
        // Differs from the address accepted in the "evm" script only in the case of its last
        // letter. The length and the digits are right, so only the checksum can refuse it.
        evmRow("evm contract checksum", "input_contract", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD",
               "TaskContract校验失败：大小写混合的地址须符合EIP-55校验和");
        evmRow("evm gas", "input_gas", "abc", gasRule);
        evmRow("evm gas zero cap", "input_gas", "0.0", gasRule);
        // Data input is a list of "type,value" items separated by semicolons, and the toast counts
        // them from 1. "x" has no comma, so item 1 is reported; in the next row "uint256,1" passes
        // and the address after the semicolon is reported as item 2.
        evmRow("evm data x", "input_dataInput", "x", "Data input第1项格式错误：须为“类型,值”，值中不能含有逗号");
        evmRow("evm data address", "input_dataInput", "uint256,1;address,0xdead",
               "Data input第2项格式错误：须为0x开头的40位十六进制地址");
        evmRow("evm value", "input_amount", "-5", "ETHvalue格式错误：须为不小于0的数量");
        // A range is fine for the Amount of the swap forms but not here: the EVM value has to be
        // one number.
        evmRow("evm value range", "input_amount", "1-2", "ETHvalue格式错误：须为不小于0的数量");
        evmRow("evm delay", "input_taskDelay", "-1", delayRule);
        const QStringList zk{"wallets:1-1", "choice_pair:ETH换USDC", "input_amount:1", "input_taskDelay:1"};
        // Each text breaks the rule in its own way: no number, a negative one, an exponent, zero,
        // a share above 100% and a range whose start is larger than its end. The text becomes part
        // of the row's name, so a failure shows which one it was.
        for (const char* t : {"abc", "-5", "1e99", "0", "200%", "0.8-0.5"})
            QTest::newRow(qPrintable(QStringLiteral("zksync amount ") + t))
                << "zksync交互" << "syncswap swap" << zk << "input_amount" << t << "Amount" + amountRule;
        // Both ends are valid delays on their own; the range is refused because 10 is greater than
        // 1.
        QTest::newRow("zksync delay") << "zksync交互" << "syncswap swap" << zk << "input_taskDelay" << "10-1" << delayRule;
        QTest::newRow("zksync gas") << "zksync交互" << "syncswap swap" << zk << "input_gas" << "-1" << gasRule;
        const QStringList lz{"wallets:1-1", "choice_token:ETH", "choice_source:ARB", "choice_des:OP", "input_amount:1",
                             "input_taskDelay:1"};
        QTest::newRow("layer zero amount") << "Layer Zero跨链" << "" << lz << "input_amount" << "x" << "Amount" + amountRule;
        // Delays are whole seconds, so a fraction is refused even though it is positive.
        QTest::newRow("layer zero delay") << "Layer Zero跨链" << "" << lz << "input_taskDelay" << "1.5" << delayRule;
        QTest::newRow("layer zero gas") << "Layer Zero跨链" << "" << lz << "input_gas" << "1e9" << gasRule;
        const QStringList ls{"wallets:1-1", "to:2-2", "choice_source:ARB", "choice_des:OP", "choice_refuel:true",
                             "input_amount:1", "input_taskDelay:1"};
        QTest::newRow("layerswap amount") << "Layerswap 跨链" << "" << ls << "input_amount" << "0" << "Amount" + amountRule;
        QTest::newRow("layerswap delay") << "Layerswap 跨链" << "" << ls << "input_taskDelay" << "x" << delayRule;
        const QStringList dex{"wallets:1-1", "choice_projectName:10kswap", "choice_taskType:Swap", "choice_tokenA:ETH",
                              "choice_tokenB:USDC", "input_amount:1", "input_taskDelay:1"};
        // One step past the limit, since 100% is still allowed.
        QTest::newRow("starknet amount") << "StarkNet交互" << "DEX swap" << dex << "input_amount" << "101%"
                                         << "Amount" + amountRule;
        QTest::newRow("starknet delay") << "StarkNet交互" << "DEX swap" << dex << "input_taskDelay" << "-3" << delayRule;
    }
    void badInputsAreRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, option);
        QFETCH(QStringList, fill);
        QFETCH(QString, input);
        QFETCH(QString, text);
        QFETCH(QString, toast);
        auto* d = open();
        chooseKind(d, kind, option);
        // The form is filled with valid values first and then one input is overwritten, so that
        // input alone can cause the refusal. Because run() compares the whole toast list, a second
        // complaint about another field would fail as well.
        run(d, fill + QStringList{input + ":" + text, "!" + toast});
        QVERIFY(list().state().data.isEmpty());
        // the same form with the field cleared again is refused as empty, or (gas) saved
        type(d->form(), input, "");
        // Gas is the one input of these forms that may stay empty, so clearing it makes the form
        // valid. The expected number of rows is read from the picker before the save destroys the
        // dialog; the EVM form with wallets 1-2 gives "=2".
        if (input == "input_gas")
            run(d, {"=" + QString::number(d->form()->findChild<WalletAddressView*>("walletPicker")->chosen().size())});
        else
            QCOMPARE(toastsDuring([&] { save(d); }).size(), 1);
    }

    // A field of only spaces is an empty field: refused with the form's own "请输入…" toast where the
    // field is needed, saved as empty (gas: "0") where it is not; spaces around a value are not saved.
    void blankInputs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("fill");  // a valid form
        QTest::addColumn<QString>("input");     // the input then given the text
        QTest::addColumn<QString>("text");
        // The first character picks the branch in blankInputs: "!" expects a refusal and an empty
        // list, anything else is split at "=" into a key and its value.
        QTest::addColumn<QString>("expect");    // "!toast", or "key=value" on every saved row
        const QStringList zk{"wallets:1-2", "choice_pair:ETH换USDC", "input_amount:1", "input_taskDelay:1"};
        const QStringList evm{"wallets:1-2", "input_contract:0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed",
                              "input_dataInput:uint256,1", "input_funcName:f", "input_amount:0", "input_taskDelay:0"};
        const QStringList lz{"wallets:1-1", "choice_token:ETH", "choice_source:ARB", "choice_des:OP", "input_amount:1",
                             "input_taskDelay:1"};
        const QStringList ls{"wallets:1-1", "to:2-2", "choice_source:ARB", "choice_des:OP", "choice_refuel:true",
                             "input_amount:1", "input_taskDelay:1"};
        const QStringList dex{"wallets:1-1", "choice_projectName:10kswap", "choice_taskType:Swap", "choice_tokenA:ETH",
                              "choice_tokenB:USDC", "input_amount:1", "input_taskDelay:1"};
        // The columns hold QString, but plain literals will do, because Qt Test's stream operator
        // turns a const char* into a QString.
        auto row = [](const char* name, const char* kind, const char* option, const QStringList& fill, const char* input,
                      const char* text, const char* expect) {
            QTest::newRow(name) << kind << option << fill << input << text << expect;
        };
        row("zksync gas spaces", "zksync交互", "syncswap swap", zk, "input_gas", "  ", "gas=0");
        // These are full-width spaces, as a Chinese input method types them. They have to count as
        // blank just like the ASCII ones.
        row("zksync gas ideographic spaces", "zksync交互", "syncswap swap", zk, "input_gas", "　　", "gas=0");
        row("zksync gas padded", "zksync交互", "syncswap swap", zk, "input_gas", " 12 ", "gas=12");
        row("zksync amount spaces", "zksync交互", "syncswap swap", zk, "input_amount", "  ", "!请输入Amount");
        row("zksync amount padded", "zksync交互", "syncswap swap", zk, "input_amount", " 40% ", "amount=40%");
        row("zksync delay spaces", "zksync交互", "syncswap swap", zk, "input_taskDelay", "   ", "!请输入TaskDelay");
        // Only the spaces around the range go; the range itself is saved as typed.
        row("zksync delay padded", "zksync交互", "syncswap swap", zk, "input_taskDelay", " 10-100 ", "taskDelay=10-100");
        row("evm contract spaces", "EVM链合约交互", "ETH", evm, "input_contract", "  ", "!请输入TaskContract");
        row("evm data spaces", "EVM链合约交互", "ETH", evm, "input_dataInput", "  ", "!请输入Data input");
        row("evm function spaces", "EVM链合约交互", "ETH", evm, "input_funcName", "  ", "!请输入FunctionName");
        row("evm value spaces", "EVM链合约交互", "ETH", evm, "input_amount", "  ", "!请输入Amount");
        row("evm gas spaces", "EVM链合约交互", "ETH", evm, "input_gas", "  ", "gas=0");
        // The address is valid only without its spaces, so they must be removed before the format
        // check and not just before saving.
        row("evm contract padded", "EVM链合约交互", "ETH", evm, "input_contract", " 0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed ",
            "contract=0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
        row("layer zero gas spaces", "Layer Zero跨链", "", lz, "input_gas", "  ", "gas=0");
        row("layer zero delay spaces", "Layer Zero跨链", "", lz, "input_taskDelay", "  ", "!请输入TaskDelay");
        row("layerswap amount spaces", "Layerswap 跨链", "", ls, "input_amount", "  ", "!请输入Amount");
        row("starknet amount spaces", "StarkNet交互", "DEX swap", dex, "input_amount", "  ", "!请输入Amount");
        row("starknet delay spaces", "StarkNet交互", "DEX swap", dex, "input_taskDelay", "  ", "!请输入TaskDelay");
        row("starknet delay padded", "StarkNet交互", "DEX swap", dex, "input_taskDelay", " 5 ", "taskDelay=5");
    }
    void blankInputs()
    {
        QFETCH(QString, kind);
        QFETCH(QString, option);
        QFETCH(QStringList, fill);
        QFETCH(QString, input);
        QFETCH(QString, text);
        QFETCH(QString, expect);
        auto* d = open();
        chooseKind(d, kind, option);
        // The script has no save step, so the dialog is still open with a valid form when the text
        // under test is typed.
        run(d, fill);
        type(d->form(), input, text);
        if (expect.startsWith('!')) {
            run(d, {expect});
            QVERIFY(list().state().data.isEmpty());
            return;
        }
        // One row is expected for each wallet in the picker, and the number is read while the form
        // still exists.
        run(d, {"=" + QString::number(d->form()->findChild<WalletAddressView*>("walletPicker")->chosen().size())});
        const QString key = expect.section('=', 0, 0), value = expect.section('=', 1);
        // Without this check the loop below would pass on an empty list.
        QVERIFY(!list().state().data.isEmpty());
        for (const auto& r : list().state().data)
            QCOMPARE(keyText(*r, key).value_or("<none>"), value);
    }

    // Hides the script, expects the form and Save to say so, then brings it back while the dialog
    // is open. The rename back also restores the file for the tests that run later.
    void starkNetScriptMissing()
    {
        QFile::rename(m_tmp.filePath("starkNet.py"), m_tmp.filePath("starkNet.py.off"));
        // An earlier StarkNet save may have left the path in this map. Removing the entry keeps
        // that old path from standing in for the missing file.
        ScriptRuntime::instance().execMap.remove(int(ExecEnum::starkNet));
        auto* d = open();
        chooseKind(d, "StarkNet交互", "部署人字拖钱包");
        auto* note = d->form()->findChild<QLabel*>("starkNetMissing");
        const QString text = "未找到StarkNet脚本，请将starkNet.py放在：" + m_tmp.filePath("starkNet.py");
        QVERIFY(note);
        QCOMPARE(note->text(), text);
        // Wallets and delay are valid, so the missing script is the only thing left to refuse. The
        // toast has to match the note shown in the form.
        run(d, {"wallets:1-2", "input_taskDelay:1", "!" + text});
        QVERIFY(list().state().data.isEmpty());
        // the script put in place while the dialog is open: the save goes through and the runner has it
        QFile::rename(m_tmp.filePath("starkNet.py.off"), m_tmp.filePath("starkNet.py"));
        // Nothing is filled in again: the values from the refused save must still be there for
        // both wallets to become rows.
        run(d, {"=2"});
        QCOMPARE(ScriptRuntime::instance().execMap.value(int(ExecEnum::starkNet)), m_tmp.filePath("starkNet.py"));
    }

    // Delete asks first, naming how many; deleting every row clears the selection, so the rows made
    // next (numbered from 1 again) do not come ticked and Start does not run them.
    void deleteAsksAndLeavesNoTicks()
    {
        auto* d = open();
        chooseKind(d, "zksync交互", "syncswap swap");
        run(d, {"wallets:1-3", "choice_pair:ETH换USDC", "input_amount:1", "input_taskDelay:1", "=3"});
        auto* header = m_page->projectView(0)->findChild<TaskHeader*>("taskHeader");
        // The header is waited for before it is clicked, since a click on a hidden widget would do
        // nothing useful.
        QTRY_VERIFY(header->isVisible());
        // Clicks the middle of the header's select area, which ticks every row; the next check
        // expects serial numbers 1 to 3.
        QTest::mouseClick(header, Qt::LeftButton, {}, header->selectRect().center());
        QCOMPARE(list().state().selectedList, (QList<int>{1, 2, 3}));
        // Waits for the question, checks its text, presses one button and waits until the box is
        // gone. It can only start once the click on Delete has returned, so the question must not
        // block that click in a loop of its own.
        auto answer = [&](bool yes) {
            QMessageBox* box = nullptr;
            // The lookup is part of the condition, so each retry searches again and box ends up
            // pointing at the box that became visible.
            QTRY_VERIFY((box = m_page->window()->findChild<QMessageBox*>("confirmDialog")) && box->isVisible());
            QCOMPARE(box->text(), QStringLiteral("确定删除选中的 3 个任务吗？"));
            QTest::mouseClick(box->findChild<QPushButton*>(yes ? "confirmYes" : "confirmNo"), Qt::LeftButton);
            // The next question has the same object name, so the old box must be gone before
            // anyone searches for it again.
            QTRY_VERIFY(!m_page->window()->findChild<QMessageBox*>("confirmDialog"));
        };
        QTest::mouseClick(m_page->findChild<QWidget*>("taskDelete"), Qt::LeftButton);
        answer(false);
        // Answering no leaves all three rows in place.
        QCOMPARE(list().state().data.size(), 3);
        QTest::mouseClick(m_page->findChild<QWidget*>("taskDelete"), Qt::LeftButton);
        answer(true);
        QVERIFY(list().state().data.isEmpty());
        QVERIFY(list().state().selectedList.isEmpty());
        d = open();
        chooseKind(d, "zksync交互", "syncswap swap");
        run(d, {"wallets:4-5", "choice_pair:ETH换USDC", "input_amount:1", "input_taskDelay:1", "=2"});
        // Serial 1 was ticked before the delete. The new row takes that number again, so a tick
        // left behind would show up in the check below.
        QCOMPARE(list().state().data.first()->serialNum, std::optional<int>(1));
        QVERIFY(list().state().selectedList.isEmpty());
    }

    // Every list offers copy of its names, addresses and hashes; the full text of a cut cell is its tip.
    void taskListCopyMenu()
    {
        auto* d = open();
        chooseKind(d, "zksync交互", "syncswap swap");
        run(d, {"wallets:2-2", "choice_pair:ETH换USDC", "input_amount:1", "input_taskDelay:1", "=1"});
        const QString hash = "0x" + QString(64, 'a');
        // The rows are held by pointer, so writing the log here changes the row the menu reads.
        // The text has a prefix so that copy_hash must give the hash alone while copy_log gives
        // the whole line.
        list().state().data.first()->log = "txHash:" + hash;
        TaskProjectView* view = m_page->projectView(0);
        // The menu is built directly, without a click, and belongs to the caller, which deletes it
        // below.
        QMenu* menu = view->rowMenu(0, QPoint(0, 0), false);
        QVERIFY(menu);
        QStringList keys;
        for (QAction* a : menu->actions())
            keys << a->objectName();
        QCOMPARE(keys, (QStringList{"copy_name", "copy_address", "copy_hash", "copy_log"})); // no contract here
        // The list of wallets counts from 0, so index 1 is the wallet with serial number 2 that
        // was picked above.
        const Wallet w = importWalletDataProvider(*m_ref).state().wallets.at(1);
        const QList<std::pair<const char*, QString>> expected{
            {"copy_name", w.accountName}, {"copy_address", w.address}, {"copy_hash", hash}, {"copy_log", "txHash:" + hash}};
        for (const auto& [name, text] : expected) {
            menu->findChild<QAction*>(name)->trigger();
            QCOMPARE(QApplication::clipboard()->text(), text);
        }
        // Deleted before the right click, so the search for "copyMenu" further down can only find
        // the menu that the click opened.
        delete menu;
        // a right click on the row opens the menu
        QListView* lv = view->listView();
        const QRect r = lv->visualRect(view->model()->index(0, 0));
        // A simulated right click sent by Qt Test does not create a context menu event, so the
        // event is built by hand and sent to the viewport, where item views receive their mouse
        // input.
        QContextMenuEvent ce(QContextMenuEvent::Mouse, r.center(), lv->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(lv->viewport(), &ce);
        QMenu* shown = nullptr;
        QTRY_VERIFY((shown = view->findChild<QMenu*>("copyMenu")) && shown->isVisible());
        shown->close();
    }

    // On the smallest window the dialog shrinks: its form scrolls and Save and Clear All stay in sight.
    void dialogFitsTheSmallestWindow()
    {
        // Gives a page of 1080 x 688.
        m_page->resize(1280 - 200, 720 - 32); // the page's part of a 1280 x 720 window
        auto* d = open();
        chooseKind(d, "Layerswap 跨链", "");
        for (const char* name : {"taskSave", "taskClearAll"}) {
            auto* b = d->findChild<QWidget*>(name);
            QVERIFY(b);
            // The form is laid out on the next turns of the event loop.
            const auto onPage = [&] { return QRect(b->mapTo(m_page.get(), QPoint(0, 0)), b->size()); };
            QTRY_VERIFY(b->isVisible());
            // The whole rectangle of the button has to lie inside the page, not just its corner.
            // Its position is computed anew on each retry, because the layout may still move it.
            QTRY_VERIFY2(m_page->rect().contains(onPage()), name);
        }
        auto* panel = d->findChild<QWidget*>("taskDialogPanel");
        // QRect::bottom() is the last row of pixels inside the rectangle, so on a page 688 high it
        // may be at most 687.
        QVERIFY(QRect(panel->mapTo(m_page.get(), QPoint(0, 0)), panel->size()).bottom() < m_page->height());
        run(d, {"wallets:1-1", "to:2-2", "!请选择内容"}); // Save works from there
    }

    // Takes one dialog through four kinds in turn, so later parts start from what earlier ones
    // left. No step saves successfully, which is why the list must still be empty at the end.
    void optionChangesAndClearAll()
    {
        auto* d = open();
        // EVM: another chain keeps every input; the rows carry the new chain.
        chooseKind(d, "EVM链合约交互", "ETH");
        TaskFormBase* form = d->form();
        typeWallets(form, "1-2");
        type(form, "input_contract", "0xC0");
        chooseKind(d, "EVM链合约交互", "ARB");
        // The form must be the very same object, not a new one filled with copied values.
        QCOMPARE(d->form(), form);
        QCOMPARE(inputText(form, "input_contract"), QStringLiteral("0xC0"));
        QCOMPARE(form->findChild<WalletAddressView*>("walletPicker")->chosen().size(), 2);
        // Clear All empties everything.
        clearAll(d);
        QCOMPARE(inputText(form, "input_contract"), QString());
        QVERIFY(form->findChild<WalletAddressView*>("walletPicker")->chosen().isEmpty());
        QVERIFY(form->findChild<WalletAddressView*>("walletPicker")->field()->text().isEmpty());
        // The refusal is about wallets and not about the task type, so Clear All empties the form
        // but leaves the kind chosen.
        QCOMPARE(toastsDuring([&] { save(d); }), QStringList{"请选择钱包地址"});

        // zkSync: a pair not offered by the new option is cleared; the inputs stay.
        chooseKind(d, "zksync交互", "ETH与WETH互换");
        auto* zk = qobject_cast<TaskZksyncView*>(d->form());
        QVERIFY(zk);
        pick(zk, "choice_pair", "ETH换WETH");
        type(zk, "input_amount", "1");
        chooseKind(d, "zksync交互", "syncswap swap");
        QCOMPARE(d->form(), zk);
        // The WETH pair picked above is not among these two, so it has to go, while the amount
        // does not depend on the option and stays.
        QCOMPARE(zk->pairs(), QStringList({"ETH换USDC", "USDC换ETH"}));
        QVERIFY(!zk->pair());
        QCOMPARE(inputText(zk, "input_amount"), QStringLiteral("1"));
        QCOMPARE(zk->findChild<SelectedButton2*>("choice_pair")->label(), QStringLiteral("Enter number of accounts"));

        // LayerZero: chain drop-downs closed until a token is chosen; chains not on the token's list cleared.
        chooseKind(d, "Layer Zero跨链");
        auto* lz = d->form();
        auto* source = lz->findChild<SelectedButton2*>("choice_source");
        tap(source);
        // Tapping the drop-down before a token is chosen must not open a menu, since the token
        // decides which chains are on offer.
        QVERIFY(!source->menu());
        pick(lz, "choice_token", "USDC");
        tap(source);
        QVERIFY(source->menu());
        QCOMPARE(source->menu()->options().size(), 6);
        source->menu()->pick("Polygon");
        pick(lz, "choice_des", "ETH");
        // USDC offers six chains, ETH only ETH, ARB and OP. Polygon is therefore cleared as the
        // source, while the target ETH is on the new list and survives.
        pick(lz, "choice_token", "ETH");
        QCOMPARE(source->label(), QStringLiteral("请选择当前链"));
        QCOMPARE(lz->findChild<SelectedButton2*>("choice_des")->label(), QStringLiteral("ETH"));
        tap(source);
        QCOMPARE(source->menu()->options(), QStringList({"ETH", "ARB", "OP"}));
        source->menu()->pick("OP");
        // Clear All empties every field, both chains too: the next Save cannot use them
        clearAll(d);
        QCOMPARE(source->label(), QStringLiteral("请选择当前链"));
        QCOMPARE(lz->findChild<SelectedButton2*>("choice_des")->label(), QStringLiteral("请选择目标链"));
        QCOMPARE(lz->findChild<SelectedButton2*>("choice_token")->label(), QStringLiteral("ETH/USDC"));
        // Everything but the two chains is filled in again. The refusal shows that Clear All
        // removed the chosen values themselves and not just their labels.
        run(d, {"wallets:1-1", "choice_token:USDC", "input_amount:1", "input_taskDelay:1", "!请选择内容"});

        // StarkNet: the task type is reset by an option change; the sub-form follows the option.
        chooseKind(d, "StarkNet交互", "gol2游戏");
        auto* sn = qobject_cast<TaskStarkNetView*>(d->form());
        QCOMPARE(sn->subFormName(), QStringLiteral("TaskStarkNetGol2View"));
        pick(sn, "choice_taskType", "激活");
        type(sn, "input_taskDelay", "7");
        chooseKind(d, "StarkNet交互", "DEX swap");
        // The sub-form is not swapped at once, so its name is polled.
        QTRY_COMPARE(sn->subFormName(), QStringLiteral("TaskStarkNetDexSwapView"));
        QVERIFY(!sn->taskType());
        // The delay typed into the old sub-form carries over to the new one, unlike the task type.
        QTRY_COMPARE(inputText(sn, "input_taskDelay"), QStringLiteral("7"));

        // Close without saving.
        QPointer<TaskDialogFirstWidget> dp(d);
        tap(d->findChild<QWidget*>("taskDialogClose"));
        QTRY_VERIFY(!dp);
        QVERIFY(list().state().data.isEmpty());
        // The next dialog's "Save" reaches its own form alone: one refusal (the closed dialog's form would
        // add its own), no rows.
        auto* next = open();
        chooseKind(next, "zksync交互", "syncswap swap");
        // The toast list must hold exactly this one text, so a second form still answering Save
        // would be noticed here.
        run(next, {"!请选择钱包地址"});
        QVERIFY(list().state().data.isEmpty());
        QPointer<TaskDialogFirstWidget> np(next);
        tap(next->findChild<QWidget*>("taskDialogClose"));
        QTRY_VERIFY(!np);
    }

    // Works on one growing list: three rows are saved, and each later part edits or adds to them,
    // so the serial numbers used below depend on the parts before.
    void editRoundTrip()
    {
        auto* d = open();
        chooseKind(d, "zksync交互", "velocore swap");
        run(d, {"wallets:1-3", "choice_pair:USDC换ETH", "input_amount:0.5", "input_taskDelay:1", "input_gas:3", "=3"});
        auto& n = list();
        // Row 2 is marked as failed with a log, so that the checks after the edit can tell whether
        // saving clears both.
        setKey(*n.find(2), "status", "fail");
        setKey(*n.find(2), "log", "boom");

        // Edit opens with the row's values and its wallet alone; Save replaces it in place, idle again.
        m_page->_onCreate(*n.find(2));
        d = m_page->dialog();
        QCOMPARE(d->chosenKind(), QStringLiteral("zksync交互"));
        QCOMPARE(d->chosenOption(), QStringLiteral("velocore swap"));
        auto* form = d->form();
        QCOMPARE(inputText(form, "input_amount"), QStringLiteral("0.5"));
        QCOMPARE(inputText(form, "input_gas"), QStringLiteral("3"));
        QCOMPARE(form->findChild<SelectedButton2*>("choice_pair")->label(), QStringLiteral("USDC换ETH"));
        const auto chosen = form->findChild<WalletAddressView*>("walletPicker")->chosen();
        // The three rows were saved together, but the edit must offer only the wallet of the row
        // it was opened for.
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen[0].serialNum, 2);
        // Another option of the same kind keeps editing the same row.
        chooseKind(d, "zksync交互", "spacefi swap");
        pick(form, "choice_pair", "ETH换USDC");
        type(form, "input_amount", "0.7");
        // No row is added: the edit goes back into row 2 even though the option was changed in
        // between.
        run(d, {"=0"});
        QCOMPARE(n.state().data.size(), 3);
        // The row is looked up again after the save, because the edit may have put another object
        // in its place.
        auto r2 = n.find(2);
        QCOMPARE(r2->amount.value_or(""), QStringLiteral("0.7"));
        QCOMPARE(r2->method, QStringLiteral("spacefi swap"));
        // The pair changed from USDC换ETH to ETH换USDC, so the number saved with it must now be 1.
        QCOMPARE(r2->x.value_or(0), 1);
        QVERIFY(!r2->statusName() && !r2->log);
        // Data counts from 0, so serial number 2 still has to sit at index 1.
        QCOMPARE(n.state().data[1], r2); // same place

        // An edit saved with several wallets: the edited row takes the first, the others are new rows.
        m_page->_onCreate(*n.find(1));
        d = m_page->dialog();
        typeWallets(d->form(), "5-6"); // picker holds 1, 5, 6
        // Three wallets but only two new rows: wallet 1 goes back into row 1, and wallets 5 and 6
        // become rows 4 and 5 after the existing three.
        run(d, {"=2"});
        QCOMPARE(n.find(1)->model.serialNum, 1);
        QCOMPARE(n.find(4)->model.serialNum, 5);
        QCOMPARE(n.find(5)->model.serialNum, 6);

        // Editing, then another kind: editing stops, the form is empty, Save adds new rows.
        m_page->_onCreate(*n.find(3));
        d = m_page->dialog();
        chooseKind(d, "StarkNet交互", "starkverse创世mint");
        // Once editing has stopped, Save can no longer reach row 3; the checks below expect it
        // unchanged and a new row at the end.
        QVERIFY(!d->editing());
        QVERIFY(d->form()->findChild<WalletAddressView*>("walletPicker")->chosen().isEmpty());
        run(d, {"wallets:7-7", "input_taskDelay:1", "=1"});
        QCOMPARE(n.find(3)->category, QStringLiteral("zksync交互")); // the old row is kept
        QCOMPARE(n.state().data.last()->category, QStringLiteral("StarkNet交互"));

        // Editing a Layerswap row fills both pickers and the choices.
        auto* d2 = open();
        chooseKind(d2, "Layerswap 跨链");
        run(d2, {"wallets:1-1", "to:9-9", "choice_source:OP", "choice_des:ARB", "choice_refuel:false",
                 "input_amount:0.2", "input_taskDelay:4", "=1"});
        const int serial = n.state().data.last()->serialNum.value();
        m_page->_onCreate(*n.find(serial));
        d = m_page->dialog();
        // value(0) gives a default wallet when the picker is empty, so the comparison fails
        // cleanly instead of reading past the end of the list.
        QCOMPARE(d->form()->findChild<WalletAddressView*>("toWalletPicker")->chosen().value(0).serialNum, 9);
        QCOMPARE(d->form()->findChild<SelectedButton2*>("choice_refuel")->label(), QStringLiteral("false"));
        // Saved without touching anything, so whatever the edit failed to load into the form would
        // be refused or lost here.
        run(d, {"=0"});
        QCOMPARE(n.find(serial)->toModel->serialNum, 9);
    }

    void dialogFromAnotherTabAddsToTheFirstList()
    {
        // The page shows the second tab, yet the dialog must start on the first and put its rows
        // there.
        m_page->tabBar()->setCurrentIndex(1);
        auto* d = open();
        QCOMPARE(d->selectedTab(), 0);
        // Only "项目交互" can be chosen.
        tap(d->findChild<QWidget*>("taskCategoryItem1"));
        // The tap on the other category must change nothing.
        QCOMPARE(d->selectedTab(), 0);
        chooseKind(d, "StarkNet交互", "部署人字拖钱包");
        run(d, {"wallets:1-1", "input_taskDelay:1", "=1"});
        QCOMPARE(list(0).state().data.size(), 1);
        QVERIFY(list(1).state().data.isEmpty());
        // A dialog opened right after (the closed one not yet destroyed) saves its rows only once.
        d = open();
        chooseKind(d, "StarkNet交互", "部署人字拖钱包");
        run(d, {"wallets:2-2", "input_taskDelay:1", "=1"});
        // The second save brings the total to two. If the first dialog still reacted to Save,
        // run() would already have counted more than one new row.
        QCOMPARE(list(0).state().data.size(), 2);
    }
};

// Supplies main() and the application object. The .moc include after it is needed because a class
// with Q_OBJECT is declared in a .cpp file, where its generated code has to be compiled in the
// same unit.
QTEST_MAIN(TestTaskForms)
#include "tst_task_forms.moc"
