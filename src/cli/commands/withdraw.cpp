// qor-cli withdraw okx|binance --wallets RANGE --chain NAME --token NAME --amount A [--delay D] [--json]
#include "cli/batch_follower.h"
#include "cli/cli.h"
#include "cli/session.h"
#include "cli/wallet_ranges.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/wallet_bn_withdraw_provider.h"
#include "provider/wallet_okx_withdraw_provider.h"
#include "provider/withdraw_checks.h"
#include "utils/input_check.h"

#include <QCommandLineParser>
#include <unistd.h>

namespace {

// Checks the words, then the draft, then the credentials, and prepares the worker only when all of
// them hold. The exchange is settled once in okx, which later selects the credentials, the runner
// to start and the runner to stop.
int withdraw(const cli::Globals& g, const QStringList& args)
{
    QCommandLineParser p;
    const QCommandLineOption wallets(QStringLiteral("wallets"), QStringLiteral("The receiving wallets by number."),
                                     QStringLiteral("RANGE"));
    const QCommandLineOption chain(QStringLiteral("chain"), QStringLiteral("The exchange's name of the withdrawal chain."),
                                   QStringLiteral("NAME"));
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("The token's name at the exchange."), QStringLiteral("NAME"));
    const QCommandLineOption amount(QStringLiteral("amount"), QStringLiteral("Per wallet: 0.23 or 0.5-0.8."), QStringLiteral("A"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Seconds before each withdrawal: 10 or 10-100."),
                                   QStringLiteral("D"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("One JSON object per finished withdrawal."));
    p.addOptions({wallets, chain, token, amount, delay, json});
    p.addPositionalArgument(QStringLiteral("EXCHANGE"), QStringLiteral("okx or binance."));
    const QString usage = QStringLiteral("withdraw okx|binance --wallets RANGE --chain NAME --token NAME --amount A [--delay D] [--json]");
    if (int r = cli::parseOrAnswer(p, args, usage,
                                   QStringLiteral("Withdraws from the exchange to each wallet with the withdrawal dialog's "
                                                  "checks and runner (OKX one after another). The API credentials come from "
                                                  "the database (the Setting page's record), never from the command line."));
        r >= 0)
        return r;
    // value(0) is an empty string without any word, so the check below handles that case too.
    // Lower-casing lets "OKX" and "Binance" through.
    const QString exchange = p.positionalArguments().value(0).toLower();
    if (p.positionalArguments().size() != 1 || (exchange != QLatin1String("okx") && exchange != QLatin1String("binance")))
        return cli::usageError(QStringLiteral("usage: qor-cli ") + usage);
    const bool okx = exchange == QLatin1String("okx");
    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    withdrawchecks::Draft d;
    // Chain and token are upper-cased, so "usdt" is sent as "USDT"; the amount and delay are taken
    // as entered.
    d.chainName = inputcheck::entered(p.value(chain)).toUpper();
    d.token = inputcheck::entered(p.value(token)).toUpper();
    d.amount = inputcheck::entered(p.value(amount));
    // Set only when given, so that the Draft's own initial delay stays in force otherwise.
    if (p.isSet(delay))
        d.delay = inputcheck::entered(p.value(delay));
    // Without --wallets the list stays empty and the decision is left to the draft's check below.
    if (p.isSet(wallets)) {
        auto r = cli::walletsInRange(p.value(wallets), importWalletDataProvider(s.ref()).state().wallets);
        if (!r)
            return cli::usageError(r.error());
        d.wallets = r.value();
    }
    if (const QString refusal = withdrawchecks::refusal(d); !refusal.isEmpty())
        return cli::usageError(refusal);
    // A separate variable from the one above, whose scope ended with its if. credentials() writes
    // the reason here when it returns nothing.
    QString refusal;
    const auto parts = withdrawchecks::credentials(s.ref(), okx, &refusal);
    if (!parts)
        return cli::usageError(refusal);
    if (!s.prepareWorker())
        return cli::kBadUsage;
    cli::BatchFollower follower({p.isSet(json), ::isatty(STDOUT_FILENO) == 1 && !p.isSet(json)});
    // One withdrawal per wallet: 12 wallets make 12 expected results.
    follower.setExpected(int(d.wallets.size()));
    // parts, d and okx are captured by reference, so they must stay alive until runBatch()
    // returns.
    return cli::runBatch(
        s, follower,
        [&](std::function<void()> done) {
            // The two runners take different credentials: OKX gets three parts, Binance the first
            // two. The order of the arguments matters, since several neighbours are plain texts
            // that the compiler would not tell apart if swapped.
            if (okx)
                okxWalletWithdrawProvider(s.ref()).withdraw(d.amount, parts->at(0), d.chainName, d.delay, parts->at(1),
                                                            parts->at(2), d.token, d.wallets, done);
            else
                bnWalletWithdrawProvider(s.ref()).withdraw(d.amount, parts->at(0), d.chainName, d.delay, parts->at(1),
                                                           d.token, d.wallets, done);
            // Always reports a start; how the batch ends is learned through done.
            return true;
        },
        [&] {
            // Must pick the same runner as the start function, or an interrupt would leave the
            // running batch going.
            if (okx)
                okxWalletWithdrawProvider(s.ref()).stop();
            else
                bnWalletWithdrawProvider(s.ref()).stop();
        });
}

// Offers withdraw() to main() under this name, with the summary shown in the general help.
const cli::Registration registration{
    {QStringLiteral("withdraw"), QStringLiteral("Withdraw from OKX or Binance to many wallets."), withdraw}};

} // namespace
