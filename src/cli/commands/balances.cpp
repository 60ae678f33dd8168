// qor-cli balances --chain CHAIN [--token ADDRESS] [--wallets RANGE] [--json|--csv]
#include "cli/cli.h"
#include "cli/session.h"
#include "cli/wallet_ranges.h"
#include "provider/all_balance_provider.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/rpc_info_provider.h"
#include "provider/wallet_info_provider.h"
#include "utils/input_check.h"
#include "utils/run_history.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Runs in three stages: check the options, have the providers query the chosen wallets while a
// local event loop waits, then print each wallet's stored result. Anything refused before the
// query ends with a usage error; a balance that cannot be read is counted instead, so the other
// wallets still get their line.
int balances(const cli::Globals& g, const QStringList& args)
{
    QCommandLineParser p;
    const QCommandLineOption chain(QStringLiteral("chain"), QStringLiteral("The chain: ETH, ARB, OP, Polygon, BSC or zkSync."),
                                   QStringLiteral("CHAIN"));
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("An ERC-20 contract (default: the chain's gas token)."),
                                   QStringLiteral("ADDRESS"));
    const QCommandLineOption wallets(QStringLiteral("wallets"), QStringLiteral("The wallets by number (default: all)."),
                                     QStringLiteral("RANGE"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("One JSON object per wallet."));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("CSV: serialNum,accountName,address,chain,token,balance,exact,error."));
    p.addOptions({chain, token, wallets, json, csv});
    // A value of 0 or more is an exit status already explained to the user; -1 means go on.
    // Session::open below is tested the same way.
    if (int r = cli::parseOrAnswer(p, args,
                                   QStringLiteral("balances --chain CHAIN [--token ADDRESS] [--wallets RANGE] [--json|--csv]"),
                                   QStringLiteral("Reads the wallets' balances over the chain's RPC address as the Wallet "
                                                  "page does (many wallets per request). Exit status 1 when some could "
                                                  "not be read."));
        r >= 0)
        return r;
    if (!p.positionalArguments().isEmpty())
        return cli::usageError(QStringLiteral("balances takes no words: ") + p.positionalArguments().join(QLatin1Char(' ')));
    if (p.isSet(json) && p.isSet(csv))
        return cli::usageError(QStringLiteral("--json and --csv exclude each other"));
    if (!p.isSet(chain))
        return cli::usageError(QStringLiteral("balances needs --chain CHAIN"));
    // Stays unset when --token is absent, which means the chain's gas token both for the query and
    // for the name printed later.
    std::optional<QString> tokenAddress;
    if (p.isSet(token)) {
        // The check and the stored value use the same trimmed text, so spaces around a pasted
        // address do no harm.
        if (QString e = inputcheck::address(QStringLiteral("--token"), p.value(token).trimmed()); !e.isEmpty())
            return cli::usageError(e);
        tokenAddress = p.value(token).trimmed();
    }
    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    // The chain can be looked up only now, because the providers are reached through the opened
    // session. The result is a pointer, null for an unknown name.
    const AppRpcInfo* info = rpcInfoProvider(s.ref()).find(p.value(chain));
    if (!info)
        return cli::usageError(QStringLiteral("unknown chain %1").arg(p.value(chain)));
    // Both an unset and an empty address are refused here, which is what makes dereferencing
    // rpcUrl in the query call valid.
    if (!info->rpcUrl || info->rpcUrl->isEmpty())
        return cli::usageError(QStringLiteral("未找到RPC地址，请前往设置添加 (qor-cli rpc set %1 URL)").arg(info->name));
    auto& list = importWalletDataProvider(s.ref());
    // A copy, so the ticking below cannot change the list being walked, and the output keeps this
    // order.
    QList<Wallet> chosen = list.state().wallets;
    if (p.isSet(wallets)) {
        auto r = cli::walletsInRange(p.value(wallets), list.state().wallets);
        if (!r)
            return cli::usageError(r.error());
        chosen = r.value();
    }
    if (chosen.isEmpty())
        return cli::usageError(QStringLiteral("there are no wallets (qor-cli wallets import FILE)"));
    // The Wallet page's query: the ticked wallets that the (empty) filter shows, in ticking order.
    list.filterWallet(QString());
    // Ticks already present would add wallets that were not asked for, so they go before the
    // chosen ones are set.
    list.clearActive();
    for (const Wallet& w : chosen)
        list.setActive(w.accountName);
    QEventLoop loop;
    // Tells whether the callback has already run. Should it run before startBalanceQuery returns,
    // quit() would act on a loop that is not yet running, and a later exec() would wait for an end
    // that has passed.
    bool finished = false;
    // The callback holds finished and loop by reference, so this function must not return before
    // it has been called.
    startBalanceQuery(s.ref(), info->name, *info->rpcUrl, tokenAddress, [&] {
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec();

    if (p.isSet(csv))
        cli::out(QStringLiteral("serialNum,accountName,address,chain,token,balance,exact,error"));
    int failed = 0;
    const QString tokenText = tokenAddress.value_or(info->symbol);
    for (const Wallet& w : chosen) {
        // Results are not passed to the callback; each is read from the provider kept for the
        // wallet's address.
        const WalletBalanceState st = walletInfoProvider(s.ref(), w.address).state();
        // An unset error and an empty one both count as success.
        const QString error = st.error.value_or(QString());
        if (!error.isEmpty())
            ++failed;
        if (p.isSet(json)) {
            QJsonObject o{{"serialNum", w.serialNum}, {"accountName", w.accountName}, {"address", w.address},
                          {"chain", info->name}, {"token", tokenText}};
            // The comma joins two inserts into one statement, so both belong to the if. An object
            // has either balance and exact, or error.
            if (error.isEmpty())
                o.insert(QStringLiteral("balance"), st.balance), o.insert(QStringLiteral("exact"), st.exact);
            else
                o.insert(QStringLiteral("error"), error);
            cli::out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        } else if (p.isSet(csv)) {
            QStringList cells{QString::number(w.serialNum), w.accountName, w.address, info->name, tokenText,
                              error.isEmpty() ? st.balance : QString(), error.isEmpty() ? st.exact : QString(), error};
            // Changes the cells in place through the reference. Every cell goes through it, since
            // an account name or an error text may itself contain a comma.
            for (QString& c : cells)
                c = historycsv::cell(c);
            cli::out(cells.join(QLatin1Char(',')));
        } else {
            // The four texts are filled in by one arg call, so a "%4" inside an account name is
            // not taken for a placeholder. On failure the token is empty, and trimmed() removes
            // the space left before it.
            cli::out(QStringLiteral("%1\t%2\t%3\t%4 %5").arg(w.serialNum).arg(w.accountName, w.address,
                                                                             error.isEmpty() ? st.balance : QStringLiteral("error: ") + error,
                                                                             error.isEmpty() ? tokenText : QString()).trimmed());
        }
    }
    return failed ? cli::kSomeFailed : cli::kSucceeded;
}

// Its constructor adds the command while the program's statics are set up, so the command is in
// the list before main looks for it.
const cli::Registration registration{
    {QStringLiteral("balances"), QStringLiteral("Read the wallets' gas-token or ERC-20 balances on a chain."), balances}};

} // namespace
