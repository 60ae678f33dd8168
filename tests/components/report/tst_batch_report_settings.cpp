// The Setting page's batch-report section: stored values shown masked, saved encrypted, a wrong entry
// refused with its reason, and "发送测试消息" reaching a fake Telegram API with what the fields hold.
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/report/batch_report_settings_view.h"
#include "provider/batch_report.h"
#include "support/http_request_reader.h"
#include "support/key_fixture.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"
#include "utils/preferences.h"

#include <QAccessible>
#include <QApplication>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Saved before the view exists and compared with the token field later, so a match shows the value
// was read back from the database.
const QString kToken = QStringLiteral("7012345678:AAH-view_Token_value");
}

// Runs one long scenario against a real view, a temporary database and a local HTTP server that
// stands in for Telegram. The setup stores a token and chat ID; the scenario then checks what the
// fields show, a refused save, a test message and an accepted save. The steps must keep their
// order, because each one starts from the field contents and stored values left by the step
// before.
class TestBatchReportSettings : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
private slots:
    // The home reset and the preferences file come first, and the fake secret store is in place
    // before the database opens. The settings are saved last because they need the open database.
    void initTestCase()
    {
        testenv::resetHome();
        SharedPreferencesManager::sharedInstance().useFile(m_tmp.filePath(QStringLiteral("prefs.ini")));
        DatabaseHelper::instance().setSecretStore(std::make_shared<keyfix::FakeStore>());
        QVERIFY(DatabaseHelper::instance().initDatabase(m_tmp.filePath(QStringLiteral("qor.db"))).isOk());
        QVERIFY((BatchReportSettings{kToken, QStringLiteral("-100200"), {}}).save(DatabaseHelper::instance()).isOk());
    }

    void showsSavesAndTests()
    {
        QTcpServer api;
        QVERIFY(api.listen(QHostAddress::LocalHost));
        QList<QByteArray> bodies;
        testhttp::serveRequests(api, this, [&](QTcpSocket* s, const QByteArray& body) {
            bodies << body;
            s->write(testhttp::jsonResponse(R"({"ok":true,"result":{}})"));
        });
        // The port is picked by the system when listen() runs, so the address can be set only
        // after that.
        SharedPreferencesManager::sharedInstance().setEndpoint(
            QStringLiteral("telegram"), QStringLiteral("http://127.0.0.1:%1").arg(api.serverPort()));
        walletfx::ToastRecorder toasts;

        BatchReportSettingsView view;
        view.resize(900, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* token = view.findChild<CommonInput*>(QStringLiteral("reportTelegramToken"));
        auto* chat = view.findChild<CommonInput*>(QStringLiteral("reportTelegramChat"));
        auto* hook = view.findChild<CommonInput*>(QStringLiteral("reportWebhook"));
        // The pointers are used unchecked below, so a renamed field has to stop the test here.
        QVERIFY(token && chat && hook);
        QCOMPARE(token->text(), kToken);
        QCOMPARE(token->echoMode(), QLineEdit::Password);
        QCOMPARE(hook->echoMode(), QLineEdit::Password);
        QCOMPARE(chat->text(), QStringLiteral("-100200"));
        for (QWidget* w : view.findChildren<QWidget*>())
            if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w))
                QVERIFY2(!QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));

        // a wrong entry is refused and the stored one stays
        chat->setText(QStringLiteral("my chat"));
        // The toast must name the refused field, and a fresh load must still give -100200, which
        // shows the bad chat ID was not written.
        view.findChild<CommonButton*>(QStringLiteral("reportSaveButton"))->click();
        QVERIFY2(toasts.last().contains(QStringLiteral("Chat ID")), qPrintable(toasts.last()));
        QCOMPARE(BatchReportSettings::load(DatabaseHelper::instance()).value().telegramChatId, QStringLiteral("-100200"));

        // the test message goes with what the fields hold, before saving
        chat->setText(QStringLiteral("@qor_reports"));
        // The server lives in this same thread, so the wait has to keep the event loop running for
        // the reply to arrive. Exactly one body also shows that the refused save sent nothing.
        view.findChild<CommonButton*>(QStringLiteral("reportTestButton"))->click();
        QVERIFY(QTest::qWaitFor([&] { return toasts.last().startsWith(QStringLiteral("测试消息已发送")); }, 10000));
        QCOMPARE(bodies.size(), 1);
        QVERIFY(bodies[0].contains("@qor_reports"));

        if (const QString dir = qEnvironmentVariable("QOR_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            view.grab().save(dir + QStringLiteral("/batch-report-settings.png"));
        }
        hook->setText(QStringLiteral("https://example.test/hook/abc"));
        view.findChild<CommonButton*>(QStringLiteral("reportSaveButton"))->click();
        QCOMPARE(toasts.last(), QStringLiteral("保存成功"));
        auto stored = BatchReportSettings::load(DatabaseHelper::instance());
        QCOMPARE(stored.value().telegramChatId, QStringLiteral("@qor_reports"));
        QCOMPARE(stored.value().webhookUrl, QStringLiteral("https://example.test/hook/abc"));
        // Looks for a piece of the webhook address just saved; finding it in the database file
        // would mean it was stored as plain text.
        QVERIFY(!keyfix::fileHolds(DatabaseHelper::instance().path(), "example.test/hook"));
    }
};

QTEST_MAIN(TestBatchReportSettings)
#include "tst_batch_report_settings.moc"
