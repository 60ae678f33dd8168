// A wallet whose stored secrets could not be read carries a mark in the wallet list, and its tooltip
// says why; readable wallets carry neither.
#include "app/main_window.h"
#include "components/common/toast_layer.h"
#include "components/common/palette.h"
#include "config/script_runtime.h"
#include "components/wallet/wallet_list_model.h"
#include "components/wallet/wallet_list_view.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"

#include <QtTest>

class TstWalletSecretMark : public QObject {
    Q_OBJECT
private slots:
    void markAndTooltip()
    {
        testenv::resetHome();
        const QString dir = QDir::homePath() + QStringLiteral("/mark");
        walletfx::usePrefs(dir);
        QVERIFY(walletfx::openDatabase(dir).isOk());
        ProviderContainer ref;
        QVERIFY(importWalletDataProvider(ref).importFile(walletfx::writeFile(dir, "w.csv", walletfx::csvFile(3))));
        QVERIFY(dbraw::exec(dir + "/qor.db", "UPDATE wallet SET privateKey = 'qenc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE accountName = 'w2'"));
        QVERIFY(walletfx::openDatabase(dir).isOk()); // a new start
        ProviderContainer next;
        importWalletDataProvider(next).initWallets();

        WalletListView view(&next);
        view.resize(1300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        WalletListModel* model = view.rows()->walletModel();
        QCOMPARE(model->rowCount(), 3);
        QVERIFY(model->index(0).data(Qt::ToolTipRole).toString().isEmpty());
        const QString tip = model->index(1).data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QStringLiteral("无法读取")) && tip.contains(QStringLiteral("解密")), qPrintable(tip));

        // The mark: red pixels at the end of the serial column of that row only.
        const QImage shot = view.rows()->viewport()->grab().toImage();
        if (!qEnvironmentVariableIsEmpty("QOR_SHOT"))
            shot.save(qEnvironmentVariable("QOR_SHOT"));
        auto redIn = [&](int row) {
            const QRect r = view.rows()->columnsOf(row).serial;
            int red = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    red += (c.red() > 150 && c.green() < 120) ? 1 : 0;
                }
            return red;
        };
        QCOMPARE(redIn(0), 0);
        QVERIFY(redIn(1) > 40);
        QCOMPARE(redIn(2), 0);
    }

    // The whole window at start with a keyring that lacks the key of a file holding encrypted values:
    // one message on screen, every wallet marked, nothing asked twice.
    void windowWithoutTheKey()
    {
        const QString dir = QDir::homePath() + QStringLiteral("/nokey");
        walletfx::usePrefs(dir);
        QVERIFY(walletfx::openDatabase(dir).isOk());
        {
            ProviderContainer ref;
            QVERIFY(importWalletDataProvider(ref).importFile(walletfx::writeFile(dir, "w.csv", walletfx::csvFile(5))));
        }
        DatabaseHelper::instance().close();
        DatabaseHelper::instance().setSecretStore(std::make_shared<KeychainSecretStore>(QStringLiteral("QOR-mark-other")));
        QVERIFY(walletfx::openDatabase(dir).isOk());
        ScriptRuntime::instance().setPythonOverride(testenv::python());
        ScriptRuntime::instance().setDataDir(dir + QStringLiteral("/data"));
        ProviderContainer ref;
        MainWindow window(&ref);
        window.resize(1440, 960);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* layer = window.findChild<ToastLayer*>();
        QVERIFY(layer);
        const QStringList keyTexts = layer->visibleTexts().filter(QStringLiteral("密钥"));
        QVERIFY2(keyTexts.size() == 1, qPrintable(layer->visibleTexts().join(" | ")));
        QVERIFY2(keyTexts.first().contains(QStringLiteral("重启")), qPrintable(keyTexts.first()));
        const auto& ws = importWalletDataProvider(ref).state().wallets;
        QCOMPARE(ws.size(), 5);
        for (const Wallet& w : ws)
            QVERIFY(!w.secretError.isEmpty() && w.privateKey.isEmpty());
        if (!qEnvironmentVariableIsEmpty("QOR_SHOT"))
            window.grab().save(qEnvironmentVariable("QOR_SHOT") + ".window.png");
    }
};

QTEST_MAIN(TstWalletSecretMark)
#include "tst_gui_wallet_secret_mark.moc"
