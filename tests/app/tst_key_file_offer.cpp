// With no D-Bus session bus (no secret store), the window keeps the database key in a key file: the
// first import asks for a new passphrase twice, the next start asks for it, a wrong one is asked again
// with the reason, and the wallets' secrets are stored encrypted and read back.
#include "app/app_startup.h"
#include "app/main_window.h"
#include "components/common/key_file_dialog.h"
#include "config/script_runtime.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "support/wallet_fixtures.h"
#include "utils/database.h"
#include "utils/key_file.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <sys/stat.h>

namespace {
const QString kPassphrase = QStringLiteral("口令 for the server 42");

// Answers the key-file dialogs as they open, one step per dialog, in order; records what each showed.
class DialogAnswers : public QObject {
public:
    using Step = std::function<void(KeyFileDialogWidget*)>;
    QList<Step> steps;
    QStringList titles, problems;
    QStringList unnamed; // controls without an accessible name
    explicit DialogAnswers(QList<Step> s) : steps(std::move(s))
    {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<KeyFileDialogWidget*>(w);
                if (!d || !d->isVisible() || d->property("answered").toBool())
                    continue;
                d->setProperty("answered", true);
                titles << d->windowTitle();
                problems << d->findChild<QLabel*>(QStringLiteral("keyFileProblem"))->text();
                for (QWidget* c : d->findChildren<QWidget*>())
                    if ((qobject_cast<QLineEdit*>(c) || qobject_cast<QAbstractButton*>(c)) && c->accessibleName().isEmpty())
                        unnamed << c->objectName();
                if (!steps.isEmpty())
                    steps.takeFirst()(d);
                else
                    d->reject();
            }
        });
        timer->start(30);
    }
};

// Keeps a picture of the dialog when QOR_SCREENSHOT_DIR is set (checking the look by eye).
void picture(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("QOR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + name);
}

void type(KeyFileDialogWidget* d, const QString& passphrase, const QString& repeat = QString())
{
    d->findChild<QLineEdit*>(QStringLiteral("keyFilePassphrase"))->setText(passphrase);
    if (auto* r = d->findChild<QLineEdit*>(QStringLiteral("keyFileRepeat")))
        r->setText(repeat);
    picture(d, d->objectName() + QStringLiteral("-") + QString::number(d->findChild<QLineEdit*>(QStringLiteral("keyFileRepeat")) ? 1 : 2)
                   + (d->findChild<QLabel*>(QStringLiteral("keyFileProblem"))->isVisible() ? QStringLiteral("-problem.png") : QStringLiteral(".png")));
    d->findChild<QPushButton*>(QStringLiteral("keyFileOk"))->click();
}
} // namespace

class TestKeyFileOffer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(assets);
        testenv::resetHome();
        ScriptRuntime::instance().setPythonOverride(testenv::python());
    }

    void importCreatesKeyFileAndNextStartUnlocksIt()
    {
        QCOMPARE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        const QString keyFile = keyfile::pathIn(ScriptRuntime::instance().dataDir());
        const QString csv = walletfx::writeFile(QDir::homePath() + "/in", "wallets.csv", walletfx::csvFile(3));
        {
            QVERIFY(AppStartup::prepareProcess().isEmpty());
            ProviderContainer ref;
            MainWindow window(&ref);
            window.showCentered();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(!QFile::exists(keyFile)); // nothing asked before a secret is stored

            // the passphrases differ first: the dialog says so and stays; then the same twice
            DialogAnswers answers({[](KeyFileDialogWidget* d) { type(d, kPassphrase, kPassphrase + "x"); }});
            QTimer::singleShot(400, &answers, [&answers] {
                // still the same dialog, now with the reason
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<KeyFileDialogWidget*>(w); d && d->isVisible()) {
                        answers.problems << d->findChild<QLabel*>(QStringLiteral("keyFileProblem"))->text();
                        type(d, kPassphrase, kPassphrase);
                    }
            });
            QVERIFY(importWalletDataProvider(ref).importFile(csv));
            QCOMPARE(answers.titles, QStringList{QStringLiteral("创建密钥文件")});
            QCOMPARE(answers.problems, (QStringList{QString(), QStringLiteral("两次输入的口令不一致")}));
            QCOMPARE(answers.unnamed, QStringList());
            QCOMPARE(importWalletDataProvider(ref).state().wallets.size(), 3);
            const QString db = DatabaseHelper::instance().path();
            QCOMPARE(dbraw::scalar(db, "SELECT count(*) FROM wallet WHERE privateKey LIKE 'qenc1:%'").toInt(), 3);
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 0777), 0600);
            DatabaseHelper::instance().close();
        }
        {
            // the next start: a wrong passphrase is asked again with the reason, the right one opens
            DialogAnswers answers({[](KeyFileDialogWidget* d) { type(d, QStringLiteral("not the passphrase")); },
                                   [](KeyFileDialogWidget* d) { type(d, kPassphrase); }});
            QFile kf(keyFile);
            QVERIFY(kf.open(QIODevice::ReadOnly));
            const QByteArray before = kf.readAll();
            kf.close();
            QVERIFY(AppStartup::prepareProcess().isEmpty());
            ProviderContainer ref;
            MainWindow window(&ref); // the stored wallets are read here
            window.showCentered();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(answers.titles, (QStringList{QStringLiteral("解锁密钥文件"), QStringLiteral("解锁密钥文件")}));
            QCOMPARE(answers.problems.value(0), QString());
            QVERIFY2(answers.problems.value(1).contains(QStringLiteral("口令不对")), qPrintable(answers.problems.value(1)));
            QCOMPARE(answers.unnamed, QStringList());
            const auto wallets = importWalletDataProvider(ref).state().wallets;
            QCOMPARE(wallets.size(), 3);
            QCOMPARE(wallets.value(0).privateKey, QStringLiteral("key1"));
            QCOMPARE(DatabaseHelper::instance().keyStatus(), DatabaseHelper::KeyStatus::Ready);
            QVERIFY(kf.open(QIODevice::ReadOnly));
            QCOMPARE(kf.readAll(), before);
            DatabaseHelper::instance().close();
        }
    }
};

int main(int argc, char** argv)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:"); // no session bus: no secret store
    QApplication app(argc, argv);
    TestKeyFileOffer test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_key_file_offer.moc"
