// The withdrawal dialog driven as a user would, offscreen: its submit checks and toasts, the credential
// checks of the shared settings record, upper-cased names, the delay, and a batch through the real
// worker against the local Binance and OKX fakes; the Wallet page's running guard and banners.
#include "components/common/toast_layer.h"
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/selectors/wallet_account_select_view.h"
#include "components/transfer/wallet_runner_install.h"
#include "components/wallet/wallet_list_view.h"
#include "components/withdraw/wallet_withdraw_dialog_widget.h"
#include "pages/wallet_page.h"
#include "provider/rpc_setting_provider.h"
#include "provider/wallet_bn_withdraw_provider.h"
#include "provider/wallet_okx_withdraw_provider.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "support/transfer_gui.h"
#include "support/transfer_services.h"
#include "utils/global_ref.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace transfertest;

class TestWithdrawDialog : public QObject, guitest::GuiFixture {
    Q_OBJECT
    Services s;
    QTemporaryDir tmp;
    ProviderContainer* ref = nullptr;
    QWidget* host = nullptr;

    WalletWithdrawDialogWidget* open(const QString& kind)
    {
        auto* d = WalletWithdrawDialogWidget::openOver(ref, kind, host);
        QApplication::setActiveWindow(d);
        return d;
    }
    void setShared(std::optional<QString> okx, std::optional<QString> bn)
    {
        RPC r;
        r.rpcName = r.rpcUrl = QStringLiteral("rpc");
        r.okexApi = okx;
        r.bnApi = bn;
        rpcSettingProvider(*ref).updateSetting(r);
    }
    // Fills the dialog as a user: token, chain, amount, wallets by range, delay.
    void fill(WalletWithdrawDialogWidget* d, const QString& token, const QString& chain, const QString& amount,
              const QString& range, const QString& delay = {})
    {
        if (!token.isEmpty())
            retype(d->findChild<CommonInput*>(QStringLiteral("tokenInput")), token);
        if (!chain.isEmpty())
            retype(d->findChild<CommonInput*>(QStringLiteral("chainInput")), chain);
        if (!amount.isEmpty())
            retype(d->findChild<CommonInput*>(QStringLiteral("amountInput")), amount);
        if (!range.isEmpty()) {
            auto* picker = d->findChild<WalletAccountSelectView*>(QStringLiteral("withdrawPicker"));
            retype(picker->field(), range);
            QTest::keyClick(picker->field(), Qt::Key_Return);
        }
        if (!delay.isEmpty())
            retype(d->findChild<CommonInput*>(QStringLiteral("delayInput")), delay);
    }
    void submit(WalletWithdrawDialogWidget* d)
    {
        QTest::mouseClick(d->findChild<CommonButton*>(QStringLiteral("withdrawButton")), Qt::LeftButton);
    }
    // The toast is on screen: drawn by a layer of a window that is shown, the dialog's own while it is open.
    static bool seenOn(QWidget* window, const QString& text)
    {
        for (ToastLayer* layer : window->findChildren<ToastLayer*>())
            if (layer->isVisible() && layer->parentWidget() == window && layer->visibleTexts().contains(text))
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        startGui();
        installWalletRunnerHooks();
        QVERIFY2(s.start(), qPrintable(s.errorText()));
        s.configureRuntime(tmp.filePath(QStringLiteral("prefs.ini")));
    }

    void init()
    {
        s.command("reset");
        delete host;
        ref = &newProviders();
        loadWallets(*ref, 5, tmp.path());
        host = new QWidget;
        host->resize(1440, 960);
        host->show();
    }

    void cleanupTestCase()
    {
        delete host;
        dropProviders();
        ref = nullptr;
    }

    void titlesAndHints()
    {
        auto* okx = open(QStringLiteral("okx"));
        QCOMPARE(okx->width(), 600);
        QCOMPARE(okx->findChild<QLabel*>(QStringLiteral("withdrawTitle"))->text(), QStringLiteral("OKX API提币"));
        QCOMPARE(okx->findChild<WalletAccountSelectView*>(QStringLiteral("withdrawPicker"))->field()->placeholderText(),
                 QStringLiteral("Enter number of accounts"));
        QCOMPARE(okx->findChild<CommonInput*>(QStringLiteral("delayInput"))->placeholderText(), QStringLiteral("输入延迟数值"));
        fill(okx, QStringLiteral("usdt"), QStringLiteral("arbitrum one"), QStringLiteral("1.5"), QStringLiteral("1-3"));
        QTest::qWait(50);
        QVERIFY(okx->isVisible()); // Enter in the picker does not close the dialog
        picture(okx, QStringLiteral("withdraw_okx.png"));
        okx->close();
        auto* bn = open(QStringLiteral("bn"));
        QCOMPARE(bn->findChild<QLabel*>(QStringLiteral("withdrawTitle"))->text(), QStringLiteral("BA API提币"));
        picture(bn, QStringLiteral("withdraw_bn.png"));
        QTest::mouseClick(bn->findChild<QPushButton*>(QStringLiteral("withdrawClose")), Qt::LeftButton);
        QTRY_VERIFY(!bn->isVisible());
    }

    void submitChecksInOrder()
    {
        Toasts toasts;
        auto* d = open(QStringLiteral("bn"));
        submit(d);
        QCOMPARE(toasts.last(), QStringLiteral("提币链不能为空"));
        // the dialog is a window over the main window's toasts: it shows them itself
        QVERIFY(d->findChild<ToastLayer*>());
        QCOMPARE(d->findChild<ToastLayer*>()->visibleTexts(), QStringList{QStringLiteral("提币链不能为空")});
        fill(d, {}, QStringLiteral("bsc"), {}, {});
        submit(d);
        QCOMPARE(toasts.last(), QStringLiteral("代币名称不能为空"));
        fill(d, QStringLiteral("usdt"), {}, {}, {});
        submit(d);
        QCOMPARE(toasts.last(), QStringLiteral("提币钱包不能为空"));
        fill(d, {}, {}, {}, QStringLiteral("1-2"));
        submit(d);
        QCOMPARE(toasts.last(), QStringLiteral("提币数量不能为空"));
        QVERIFY(d->isVisible());
        // typed then cleared: a cleared field is empty and refused as such
        fill(d, {}, {}, QStringLiteral("2"), {}, QStringLiteral("5"));
        retype(d->findChild<CommonInput*>(QStringLiteral("amountInput")), QString());
        retype(d->findChild<CommonInput*>(QStringLiteral("delayInput")), QString());
        QCOMPARE(d->amount(), QString());
        QCOMPARE(d->delay(), QString(""));
        submit(d);
        QCOMPARE(toasts.last(), QStringLiteral("提币数量不能为空"));
        // the inputs' forms: each refusal names its field and nothing starts
        const QString amountRule = QStringLiteral("提币数量格式错误：须为大于0的数量或范围a-b（0<a≤b）");
        const QList<std::pair<QString, QString>> bad{{"amount", "abc"}, {"amount", "-5"}, {"amount", "1e99"},
                                                      {"amount", "0"},   {"amount", "40%"}, {"delay", "-1"},
                                                      {"delay", "5-1"}};
        for (const auto& [field, text] : bad) {
            retype(d->findChild<CommonInput*>(QStringLiteral("amountInput")), field == "amount" ? text : "2");
            retype(d->findChild<CommonInput*>(QStringLiteral("delayInput")), field == "delay" ? text : "");
            submit(d);
            QCOMPARE(toasts.last(), field == "amount" ? amountRule
                                                       : QStringLiteral("执行延迟格式错误：须为整数秒（不小于0）或范围a-b（0≤a≤b）"));
            QVERIFY(d->isVisible());
        }
        retype(d->findChild<CommonInput*>(QStringLiteral("amountInput")), QStringLiteral("2"));
        retype(d->findChild<CommonInput*>(QStringLiteral("delayInput")), QString());
        QCOMPARE(d->tokenName(), QStringLiteral("USDT"));
        QCOMPARE(d->chainName(), QStringLiteral("BSC"));
        submit(d); // no shared record
        QCOMPARE(toasts.last(), QStringLiteral("未找到对应的提币链，请前往setting添加保存"));
        // the refusal is seen: the dialog stays, with the toast on top and what was typed kept
        QTest::qWait(50);
        QVERIFY(d->isVisible());
        QVERIFY(seenOn(d, QStringLiteral("未找到对应的提币链，请前往setting添加保存")));
        QCOMPARE(d->tokenName(), QStringLiteral("USDT"));
        QVERIFY(bnWalletWithdrawProvider(*ref).state().isDone);
        QVERIFY(!bnWalletWithdrawProvider(*ref).state().isOpen);
    }

    void credentialChecks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text"); // "<absent>": the field is missing
        QTest::addColumn<QString>("toast");
        QTest::newRow("bn empty") << "bn" << "" << "未找到BN API信息，请前往setting添加";
        QTest::newRow("bn one part") << "bn" << "key" << "BN API信息不全，请前往setting补充";
        QTest::newRow("bn three parts") << "bn" << "a;b;c" << "BN API信息不全，请前往setting补充";
        QTest::newRow("bn absent") << "bn" << "<absent>" << "BN API信息不全，请前往setting补充";
        QTest::newRow("okx empty") << "okx" << "" << "未找到OKX API信息，请前往setting添加";
        QTest::newRow("okx two parts") << "okx" << "a;b" << "OKX API信息不全，请前往setting补充";
        QTest::newRow("okx four parts") << "okx" << "a;b;c;d" << "OKX API信息不全，请前往setting补充";
    }
    void credentialChecks()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, toast);
        const std::optional<QString> value = text == QLatin1String("<absent>") ? std::nullopt : std::optional<QString>(text);
        if (kind == QLatin1String("bn"))
            setShared(QStringLiteral("a;b;c"), value);
        else
            setShared(value, QStringLiteral("a;b"));
        Toasts toasts;
        auto* d = open(kind);
        fill(d, QStringLiteral("usdt"), QStringLiteral("bsc"), QStringLiteral("1"), QStringLiteral("1-2"));
        submit(d);
        QCOMPARE(toasts.seen, QStringList{toast});
        QTest::qWait(50);
        QVERIFY(d->isVisible());
        QVERIFY(seenOn(d, toast));
        QCOMPARE(d->tokenName(), QStringLiteral("USDT"));
        QCOMPARE(d->amount(), QStringLiteral("1"));
        QVERIFY(!bnWalletWithdrawProvider(*ref).state().isOpen);
        QVERIFY(!okxWalletWithdrawProvider(*ref).state().isOpen);
        d->close();
    }

    // A field of only spaces is empty: refused with that field's "不能为空" toast, or (the delay) no
    // delay; spaces around a value are not passed on.
    void blankInputs_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expect"); // "!toast", or the value the dialog keeps
        QTest::newRow("chain") << "chainInput" << "  " << "!提币链不能为空";
        QTest::newRow("token") << "tokenInput" << "   " << "!代币名称不能为空";
        QTest::newRow("amount") << "amountInput" << "  " << "!提币数量不能为空";
        QTest::newRow("delay") << "delayInput" << "  " << "";
        QTest::newRow("delay, ideographic spaces") << "delayInput" << "　" << "";
        QTest::newRow("delay padded") << "delayInput" << " 1-180 " << "1-180";
        QTest::newRow("token padded") << "tokenInput" << " usdt " << "USDT";
    }
    void blankInputs()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, expect);
        Toasts toasts;
        auto* d = open(QStringLiteral("bn"));
        fill(d, QStringLiteral("usdt"), QStringLiteral("bsc"), QStringLiteral("1"), QStringLiteral("1-2"), QStringLiteral("5"));
        retype(d->findChild<CommonInput*>(field), text);
        submit(d); // no shared record: every input passed, the credentials refuse
        if (expect.startsWith(QLatin1Char('!'))) {
            QCOMPARE(toasts.last(), expect.mid(1));
        } else {
            QCOMPARE(toasts.last(), QStringLiteral("未找到对应的提币链，请前往setting添加保存"));
            QCOMPARE(field == QLatin1String("delayInput") ? d->delay().value_or(QStringLiteral("<none>")) : d->tokenName(), expect);
        }
        d->close();
    }

    void binanceBatchThroughTheDialog()
    {
        setShared(QStringLiteral("x;y;z"), s.binance("key") + QLatin1Char(';') + s.binance("secret"));
        const QList<Wallet> ws = importWalletDataProvider(*ref).state().wallets;
        s.command("bnRefuse", {{"addresses", QJsonArray{ws[1].address}}});
        WalletListView::clock() = [] { return QStringLiteral("2024-05-01 12:00:00"); };
        Toasts toasts;
        auto* page = new WalletPage(ref, host);
        page->resize(1376, 900);
        page->show();
        auto* bnButton = page->findChild<CommonButton*>(QStringLiteral("bnWithdrawButton"));
        QTest::mouseClick(bnButton, Qt::LeftButton);
        auto* d = host->findChild<WalletWithdrawDialogWidget*>();
        QVERIFY(d && d->kind() == QLatin1String("bn"));
        fill(d, QStringLiteral("usdt"), QStringLiteral("arbitrum"), QStringLiteral("0.5"), QStringLiteral("1-5"));
        submit(d);
        QTRY_VERIFY(!d->isVisible());
        QVERIFY(!bnWalletWithdrawProvider(*ref).state().isDone);

        // a second Binance batch is refused while this one runs; OKX may open
        QTest::mouseClick(bnButton, Qt::LeftButton);
        QCOMPARE(toasts.last(), QStringLiteral("bn 提币任务正在进行中"));
        QTest::mouseClick(page->findChild<CommonButton*>(QStringLiteral("okxWithdrawButton")), Qt::LeftButton);
        QPointer<WalletWithdrawDialogWidget> okxDialog;
        for (auto* w : host->findChildren<WalletWithdrawDialogWidget*>())
            if (w->isVisible() && w->kind() == QLatin1String("okx"))
                okxDialog = w;
        QVERIFY(okxDialog);
        okxDialog->close();

        QTRY_VERIFY_WITH_TIMEOUT(bnWalletWithdrawProvider(*ref).state().isDone, 120000);
        const BnWalletDataState& st = bnWalletWithdrawProvider(*ref).state();
        QCOMPARE(st.successLength, 4);
        QCOMPARE(st.errorList, QStringList{QStringLiteral("w2")});
        const QJsonArray reqs = s.requests(QStringLiteral("binance"));
        QCOMPARE(reqs.size(), 5);
        for (const auto& r : reqs) {
            const QJsonObject form = r.toObject().value("form").toObject();
            QCOMPARE(form.value("coin").toString(), QStringLiteral("USDT"));
            QCOMPARE(form.value("network").toString(), QStringLiteral("ARBITRUM"));
        }
        auto* list = page->findChild<WalletListView*>();
        QTRY_VERIFY(list->bnBanner()->isVisible());
        QVERIFY(list->bnBanner()->text().startsWith(
            QStringLiteral("BN 提币账户成功4 个，失败钱包数 1 个. 日志:")
            + st.updated.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        QVERIFY(list->bnBanner()->text().contains(QStringLiteral("\n失败 w2: ")));
        picture(page, QStringLiteral("wallet_bn_banner.png"));
        QTest::mouseClick(list->bnBanner()->findChild<QWidget*>(QStringLiteral("bannerClose")), Qt::LeftButton);
        QTRY_VERIFY(!list->bnBanner()->isVisible());
    }

    void okxBatchThroughTheDialog()
    {
        setShared(s.okx("key") + QLatin1Char(';') + s.okx("passphrase") + QLatin1Char(';') + s.okx("secret"),
                  QStringLiteral("a;b"));
        auto* d = open(QStringLiteral("okx"));
        fill(d, QStringLiteral("usdt"), QStringLiteral("arbitrum one"), QStringLiteral("1.5"), QStringLiteral("2-4"),
             QStringLiteral("0"));
        submit(d);
        QTRY_VERIFY(!d->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(okxWalletWithdrawProvider(*ref).state().isDone, 120000);
        QCOMPARE(okxWalletWithdrawProvider(*ref).state().successLength, 3);
        const QJsonArray reqs = s.requests(QStringLiteral("okx"));
        QCOMPARE(reqs.size(), 6);
        QCOMPARE(reqs[0].toObject().value("target").toString(), QStringLiteral("/api/v5/asset/currencies?ccy=USDT"));
        const QList<Wallet> ws = importWalletDataProvider(*ref).state().wallets;
        for (int i = 0; i < 3; ++i) {
            const QJsonObject body =
                QJsonDocument::fromJson(reqs[2 * i + 1].toObject().value("body").toString().toUtf8()).object();
            QCOMPARE(body.value("toAddr").toString(), ws[i + 1].address);
        }
    }
};

QTEST_MAIN(TestWithdrawDialog)
#include "tst_withdraw_dialog.moc"
