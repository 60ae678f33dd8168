// Balance queries: number formatting, the JSON-RPC reads against the local test chain (gas coin, a
// 6-decimals ERC-20, errors), and the paced query run with its counters (against a local fake node).
#include "provider/all_balance_provider.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/wallet_info_provider.h"
#include "support/test_env.h"
#include "support/batch_refusing_proxy.h"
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

    // Quantities: at most 64 hex digits (256 bits), converted exactly; anything longer is invalid, and
    // a 100,000-digit answer is refused at once instead of being converted.
    void quantities_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("decimal"); // empty: refused
        QTest::newRow("zero") << "0x0" << "0";
        QTest::newRow("no prefix") << "1a" << "26";
        QTest::newRow("upper case") << "0XFF" << "255";
        QTest::newRow("2^64") << "0x10000000000000000" << "18446744073709551616";
        QTest::newRow("10^19") << "0x8ac7230489e80000" << "10000000000000000000";
        QTest::newRow("10^38") << "0x4b3b4ca85a86c47a098a224000000000" << "100000000000000000000000000000000000000";
        QTest::newRow("leading zeros, 64 digits") << "0x" + QString(63, '0') + "7" << "7";
        QTest::newRow("2^256-1") << "0x" + QString(64, 'f')
                                 << "115792089237316195423570985008687907853269984665640564039457584007913129639935";
        QTest::newRow("65 digits") << "0x1" + QString(64, '0') << "";
        QTest::newRow("2^300") << "0x1" + QString(75, '0') << "";
        QTest::newRow("100,000 digits") << "0x" + QString(100000, 'f') << "";
        QTest::newRow("empty") << "0x" << "";
        QTest::newRow("bad digit") << "0xzz" << "";
        QTest::newRow("sign") << "-0x1" << "";
    }
    void quantities()
    {
        QFETCH(QString, hex);
        QFETCH(QString, decimal);
        QElapsedTimer t;
        t.start();
        const Result<QString> r = web3::hexToDecimal(hex);
        QVERIFY(t.elapsed() < 1000);
        if (decimal.isEmpty()) {
            QVERIFY(!r.isOk());
            QVERIFY(r.error().size() < 200); // the number is not echoed into the error text
        } else {
            QCOMPARE(r.value(), decimal);
        }
    }

    void exactValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("exact");
        QTest::newRow("tiny gas balance") << "499900000000000" << 18 << "0.0004999";
        QTest::newRow("whole") << "12000000000000000000" << 18 << "12";
        QTest::newRow("wan") << "12345600000000000000000" << 18 << "12345.6";
        QTest::newRow("zero") << "0" << 18 << "0";
        QTest::newRow("no decimals") << "5" << 0 << "5";
        QTest::newRow("one wei") << "1" << 18 << "0.000000000000000001";
        QTest::newRow("leading zeros") << "000123" << 2 << "1.23";
        QTest::newRow("not a number") << "--" << 18 << "--";
    }
    void exactValues()
    {
        QFETCH(QString, raw);
        QFETCH(int, decimals);
        QFETCH(QString, exact);
        QCOMPARE(exactUnits(raw, decimals), exact);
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

private:
    // Ticks wallets w1..wn of a fresh list (in a database of its own) and runs one query to its end.
    struct Run {
        ProviderContainer ref;
        bool finished = false;
        qint64 tookMs = 0;
    };
    std::unique_ptr<Run> importAndTick(const QString& name, int n, const QList<int>& order = {})
    {
        auto run = std::make_unique<Run>();
        ImportWalletDataNotifier& wallets = importWalletDataProvider(run->ref);
        if (!walletfx::openDatabase(m_dir + QLatin1Char('/') + name).isOk())
            return nullptr;
        if (!wallets.importFile(walletfx::writeFile(m_dir, name + QStringLiteral(".csv"), walletfx::csvFile(n))))
            return nullptr;
        QList<int> ticks = order;
        if (ticks.isEmpty())
            for (int i = 1; i <= n; ++i)
                ticks.append(i);
        for (int i : ticks)
            wallets.setActive(QStringLiteral("w%1").arg(i));
        return run;
    }
    static void query(Run& run, const QString& url, const std::optional<QString>& token = std::nullopt)
    {
        run.finished = false;
        allBalanceSuccessProvider(run.ref).reset();
        QElapsedTimer t;
        t.start();
        startBalanceQuery(run.ref, "ETH", url, token, [&] { run.finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(run.finished, 60000);
        run.tookMs = t.elapsed();
    }
    // Requests start at least one pause apart. The node sees arrivals, which lag the starts by the
    // jitter of sending on a loaded machine: a gap is never less than half a pause.
    static void checkPacing(const QList<qint64>& at)
    {
        for (int i = 1; i < at.size(); ++i)
            QVERIFY2(at[i] - at[i - 1] >= kBalancePacingMs / 2, qPrintable(QString::number(at[i] - at[i - 1])));
    }

private slots:
    // Many wallets per request: 250 wallets in three batch requests, 100 ms apart; a wallet's own error
    // fails only that wallet; the gas token and an ERC-20 alike.
    void batchedRun()
    {
        WalletFakeRpc node;
        auto run = importAndTick("batch", 250);
        QVERIFY(run);
        node.balances.insert(walletfx::address(3), "0xde0b6b3a7640000"); // 1 ETH
        node.balances.insert(walletfx::address(200), "0x1c6bf52634000"); // 0.0005 ETH
        node.failAddresses.insert(walletfx::address(77));
        query(*run, node.url());
        QCOMPARE(allBalanceSuccessProvider(run->ref).state(), (AllBalanceState{249, 1}));
        QCOMPARE(node.httpRequests, 3);
        QCOMPARE(node.batchRequests, 3);
        QCOMPARE(node.calls.value("eth_getBalance"), 250);
        checkPacing(node.requestMs);
        const WalletBalanceState one = walletInfoProvider(run->ref, walletfx::address(3)).state();
        QCOMPARE(one.balance, QStringLiteral("1.000"));
        QCOMPARE(one.exact, QStringLiteral("1"));
        QCOMPARE(one.rpc, QStringLiteral("ETH"));
        QVERIFY(one.read && !one.error && !one.isLoading);
        QCOMPARE(walletInfoProvider(run->ref, walletfx::address(200)).state().exact, QStringLiteral("0.0005"));
        const WalletBalanceState bad = walletInfoProvider(run->ref, walletfx::address(77)).state();
        QVERIFY(bad.error && bad.error->contains("header not found"));
        QVERIFY(!walletInfoProvider(run->ref, walletfx::address(78)).state().error);

        const QString usdc = walletfx::address(0xC0FFEE);
        node.tokens[usdc].decimals = 6;
        node.tokens[usdc].balances.insert(walletfx::address(5), QString::number(1234567, 16));
        node.httpRequests = 0;
        query(*run, node.url(), usdc);
        QCOMPARE(allBalanceSuccessProvider(run->ref).state(), (AllBalanceState{249, 1}));
        QCOMPARE(node.httpRequests, 3);
        const WalletBalanceState tok = walletInfoProvider(run->ref, walletfx::address(5)).state();
        QCOMPARE(tok.balance, QStringLiteral("1.234567"));
        QCOMPARE(tok.exact, QStringLiteral("1.234567"));
        QCOMPARE(tok.token, std::optional<QString>(usdc));
    }

    // A node that refuses batches still yields every balance, one wallet per request, 100 ms apart.
    void refusedBatches()
    {
        WalletFakeRpc node;
        node.refuseBatch = true;
        auto run = importAndTick("refuse", 8, {3, 1, 7, 5, 8});
        QVERIFY(run);
        for (int i : {3, 1, 7, 5, 8})
            node.balances.insert(walletfx::address(i), QStringLiteral("0x%1").arg(QString::number(i * 1000000000000000000ll, 16)));
        query(*run, node.url());
        QCOMPARE(allBalanceSuccessProvider(run->ref).state(), (AllBalanceState{5, 0}));
        QCOMPARE(node.batchRequests, 1); // refused once, then never tried again in this run
        QCOMPARE(node.calls.value("eth_getBalance"), 5);
        QCOMPARE(node.calls.value("eth_getCode"), 1); // no Multicall3 on this node
        QCOMPARE(node.httpRequests, 7);
        for (int i : {3, 1, 7, 5, 8})
            QCOMPARE(walletInfoProvider(run->ref, walletfx::address(i)).state().balance, QString::number(i) + ".000");
        QVERIFY2(run->tookMs >= 6 * kBalancePacingMs, qPrintable(QString::number(run->tookMs)));
        checkPacing(node.requestMs);

        // ERC-20 through single requests as well
        const QString usdc = walletfx::address(0xC0FFEE);
        node.tokens[usdc].decimals = 6;
        node.tokens[usdc].balances.insert(walletfx::address(7), QString::number(2500000, 16));
        query(*run, node.url(), usdc);
        QCOMPARE(allBalanceSuccessProvider(run->ref).state(), (AllBalanceState{5, 0}));
        QCOMPARE(walletInfoProvider(run->ref, walletfx::address(7)).state().balance, QStringLiteral("2.5"));
    }

    // A node that refuses batches, on a chain with Multicall3: one aggregate3 eth_call per 100 wallets,
    // each wallet's own revert its own failure; the gas token and an ERC-20.
    void multicallOnChain()
    {
        QString why;
        QVERIFY2(m_chain.placeMulticall3(&why), qPrintable(why));
        BatchRefusingProxy proxy(m_chain.url());
        auto run = importAndTick("multicall", 150);
        QVERIFY(run);
        QVERIFY(m_chain.setBalance(walletfx::address(2), "0x1c6a809ec5800")); // 0.0004999 ETH
        QVERIFY(m_chain.setBalance(walletfx::address(149), "0x3635c9adc5dea00000")); // 1000 ETH
        QVERIFY(m_chain.mintUsdc(walletfx::address(120), 7500000));
        query(*run, proxy.url());
        QCOMPARE(allBalanceSuccessProvider(run->ref).state(), (AllBalanceState{150, 0}));
        // Requests go kBalancePacingMs apart: on a slow machine the second batch is already on its way
        // when the first refusal arrives. Either way the run probes once and turns to Multicall3.
        QVERIFY2(proxy.refusedBatches == 1 || proxy.refusedBatches == 2, qPrintable(QString::number(proxy.refusedBatches)));
        QCOMPARE(proxy.calls.value("eth_getCode"), 1);
        QCOMPARE(proxy.calls.value("eth_call"), 2);
        QCOMPARE(proxy.calls.value("eth_getBalance"), 0);
        QCOMPARE(walletInfoProvider(run->ref, walletfx::address(2)).state().exact, QStringLiteral("0.0004999"));
        QCOMPARE(walletInfoProvider(run->ref, walletfx::address(2)).state().balance, QStringLiteral("0.000"));
        QCOMPARE(walletInfoProvider(run->ref, walletfx::address(149)).state().balance, QStringLiteral("1000.000"));

        proxy.calls.clear();
        query(*run, proxy.url(), m_chain.usdc());
        QCOMPARE(allBalanceSuccessProvider(run->ref).state(), (AllBalanceState{150, 0}));
        QCOMPARE(proxy.calls.value("eth_call"), 2);
        QCOMPARE(walletInfoProvider(run->ref, walletfx::address(120)).state().balance, QStringLiteral("7.5"));
        QCOMPARE(walletInfoProvider(run->ref, walletfx::address(121)).state().balance, QStringLiteral("0.0"));

        // a "token" without code: every wallet fails on its own, nothing is read as 0
        query(*run, proxy.url(), walletfx::address(0x1234));
        QCOMPARE(allBalanceSuccessProvider(run->ref).state(), (AllBalanceState{0, 150}));
        QCOMPARE(walletInfoProvider(run->ref, walletfx::address(120)).state().balance, QStringLiteral("7.5"));
    }

    // The aggregate3 answer comes from the node: every offset and length is checked.
    void aggregate3Answers()
    {
        auto w = [](quint64 v) { return QString::number(v, 16).rightJustified(64, '0'); };
        // one result: success, 32 bytes of 5
        const QString good = "0x" + w(32) + w(1) + w(32) + w(1) + w(64) + w(32) + w(5);
        auto r = QORfunction::decodeAggregate3(good, 1);
        QVERIFY2(r.isOk(), qPrintable(r.error()));
        QCOMPARE(r.value().at(0).first, true);
        QCOMPARE(r.value().at(0).second.toHex(), QByteArray(w(5).toLatin1()));
        const QStringList bad{
            "0x",                                                            // empty
            good.left(good.size() - 2),                                      // odd length
            good.left(good.size() - 64),                                     // data cut short
            "0x" + w(32) + w(2) + w(32) + w(1) + w(64) + w(32) + w(5),       // count differs
            "0x" + w(32) + w(1) + w(4096) + w(1) + w(64) + w(32) + w(5),     // offset beyond the end
            "0x" + w(32) + w(1) + w(32) + w(1) + w(64) + w(1 << 30) + w(5),  // length beyond the end
            "0x" + w(32) + w(1) + w(32) + w(7) + w(64) + w(32) + w(5),       // success neither 0 nor 1
            "0x" + QString(64, 'f') + w(1),                                  // offset of 2^256-1
            "0xzz" + good.mid(4),                                            // not hex
        };
        for (const QString& b : bad)
            QVERIFY2(!QORfunction::decodeAggregate3(b, 1).isOk(), qPrintable(b.left(80)));
        // the call data round trip: two calls, 36 bytes each
        const QString enc = QORfunction::encodeAggregate3({{walletfx::address(1), "4d2301cc" + w(2)}, {walletfx::address(3), "313ce567"}});
        QVERIFY(enc.startsWith("0x82ad56cb" + w(32) + w(2) + w(64) + w(64 + 6 * 32)));
        QCOMPARE((enc.size() - 10) / 2, 32 * (2 + 2) + 32 * 6 + 32 * 5);
    }

    // Hidden by the filter: not queried; the node's errors are counted as failures.
    void hiddenAndFailing()
    {
        WalletFakeRpc node;
        node.failAll = true;
        auto run = importAndTick("hidden", 8, {3, 1, 7, 5, 8});
        QVERIFY(run);
        importWalletDataProvider(run->ref).filterWallet("w1"); // shows w1 only of the ticked ones
        query(*run, node.url());
        QCOMPARE(node.calls.value("eth_getBalance"), 1);
        QCOMPARE(allBalanceSuccessProvider(run->ref).state(), (AllBalanceState{0, 1}));
        QVERIFY(walletInfoProvider(run->ref, walletfx::address(1)).state().error);
        // nothing shown and ticked: ends at once
        importWalletDataProvider(run->ref).filterWallet("nobody");
        query(*run, node.url());
        QCOMPARE(allBalanceSuccessProvider(run->ref).state(), (AllBalanceState{0, 0}));
    }

    // Records of a finished transfer's wallets are out of date until queried again.
    void staleMark()
    {
        WalletFakeRpc node;
        auto run = importAndTick("stale", 3);
        QVERIFY(run);
        WalletInfoFamily& family = walletInfoFamily(run->ref);
        family.markStale({walletfx::address(1)}); // never read: nothing to mark
        QVERIFY(!walletInfoProvider(run->ref, walletfx::address(1)).state().stale);
        query(*run, node.url());
        family.markStale({walletfx::address(1).toUpper().replace("0X", "0x"), walletfx::address(3)});
        QVERIFY(walletInfoProvider(run->ref, walletfx::address(1)).state().stale);
        QVERIFY(!walletInfoProvider(run->ref, walletfx::address(2)).state().stale);
        QVERIFY(walletInfoProvider(run->ref, walletfx::address(3)).state().stale);
        query(*run, node.url());
        QVERIFY(!walletInfoProvider(run->ref, walletfx::address(1)).state().stale);
    }
};

QTEST_GUILESS_MAIN(TstBalance)
#include "tst_balance.moc"
