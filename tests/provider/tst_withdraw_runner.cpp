// The Binance and OKX withdrawal runners through the real worker against the local exchange fakes:
// counting by the "1"/"0" result lines, failures by account name, Binance runs together and OKX runs
// strictly one after another, percentages that never reach a withdrawal endpoint.
#include "provider/logging_provider.h"
#include "provider/provider_container.h"
#include "provider/wallet_bn_withdraw_provider.h"
#include "provider/wallet_okx_withdraw_provider.h"
#include "support/test_env.h"
#include "support/transfer_services.h"
#include "utils/global_ref.h"
#include "utils/job_events.h"

#include <QTemporaryDir>
#include <QTest>

using transfertest::Services;

namespace {
// Builds n wallets numbered from 1, so acc2 sits at index 1 of the list. The address is "0x" and
// the number in hexadecimal, padded to 40 digits: wallet 2 gets 39 zeros and a 2. Each address
// differs, which lets a test trace a recorded request back to its wallet.
QList<Wallet> wallets(int n)
{
    QList<Wallet> out;
    for (int i = 1; i <= n; ++i) {
        Wallet w;
        w.serialNum = i;
        w.accountName = QStringLiteral("acc%1").arg(i);
        w.address = QStringLiteral("0x%1").arg(i, 40, 16, QLatin1Char('0'));
        out << w;
    }
    return out;
}

// Keeps the requests made with the given HTTP method, in their recorded order. An entry without a
// method reads as an empty string and is dropped.
QJsonArray only(const QJsonArray& reqs, const QString& method)
{
    QJsonArray out;
    for (const auto& r : reqs)
        if (r.toObject().value("method").toString() == method)
            out << r;
    return out;
}
}

// The fakes in s are started once and shared by all tests, while the provider container is
// replaced before each one, so no batch state is carried over from one test to the next. Each test
// starts a batch with a callback that sets a flag, waits for that flag with the event loop
// running, then compares the notifier's state with what the fake exchange recorded.
class TestWithdrawRunner : public QObject {
    Q_OBJECT
    Services s;
    // Holds the preferences file for the whole run and is removed with the test object.
    QTemporaryDir tmp;
    ProviderContainer* ref = nullptr;

    // Looked up through ref on each call, so it follows the container that init() made last and
    // needs init() to have run.
    BnWalletWithdrawNotifier& bn() { return bnWalletWithdrawProvider(*ref); }
    OkxWalletWithdrawNotifier& okx() { return okxWalletWithdrawProvider(*ref); }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        QVERIFY2(s.start(), qPrintable(s.errorText()));
        s.configureRuntime(tmp.filePath(QStringLiteral("prefs.ini")));
    }

    // Runs before each test. The reset comes first because the tests compare absolute request
    // counts and expect refusals set by an earlier test to be gone. Deleting ref is harmless the
    // first time, when it is still null.
    void init()
    {
        s.command("reset");
        delete ref;
        ref = new ProviderContainer;
        GlobalRef::instance().ref = ref;
    }

    // The global reference is cleared before the container goes, so nothing can reach a deleted
    // one through it.
    void cleanupTestCase()
    {
        GlobalRef::instance().ref = nullptr;
        delete ref;
    }

    // One refusal must neither stop the other runs nor be counted as a success: of five wallets
    // four succeed and acc2, at index 1, is listed by name.
    void binanceFiveWalletsSecondRefused()
    {
        const QList<Wallet> ws = wallets(5);
        s.command("bnRefuse", {{"addresses", QJsonArray{ws[1].address}}});
        bool finished = false;
        bn().withdraw(QStringLiteral("0.5"), s.binance("key"), QStringLiteral("ARBITRUM"), std::nullopt,
                      s.binance("secret"), QStringLiteral("USDT"), ws, [&] { finished = true; });
        // Checked before the event loop has run again: withdraw() itself opens the batch and sets
        // its length, so the screen can show it at once.
        QCOMPARE(bn().state().isOpen, true);
        QCOMPARE(bn().state().isDone, false);
        QCOMPARE(bn().state().allLength, 5);
        // The two minutes are a limit, not a pause; the wait ends as soon as the callback has set
        // the flag.
        QTRY_VERIFY_WITH_TIMEOUT(finished, 120000);
        QVERIFY(bn().state().isDone);
        QCOMPARE(bn().state().successLength, 4);
        QCOMPARE(bn().state().errorList, QStringList{QStringLiteral("acc2")});
        const QJsonArray reqs = s.requests(QStringLiteral("binance"));
        // Five and not four: the refused withdrawal was also sent and recorded.
        QCOMPARE(reqs.size(), 5);
        // A set, because the runs go together and their requests may arrive in any order. Five
        // different addresses in five requests mean that no wallet was asked for twice.
        QSet<QString> addresses;
        for (const auto& r : reqs) {
            const QJsonObject form = r.toObject().value("form").toObject();
            addresses << form.value("address").toString();
            QCOMPARE(form.value("coin").toString(), QStringLiteral("USDT"));
            QCOMPARE(form.value("network").toString(), QStringLiteral("ARBITRUM"));
            QCOMPARE(form.value("amount").toString(), QStringLiteral("0.5"));
        }
        QCOMPARE(addresses.size(), 5);
        // the secrets never reach the log
        for (const LoggingModel& e : loggingProvider(*ref).state().entries)
            QVERIFY2(!e.message.contains(s.binance("secret")) && !e.message.contains(s.binance("key")),
                     qPrintable(e.message));
    }

    void failuresNamedWithTheirReasons()
    {
        // The second wallet is refused by the exchange; the third's secrets could not be read, which
        // does not matter: the exchange needs only its address. The failure carries its reason; every
        // job is reported once.
        struct Sink : JobEventSink {
            // Keeps starts and ends in separate lists so each can be counted; output lines play no
            // part in this test.
            QList<JobStart> starts;
            QList<std::pair<JobOutcome, QString>> ends;
            void jobStarted(const JobStart& j) override { starts << j; }
            void jobLine(quint64, const QString&) override {}
            void jobEnded(quint64, JobOutcome o, const QString& r) override { ends << std::make_pair(o, r); }
        } sink;
        jobEvents::setSink(&sink);
        QList<Wallet> ws = wallets(3);
        ws[2].secretError = QStringLiteral("keyring locked");
        s.command("bnRefuse", {{"addresses", QJsonArray{ws[1].address}}});
        bool finished = false;
        bn().withdraw(QStringLiteral("0.5"), s.binance("key"), QStringLiteral("ARBITRUM"), std::nullopt,
                      s.binance("secret"), QStringLiteral("USDT"), ws, [&] { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 120000);
        // The sink is a local variable, so it is taken out again before the checks, which may
        // return early from the test.
        jobEvents::setSink(nullptr);
        QCOMPARE(bn().state().successLength, 2);
        QCOMPARE(bn().state().errorList, QStringList{QStringLiteral("acc2")});
        QVERIFY(bn().state().updated.isValid());
        const QStringList details = bn().state().errorDetails;
        QCOMPARE(details.size(), 1);
        // The prefix "acc2: " is six characters long, so a size above 6 proves that some text
        // follows it.
        QVERIFY2(details.at(0).startsWith("acc2: ") && details.at(0).size() > 6,
                 qPrintable(details.at(0))); // the exchange's answer, not an empty reason
        QSet<QString> asked;
        for (const auto& r : s.requests(QStringLiteral("binance")))
            asked << r.toObject().value("form").toObject().value("address").toString();
        QVERIFY(asked.contains(ws[2].address)); // the wallet whose key is unreadable was paid
        // Three of each for three wallets: the refused job also gets its end, and none is reported
        // twice.
        QCOMPARE(sink.starts.size(), 3);
        QCOMPARE(sink.ends.size(), 3);
        for (const JobStart& j : sink.starts) {
            // The arguments are joined so that a key or secret is found in whichever one it might
            // stand.
            QCOMPARE(j.source, QStringLiteral("withdraw"));
            QVERIFY(!j.arguments.join(' ').contains(s.binance("secret")));
            QVERIFY(!j.arguments.join(' ').contains(s.binance("key")));
        }
    }

    void okxThreeWalletsOneAfterAnother()
    {
        const QList<Wallet> ws = wallets(3);
        bool finished = false;
        okx().withdraw(QStringLiteral("1.5"), s.okx("key"), QStringLiteral("ARBITRUM ONE"), QStringLiteral("0"),
                       s.okx("passphrase"), s.okx("secret"), QStringLiteral("USDT"), ws, [&] { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 120000);
        QCOMPARE(okx().state().successLength, 3);
        QCOMPARE(okx().state().errorList, QStringList());
        const QJsonArray reqs = s.requests(QStringLiteral("okx"));
        // Each run makes two requests, a GET and then the withdrawal POST, so three wallets give
        // six. Wallet i has them at 2i and 2i+1: the last one, i = 2, at 4 and 5.
        QCOMPARE(reqs.size(), 6);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject get = reqs[2 * i].toObject(), post = reqs[2 * i + 1].toObject();
            QCOMPARE(get.value("method").toString(), QStringLiteral("GET"));
            QCOMPARE(post.value("method").toString(), QStringLiteral("POST"));
            const QJsonObject body = QJsonDocument::fromJson(post.value("body").toString().toUtf8()).object();
            QCOMPARE(body.value("toAddr").toString(), ws[i].address); // in list order
            // The chain was passed in capitals; the exchange must receive it with the coin in
            // front and in its own spelling.
            QCOMPARE(body.value("chain").toString(), QStringLiteral("USDT-Arbitrum One"));
            QCOMPARE(body.value("amt").toString(), QStringLiteral("1.5"));
            // For i = 1 this compares the GET at index 2 with the POST at index 1. The first
            // wallet has no predecessor.
            if (i > 0) // the next run starts only after the previous one's withdrawal was answered
                QVERIFY(get.value("start").toDouble() >= reqs[2 * i - 1].toObject().value("end").toDouble());
        }
        for (const LoggingModel& e : loggingProvider(*ref).state().entries)
            QVERIFY2(!e.message.contains(s.okx("secret")) && !e.message.contains(s.okx("passphrase")),
                     qPrintable(e.message));
    }

    // Two ways to fail: the exchange answers the withdrawal with an error code, or the chain is
    // not found and no withdrawal is sent at all.
    void okxRefusalAndUnknownChain()
    {
        s.command("okxCode", {{"code", "58350"}});
        bool finished = false;
        okx().withdraw(QStringLiteral("1"), s.okx("key"), QStringLiteral("ERC20"), std::nullopt, s.okx("passphrase"),
                       s.okx("secret"), QStringLiteral("USDT"), wallets(1), [&] { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
        QCOMPARE(okx().state().errorList, QStringList{QStringLiteral("acc1")});
        QCOMPARE(okx().state().successLength, 0);

        // Clears the error code, so the second batch cannot fail because of it, and the recorded
        // requests, so the POST of the first batch is not counted below.
        s.command("reset");
        // Without this the next wait would end at once on the flag left by the first batch.
        finished = false;
        okx().withdraw(QStringLiteral("1"), s.okx("key"), QStringLiteral("SOLANA"), std::nullopt, s.okx("passphrase"),
                       s.okx("secret"), QStringLiteral("USDT"), wallets(2), [&] { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
        QCOMPARE(okx().state().errorList, (QStringList{QStringLiteral("acc1"), QStringLiteral("acc2")}));
        // Only POSTs are counted, as a run may still send GETs before it gives up.
        QCOMPARE(only(s.requests(QStringLiteral("okx")), QStringLiteral("POST")).size(), 0);
    }

    void percentageContactsNoWithdrawalEndpoint()
    {
        bool bnDone = false, okxDone = false;
        bn().withdraw(QStringLiteral("40%"), s.binance("key"), QStringLiteral("ARBITRUM"), std::nullopt,
                      s.binance("secret"), QStringLiteral("USDT"), wallets(2), [&] { bnDone = true; });
        okx().withdraw(QStringLiteral("40%"), s.okx("key"), QStringLiteral("ARBITRUM"), std::nullopt,
                       s.okx("passphrase"), s.okx("secret"), QStringLiteral("USDT"), wallets(2),
                       [&] { okxDone = true; });
        // Both batches are under way together, so the wait needs both flags.
        QTRY_VERIFY_WITH_TIMEOUT(bnDone && okxDone, 120000);
        QCOMPARE(bn().state().errorList.size(), 2);
        QCOMPARE(okx().state().errorList.size(), 2);
        // Binance must see no request of any kind, while for OKX only the POST is ruled out.
        QCOMPARE(s.requests(QStringLiteral("binance")).size(), 0);
        QCOMPARE(only(s.requests(QStringLiteral("okx")), QStringLiteral("POST")).size(), 0);
    }

    void wrongCredentialsFail()
    {
        bool finished = false;
        bn().withdraw(QStringLiteral("1"), QStringLiteral("wrong"), QStringLiteral("ARBITRUM"), std::nullopt,
                      QStringLiteral("wrong-secret"), QStringLiteral("USDT"), wallets(1), [&] { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
        QCOMPARE(bn().state().errorList, QStringList{QStringLiteral("acc1")});
    }

    // Covers the state's defaults, what copyWith() does with fields left out, clearing during a
    // run, and an empty batch.
    void clearAndCopyWith()
    {
        BnWalletDataState st;
        QVERIFY(st.isDone && !st.isOpen);
        st = st.copyWith({.log = QStringLiteral("x")});
        // A log that is not passed is emptied, not kept: "x" is gone after a copy that sets only
        // isOpen.
        QCOMPARE(st.copyWith({.isOpen = true}).log, QString());
        bool finished = false;
        bn().withdraw(QStringLiteral("1"), s.binance("key"), QStringLiteral("BSC"), std::nullopt, s.binance("secret"),
                      QStringLiteral("USDT"), wallets(1), [&] { finished = true; });
        // Clearing resets what is shown but does not stop the run, so the callback still comes.
        bn().clear(); // the banner's close icon while the run is going
        QVERIFY(bn().state().isDone && !bn().state().isOpen);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
        QCOMPARE(bn().state().successLength, 1); // the run still counts into the cleared state
        // no runs: the batch is done at once
        bool none = false;
        // With an empty wallet list the callback runs inside withdraw() itself, so the flag is
        // checked without waiting.
        okx().withdraw(QStringLiteral("1"), QString(), QString(), std::nullopt, QString(), QString(), QString(), {},
                       [&] { none = true; });
        QVERIFY(none && okx().state().isDone);
    }
};

// Gives the tests an event loop without a GUI, which the waits and the runs depend on.
QTEST_GUILESS_MAIN(TestWithdrawRunner)
#include "tst_withdraw_runner.moc"
