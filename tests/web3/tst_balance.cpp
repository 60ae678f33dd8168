// Balance queries: number formatting, the JSON-RPC reads against the local test chain (gas coin, a
// 6-decimals ERC-20, errors), and the paced query run with its counters (against a local fake node).
#include "provider/all_balance_provider.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/wallet_info_provider.h"
#include "support/test_env.h"
#include "support/wallet_chain.h"
#include "support/wallet_fake_rpc.h"
#include "support/wallet_fixtures.h"
#include "utils/utils.h"
#include "web3/qor_function.h"

#include <QtTest>

class TstBalance : public QObject {
    Q_OBJECT
    QString m_dir;
    WalletChain m_chain;
    QString m_chainError;

    template <typename T>
    static T wait(std::function<void(std::function<void(T)>)> start)
    {
        std::optional<T> out;
        QEventLoop loop;
        start([&](T v) {
            out = std::move(v);
            loop.quit();
        });
        if (!out)
            loop.exec();
        return std::move(*out);
    }
    static Result<QString> gas(const QString& url, const QString& address)
    {
        return wait<Result<QString>>([&](auto done) { QORfunction::getGasBalance(url, address, done); });
    }
    static Result<QORfunction::TokenBalance> token(const QString& url, const QString& contract, const QString& address)
    {
        return wait<Result<QORfunction::TokenBalance>>(
            [&](auto done) { QORfunction::checkTokenBalanceV2(url, contract, address, done); });
    }

private slots:
    void initTestCase()
    {
        testenv::resetHome();
        m_dir = QDir::homePath() + QStringLiteral("/bal");
        walletfx::usePrefs(m_dir);
        QVERIFY(walletfx::openDatabase(m_dir).isOk());
        QVERIFY2(m_chain.start(&m_chainError), qPrintable(m_chainError));
    }

    void formatBalanceNumber_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("placeholder") << "--" << "--";
        QTest::newRow("zero") << "0" << "0";
        QTest::newRow("zero three decimals") << "0.000" << "0";
        QTest::newRow("small") << "0.1234" << "0.123";
        QTest::newRow("tiny exponent") << "1e-7" << "0.000";
        QTest::newRow("whole") << "5.0" << "5.000";
        QTest::newRow("just under wan") << "9999.9994" << "9999.999";
        QTest::newRow("wan exact") << "10000" << "1.00 万";
        QTest::newRow("wan") << "12345.6" << "1.23 万";
        QTest::newRow("yi") << "250000000" << "2.50 亿";
        QTest::newRow("yi float") << "123456789.5" << "1.23 亿";
        QTest::newRow("negative") << "-2.5" << "-2.500";
        QTest::newRow("negative large") << "-20000" << "-20000.000";
        QTest::newRow("not a number") << "abc" << "abc";
        QTest::newRow("empty") << "" << "";
    }
    void formatBalanceNumber()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(::formatBalanceNumber(in), out);
    }

    void numberTexts()
    {
        QCOMPARE(shortestDoubleText(1.5), QStringLiteral("1.5"));
        QCOMPARE(shortestDoubleText(5), QStringLiteral("5.0"));
        QCOMPARE(shortestDoubleText(1e-7), QStringLiteral("1e-7"));
        QCOMPARE(shortestDoubleText(0.000001), QStringLiteral("0.000001"));
        QCOMPARE(shortestDoubleText(1.2e21), QStringLiteral("1.2e+21"));
        QCOMPARE(shortestDoubleText(123456.789), QStringLiteral("123456.789"));
        QCOMPARE(formatGwei("25123456789"), QStringLiteral("25.1GWEI"));
        QCOMPARE(formatGwei("999999999"), QStringLiteral("1.0GWEI"));
        QCOMPARE(formatGwei("60000000"), QStringLiteral("0.1GWEI"));
        // 2^256-1: no 64-bit squeeze on the way
        QCOMPARE(web3::hexToDecimal(QStringLiteral("0x") + QString(64, QLatin1Char('f'))).value(),
                 QStringLiteral("115792089237316195423570985008687907853269984665640564039457584007913129639935"));
        QCOMPARE(web3::hexToDecimal("0x0").value(), QStringLiteral("0"));
        QVERIFY(!web3::hexToDecimal("0xzz").isOk());
        QCOMPARE(web3::shiftedToDouble("123456789012345678901234567890", 18), 123456789012.34568);
    }

    void gasBalanceOnChain()
    {
        const QString funded = walletfx::address(0xF00D);
        QVERIFY(m_chain.setBalance(funded, "0x1b4c301411318000")); // 1.967 ETH
        QCOMPARE(gas(m_chain.url(), funded).value(), QStringLiteral("1.967"));
        QCOMPARE(gas(m_chain.url(), walletfx::address(0xE3E3)).value(), QStringLiteral("0.000"));
        QVERIFY(m_chain.setBalance(funded, "0x3635c9adc5dea00000")); // 1000 ETH
        QCOMPARE(gas(m_chain.url(), funded).value(), QStringLiteral("1000.000"));
        QVERIFY(m_chain.setBalance(funded, "0xffffffffffffffffffffffff")); // far beyond 64 bits
        QCOMPARE(gas(m_chain.url(), funded).value(), QStringLiteral("79228162514.264"));
    }

    void tokenBalanceOnChain()
    {
        const QString holder = walletfx::address(0xBEEF);
        QVERIFY(m_chain.mintUsdc(holder, 1234567)); // 1.234567 USDC
        auto b = token(m_chain.url(), m_chain.usdc(), holder);
        QVERIFY2(b.isOk(), qPrintable(b.error()));
        QCOMPARE(b.value().raw, QStringLiteral("1234567"));
        QCOMPARE(b.value().decimals, 6);
        QCOMPARE(b.value().value, 1.234567);
        auto none = token(m_chain.url(), m_chain.usdc(), walletfx::address(0xABBA));
        QCOMPARE(none.value().value, 0.0);
        // a contract address without code, and an address that is no address
        QVERIFY(!token(m_chain.url(), walletfx::address(0x1234), holder).isOk());
        QVERIFY(!token(m_chain.url(), QStringLiteral("ETH"), holder).isOk());
    }

    void errors_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("address");
        QTest::newRow("unreachable endpoint") << "http://127.0.0.1:9" << walletfx::address(1);
        QTest::newRow("not a URL") << "nowhere" << walletfx::address(1);
        QTest::newRow("malformed address") << "" << "0x12345";
        QTest::newRow("address with bad digits") << "" << "0xZZ00000000000000000000000000000000000000";
    }
    void errors()
    {
        QFETCH(QString, url);
        QFETCH(QString, address);
        if (url.isEmpty())
            url = m_chain.url();
        ProviderContainer ref;
        WalletInfoNotifier& rec = walletInfoProvider(ref, address);
        auto out = wait<std::optional<QString>>([&](auto done) { rec.getBalance("ETH", url, address, done); });
        QVERIFY(!out);
        QVERIFY(rec.state().error);
        QVERIFY(!rec.state().isLoading);
        QCOMPARE(rec.state().balance, QStringLiteral("--")); // unchanged
    }

    void recordKeepsLastBalance()
    {
        ProviderContainer ref;
        const QString a = walletfx::address(0xF00D);
        WalletInfoNotifier& rec = walletInfoProvider(ref, a);
        QCOMPARE(&rec, &walletInfoProvider(ref, a)); // one per address
        QSignalSpy spy(&rec, &NotifierBase::changed);
        auto ok = wait<std::optional<QString>>([&](auto done) { rec.getBalance("ARB", m_chain.url(), a, done); });
        QVERIFY(ok);
        QVERIFY(spy.count() >= 2); // loading, then the result
        QCOMPARE(rec.state().rpc, QStringLiteral("ARB"));
        const QString before = rec.state().balance;
        auto bad = wait<std::optional<QString>>([&](auto done) { rec.getBalance("OP", "http://127.0.0.1:9", a, done); });
        QVERIFY(!bad);
        QCOMPARE(rec.state().balance, before);
        QCOMPARE(rec.state().rpc, QStringLiteral("ARB"));
        auto tok = wait<std::optional<QString>>([&](auto done) { rec.getTokenBalance(a, m_chain.usdc(), m_chain.url(), "ETH", done); });
        QCOMPARE(*tok, QStringLiteral("0.0"));
        QVERIFY(!rec.state().error); // cleared by the success
    }

    void pacedRunAndCounters()
    {
        WalletFakeRpc node;
        ProviderContainer ref;
        ImportWalletDataNotifier& wallets = importWalletDataProvider(ref);
        QVERIFY(walletfx::openDatabase(m_dir + QStringLiteral("/run")).isOk());
        QVERIFY(wallets.importFile(walletfx::writeFile(m_dir, "run.csv", walletfx::csvFile(8))));
        for (int i : {3, 1, 7, 5, 8})
            wallets.setActive(QStringLiteral("w%1").arg(i));
        node.balances.insert(walletfx::address(3), "0xde0b6b3a7640000"); // 1 ETH
        QElapsedTimer t;
        t.start();
        bool finished = false;
        startBalanceQuery(ref, "ETH", node.url(), std::nullopt, [&] { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        const qint64 took = t.elapsed();
        QCOMPARE(node.calls.value("eth_getBalance"), 5);
        QCOMPARE(allBalanceSuccessProvider(ref).state(), (AllBalanceState{5, 0}));
        QVERIFY2(took >= 5 * kBalancePacingMs, qPrintable(QString::number(took)));
        // starts are 100 ms apart. The node sees arrivals, which lag the starts by the jitter of sending
        // on a loaded machine: the span may lose that jitter at its first end, a gap never half a step.
        const auto& at = node.balanceRequestMs;
        QVERIFY2(at.last() - at.first() >= (at.size() - 1) * kBalancePacingMs - 40,
                 qPrintable(QString::number(at.last() - at.first())));
        for (int i = 1; i < at.size(); ++i)
            QVERIFY2(at[i] - at[i - 1] >= kBalancePacingMs / 2, qPrintable(QString::number(at[i] - at[i - 1])));
        QCOMPARE(walletInfoProvider(ref, walletfx::address(3)).state().balance, QStringLiteral("1.000"));

        // hidden by the filter: not queried; failures counted
        allBalanceSuccessProvider(ref).reset();
        node.calls.clear();
        node.failAll = true;
        wallets.filterWallet("w1"); // shows w1 only of the ticked ones
        finished = false;
        startBalanceQuery(ref, "ETH", node.url(), std::nullopt, [&] { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        QCOMPARE(node.calls.value("eth_getBalance"), 1);
        QCOMPARE(allBalanceSuccessProvider(ref).state(), (AllBalanceState{0, 1}));
        QVERIFY(walletInfoProvider(ref, walletfx::address(1)).state().error);
    }
};

QTEST_GUILESS_MAIN(TstBalance)
#include "tst_balance.moc"
