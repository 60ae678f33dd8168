// The Setting page driven as a user would: saving records, switching chains, masked key fields, the
// maximum task number and the import banner.
#include "app/main_window.h"
#include "components/common/chain_chooser.h"
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "config/script_runtime.h"
#include "pages/home_page.h"
#include "pages/setting_page.h"
#include "provider/app_init_info.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/rpc_info_provider.h"
#include "provider/rpc_setting_provider.h"
#include "support/db_fixture.h"
#include "support/gui_fixture.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"
#include "utils/notices.h"
#include "utils/preferences.h"

#include <QMenu>
#include <QtTest>

// Works the Setting section of a main window and checks a save at three levels: the text in the
// widgets, the state of the providers and the raw columns in the database file. The slots share
// one database and preferences file, and QtTest runs them in declaration order, so later slots
// build on what earlier ones stored: the ETH record with the keys, then the task limit. Moving or
// dropping a slot changes what later ones find. The last slot opens a second window with its own
// providers to show that stored data alone fills the page.
class TstSettingPage : public QObject, guitest::GuiFixture {
    Q_OBJECT
    QString m_dir;
    ProviderContainer* m_ref = nullptr;
    std::unique_ptr<MainWindow> m_window;
    walletfx::ToastRecorder* m_toasts = nullptr;

    // Replaces the field's text through key events, so the page reacts as it does to typing;
    // setText() would skip the key handling. Clearing first keeps the old text from staying in
    // front of the new.
    void type(const char* field, const QString& text)
    {
        auto* f = find<CommonInput>(field);
        f->clear();
        f->setFocus();
        QTest::keyClicks(f, text);
    }
    void save() { QTest::mouseClick(find<CommonButton>("saveButton"), Qt::LeftButton); }
    QString db() const { return m_dir + QStringLiteral("/qor.db"); }

private slots:
    void initTestCase()
    {
        m_dir = QDir::homePath() + QStringLiteral("/setting");
        startGui(m_dir + QStringLiteral("/data"));
        // Preferences and database are pointed at the test folder before the window exists, since
        // the page reads both when it is shown.
        walletfx::usePrefs(m_dir);
        QVERIFY(walletfx::openDatabase(m_dir).isOk());
        m_toasts = new walletfx::ToastRecorder;
        m_ref = &newProviders();
        m_window = std::make_unique<MainWindow>(m_ref);
        setRoot(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Brings the Setting section to the front; the visibility and focus checks in the slots
        // depend on it.
        QTest::mouseClick(find<QWidget>("sectionSetting"), Qt::LeftButton);
    }
    void cleanupTestCase()
    {
        m_window.reset();
        dropProviders();
        m_ref = nullptr;
        delete m_toasts;
    }

    void emptyStart()
    {
        QVERIFY(find<QWidget>("noWalletBanner")->isVisible());
        QCOMPARE(find<CommonInput>("rpcUrlInput")->text(), QString());
        QVERIFY(find<CommonButton>("saveButton")->isGrey());
        QCOMPARE(find<CommonInput>("taskMaxInput")->text(), QString()); // nothing stored yet
        for (const char* f : {"capmonsterInput", "cap2Input", "anticapInput", "yescapInput", "okxInput", "bnInput"})
            QCOMPARE(find<CommonInput>(f)->echoMode(), QLineEdit::Password);
        QCOMPARE(find<CommonInput>("rpcUrlInput")->echoMode(), QLineEdit::Normal);
        // a greyed save still runs: empty URL
        save();
        QCOMPARE(m_toasts->last(), QStringLiteral("RPC 不可为空"));
        QCOMPARE(dbraw::scalar(db(), "SELECT count(*) FROM rpc").toInt(), 0);
    }

    void firstSaveStoresTwoRows()
    {
        type("rpcUrlInput", "http://127.0.0.1:8545");
        QVERIFY(!find<CommonButton>("saveButton")->isGrey());
        type("okxInput", "okKey;okPass;okSecret");
        type("bnInput", "bnKey;bnSecret");
        type("capmonsterInput", "cm-secret");
        save();
        QCOMPARE(m_toasts->last(), QStringLiteral("保存成功"));
        // One save writes two rows: ETH with the URL of the chosen chain, and one named rpc with
        // the exchange keys, which stay when the chain changes. The second has no URL of its own
        // and carries the word rpc there too.
        QCOMPARE(dbraw::scalar(db(), "SELECT count(*) FROM rpc").toInt(), 2);
        const RpcSettingState& s = rpcSettingProvider(*m_ref).state();
        QCOMPARE(s.list.size(), 2);
        const RPC* shared = s.find("rpc");
        QVERIFY(shared);
        QCOMPARE(shared->rpcUrl, QStringLiteral("rpc"));
        QCOMPARE(shared->okexApi, std::optional<QString>("okKey;okPass;okSecret"));
        QCOMPARE(shared->bnApi, std::optional<QString>("bnKey;bnSecret"));
        QCOMPARE(shared->clearCacheStatus, std::optional<int>(0));
        QCOMPARE(shared->closeStatus, shared->clearCacheStatus);
        QCOMPARE(s.find("ETH")->rpcUrl, QStringLiteral("http://127.0.0.1:8545"));
        QCOMPARE(rpcInfoProvider(*m_ref).find("ETH")->rpcUrl, std::optional<QString>("http://127.0.0.1:8545"));
        QCOMPARE(appInitInfoProvider(*m_ref).state().rpcName, std::optional<QString>("ETH"));
        // secrets encrypted in the file, plain URL
        const QString okx = dbraw::scalar(db(), "SELECT okexApi FROM rpc WHERE rpcName='rpc'").toString();
        // The provider gave the same key in clear text above, so encryption lies between it and
        // the file. The prefix marks an encrypted value; the next check makes sure the clear text
        // does not simply follow it.
        QVERIFY(okx.startsWith(QLatin1String("qenc1:")));
        QVERIFY(!okx.contains(QLatin1String("okSecret")));
        QVERIFY(dbraw::scalar(db(), "SELECT capmonsterApi FROM rpc WHERE rpcName='ETH'").toString().startsWith("qenc1:"));
        QCOMPARE(dbraw::scalar(db(), "SELECT rpcUrl FROM rpc WHERE rpcName='ETH'").toString(), QStringLiteral("http://127.0.0.1:8545"));
    }

    void switchChains()
    {
        auto* chooser = find<ChainChooser>("rpcChainChooser");
        QMenu* menu = chooser->openMenu();
        QVERIFY(menu->minimumWidth() >= 210);
        menu->findChild<QAction*>("chain_BSC")->trigger();
        QCOMPARE(chooser->current(), QStringLiteral("BSC"));
        QCOMPARE(find<CommonInput>("rpcUrlInput")->text(), QString()); // BSC never saved
        QCOMPARE(find<CommonInput>("okxInput")->text(), QStringLiteral("okKey;okPass;okSecret")); // keys kept
        // saving ARB twice: one row for it, and the home status names ARB
        find<SettingPage>("settingPage")->switchChain("ARB");
        type("rpcUrlInput", "http://127.0.0.1:1111");
        save();
        type("rpcUrlInput", "http://127.0.0.1:2222");
        save();
        // ETH, rpc and ARB make three: the second ARB save replaced the URL in its row, and BSC,
        // which was only looked at, left none.
        QCOMPARE(dbraw::scalar(db(), "SELECT count(*) FROM rpc").toInt(), 3);
        QCOMPARE(dbraw::scalar(db(), "SELECT rpcUrl FROM rpc WHERE rpcName='ARB'").toString(), QStringLiteral("http://127.0.0.1:2222"));
        QCOMPARE(rpcInfoProvider(*m_ref).find("ARB")->rpcUrl, std::optional<QString>("http://127.0.0.1:2222"));
        QCOMPARE(appInitInfoProvider(*m_ref).state().rpcName, std::optional<QString>("ARB"));
        find<SettingPage>("settingPage")->switchChain("ETH");
        QCOMPARE(find<CommonInput>("rpcUrlInput")->text(), QStringLiteral("http://127.0.0.1:8545"));
    }

    // The field shows exactly what is stored: whole numbers 1..100 are stored, anything else is refused
    // with a toast and the stored value (3, from the row before) comes back.
    void maxTaskNumber_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QVariant>("stored");
        // Counts the change signal. It is 0 for a refused value and also for a valid one equal to
        // the stored one, as in the row "same again".
        QTest::addColumn<int>("published");
        QTest::addColumn<bool>("toast");
        QTest::newRow("5") << "5" << "5" << QVariant(5) << 1 << false;
        // Blanks and a plus sign are accepted, and the field then shows the plain number. The one
        // announcement comes from the step from 5 to 3, so this row relies on the one before.
        QTest::newRow("blanks and sign") << " +3 " << "3" << QVariant(3) << 1 << false;
        QTest::newRow("same again") << "3" << "3" << QVariant(3) << 0 << false;
        QTest::newRow("abc") << "abc" << "3" << QVariant(3) << 0 << true;
        QTest::newRow("empty") << "" << "3" << QVariant(3) << 0 << true;
        QTest::newRow("2.5") << "2.5" << "3" << QVariant(3) << 0 << true;
        // One above the largest 32-bit signed int, 2147483647: the value must be refused, not
        // wrapped around.
        QTest::newRow("2147483648") << "2147483648" << "3" << QVariant(3) << 0 << true;
        QTest::newRow("0") << "0" << "3" << QVariant(3) << 0 << true;
        QTest::newRow("-1") << "-1" << "3" << QVariant(3) << 0 << true;
        QTest::newRow("101") << "101" << "3" << QVariant(3) << 0 << true;
        QTest::newRow("100") << "100" << "100" << QVariant(100) << 1 << false;
        QTest::newRow("1") << "1" << "1" << QVariant(1) << 1 << false;
    }
    void maxTaskNumber()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QVariant, stored);
        QFETCH(int, published);
        QFETCH(bool, toast);
        // The refusing rows from here on expect 3 to come back, so the stored value is set even
        // when the rows above did not run or left something else.
        if (QByteArray(QTest::currentDataTag()) == "abc")
            SharedPreferencesManager::sharedInstance().setTaskMaxNum(3);
        // Created after the reset above, so that its signal is not counted.
        QSignalSpy announced(&SharedPreferencesManager::sharedInstance(), &SharedPreferencesManager::taskMaxNumChanged);
        QStringList toasts;
        // The lambda writes to a local list, and the connection would outlive this call because
        // its context is the test object; hence the disconnect below, before the list goes out of
        // scope.
        auto c = connect(&Notices::instance(), &Notices::toastRequested, this, [&](const QString& t) { toasts << t; });
        auto* field = find<CommonInput>("taskMaxInput");
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        field->clear();
        QTest::keyClicks(field, typed);
        find<CommonInput>("rpcUrlInput")->setFocus(); // leave the field
        QTRY_VERIFY(!field->hasFocus());
        disconnect(c);
        QCOMPARE(field->text(), shown);
        QCOMPARE(announced.count(), published);
        QCOMPARE(SharedPreferencesManager::sharedInstance().taskMaxNum(), std::optional<int>(stored.toInt()));
        QCOMPARE(toasts, toast ? QStringList{"最大执行任务数须为1到100之间的整数"} : QStringList{});
        // The last row left 1 stored; 3 is what the later slots start from.
        if (QByteArray(QTest::currentDataTag()) == "1")
            SharedPreferencesManager::sharedInstance().setTaskMaxNum(3);
    }

    void maxTaskNumberSetByAnAssistiveTool()
    {
        // A screen reader or test tool puts the whole text in without entering the field: there is no
        // leaving to wait for, the value counts at once (and a refused one comes back at once).
        auto* field = find<CommonInput>("taskMaxInput");
        // The field must not have the focus: with it, setText() would count as an edit in progress
        // and wait for the leaving.
        find<CommonInput>("rpcUrlInput")->setFocus();
        QTRY_VERIFY(!field->hasFocus());
        QSignalSpy announced(&SharedPreferencesManager::sharedInstance(), &SharedPreferencesManager::taskMaxNumChanged);
        field->setText(QStringLiteral("4"));
        QCOMPARE(SharedPreferencesManager::sharedInstance().taskMaxNum(), std::optional<int>(4));
        QCOMPARE(announced.count(), 1);
        field->setText(QStringLiteral("0"));
        QCOMPARE(field->text(), QStringLiteral("4"));
        QCOMPARE(SharedPreferencesManager::sharedInstance().taskMaxNum(), std::optional<int>(4));
        SharedPreferencesManager::sharedInstance().setTaskMaxNum(3);
    }

    void maxTaskNumberKeptWhileItsMenuIsOpen()
    {
        // the field's context menu takes the focus for a moment: that is not leaving the field
        auto* field = find<CommonInput>("taskMaxInput");
        field->setFocus(); // being edited: the text counts once the field is left
        QTRY_VERIFY(field->hasFocus());
        field->setText(QString());
        QSignalSpy announced(&SharedPreferencesManager::sharedInstance(), &SharedPreferencesManager::taskMaxNumChanged);
        // sendEvent() delivers at once and does not take ownership, so the event can live on the
        // stack. The widget keeps the real focus; only the reason tells the field that a menu took
        // it.
        QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
        QApplication::sendEvent(field, &popup);
        // Empty text is not a valid number. Had this counted as leaving, the stored 3 would be
        // back in the field.
        QCOMPARE(field->text(), QString());
        QCOMPARE(announced.count(), 0);
    }

    void importBannerGoesAway()
    {
        QVERIFY(find<QWidget>("noWalletBanner")->isVisible());
        const QString path = walletfx::writeFile(m_dir, QStringLiteral("s.csv"), walletfx::csvFile(2));
        // Replaces the file dialog, which a test cannot operate, with a fixed answer; the path is
        // captured by value, so the picker stays usable after this slot ends.
        ImportWalletDataNotifier::setFilePicker([path] { return std::optional<QString>(path); });
        QTest::mouseClick(find<CommonButton>("settingImportButton"), Qt::LeftButton);
        QCOMPARE(importWalletDataProvider(*m_ref).state().wallets.size(), 2);
        QVERIFY(!find<QWidget>("noWalletBanner")->isVisible());
    }

    void storedValuesOnFirstShow()
    {
        // a second window over the same database: the page fills from the stored records when shown
        SharedPreferencesManager::sharedInstance().setTaskMaxNum(7);
        // Own providers, so nothing loaded for the first window can fill this page. Declared
        // before the window, the container is also destroyed after it.
        ProviderContainer ref;
        MainWindow window(&ref);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.homePage()->setCurrentIndex(2);
        auto field = [&](const char* n) { return window.findChild<CommonInput*>(n)->text(); };
        QCOMPARE(field("okxInput"), QStringLiteral("okKey;okPass;okSecret"));
        QCOMPARE(field("capmonsterInput"), QStringLiteral("cm-secret"));
        QCOMPARE(field("rpcUrlInput"), QStringLiteral("http://127.0.0.1:8545"));
        QCOMPARE(field("taskMaxInput"), QStringLiteral("7"));
        // the first stored record is the current chain at start
        QCOMPARE(appInitInfoProvider(ref).state().rpcName, std::optional<QString>("ETH"));
    }
};

QTEST_MAIN(TstSettingPage)
#include "tst_setting_page.moc"
