// qor-cli transfer one-to-many|many-to-one|many-to-many ...
#include "cli/batch_follower.h"
#include "cli/cli.h"
#include "cli/dry_run_report.h"
#include "cli/session.h"
#include "cli/wallet_ranges.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/rpc_info_provider.h"
#include "provider/transfer_checks.h"
#include "provider/wallet_transfer_provider.h"
#include "utils/input_check.h"

#include <QCommandLineParser>
#include <unistd.h>

namespace {

using transferchecks::Mode;

// Matches the long name or its short form exactly, case included: "n-1" gives manyToOne, "N-1"
// gives nullopt, which transfer() answers with the usage line.
std::optional<Mode> modeNamed(const QString& name)
{
    if (name == QLatin1String("one-to-many") || name == QLatin1String("1-n"))
        return Mode::oneToMany;
    if (name == QLatin1String("many-to-one") || name == QLatin1String("n-1"))
        return Mode::manyToOne;
    if (name == QLatin1String("many-to-many") || name == QLatin1String("n-n"))
        return Mode::manyToMany;
    return std::nullopt;
}

// Goes from the cheapest check to the dearest: the words and options first, then the session with
// its wallets and chains, then the filled Draft, and the worker last. Each failure returns before
// the next stage starts, so a mistyped command opens no database and a refused draft prepares no
// worker.
int transfer(const cli::Globals& g, const QStringList& args)
{
    QCommandLineParser p;
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("The sending wallet(s) by number."), QStringLiteral("RANGE"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("The receiving wallet(s) by number."), QStringLiteral("RANGE"));
    const QCommandLineOption wallets(QStringLiteral("wallets"), QStringLiteral("many-to-many: the sending wallets (each to its toAdd)."),
                                     QStringLiteral("RANGE"));
    const QCommandLineOption chain(QStringLiteral("chain"), QStringLiteral("The chain (default ETH)."), QStringLiteral("CHAIN"));
    const QCommandLineOption token(QStringLiteral("token"),
                                   QStringLiteral("The chain's gas-token symbol (default) or an ERC-20 contract address."),
                                   QStringLiteral("TOKEN"));
    const QCommandLineOption amount(QStringLiteral("amount"), QStringLiteral("Per transfer: 0.23, 40% or 0.5-0.8."), QStringLiteral("A"));
    const QCommandLineOption gas(QStringLiteral("gas"), QStringLiteral("A gas-price cap in whole gwei (default: the chain's price)."),
                                 QStringLiteral("GWEI"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Seconds before each transfer: 10 or 10-100."),
                                   QStringLiteral("D"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("One JSON object per finished transfer."));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("Rehearse the transfers on a local fork of the chain (anvil); nothing is sent."));
    p.addOptions({from, to, wallets, chain, token, amount, gas, delay, json, dryRun});
    p.addPositionalArgument(QStringLiteral("MODE"), QStringLiteral("one-to-many, many-to-one or many-to-many."));
    const QString usage = QStringLiteral(
        "transfer one-to-many --from N --to RANGE | many-to-one --from RANGE --to N | many-to-many --wallets RANGE  "
        "[--chain CHAIN] [--token TOKEN] --amount A [--gas GWEI] [--delay D] [--json] [--dry-run]");
    // A negative result means "go on"; zero or more is an exit status the parser has already
    // settled, to be returned as it is. Session::open() below follows the same convention.
    if (int r = cli::parseOrAnswer(p, args, usage,
                                   QStringLiteral("Batch transfers between the imported wallets with the transfer dialog's "
                                                  "checks and runner: a sender's transfers one after another, others up to "
                                                  "the most jobs at once. many-to-many always sends ETH over the ETH RPC, "
                                                  "each wallet to its own toAdd."));
        r >= 0)
        return r;
    // The size test has to come first: first() on an empty list is not allowed. Passing this line
    // is also what makes the dereference of modeNamed() below valid.
    if (p.positionalArguments().size() != 1 || !modeNamed(p.positionalArguments().first()))
        return cli::usageError(QStringLiteral("usage: qor-cli ") + usage);
    const Mode mode = *modeNamed(p.positionalArguments().first());
    // Options the chosen mode would not use are refused instead of ignored, so nobody believes
    // that --to or --token had an effect on many-to-many. A missing option is not caught here; it
    // shows up later as an empty list or text in the draft.
    if (mode == Mode::manyToMany ? (p.isSet(from) || p.isSet(to) || p.isSet(chain) || p.isSet(token))
                                 : p.isSet(wallets))
        return cli::usageError(mode == Mode::manyToMany
                                   ? QStringLiteral("many-to-many takes --wallets (each sends ETH to its toAdd), no --from, --to, --chain or --token")
                                   : QStringLiteral("this mode takes --from and --to, not --wallets"));

    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    const QList<Wallet> all = importWalletDataProvider(s.ref()).state().wallets;
    // Returns the error text, empty for success. An option that was not given counts as success
    // and leaves the list empty, so this lambda alone does not prove that there are wallets.
    auto pick = [&](const QCommandLineOption& o, QList<Wallet>* into) -> QString {
        if (!p.isSet(o))
            return {};
        auto r = cli::walletsInRange(p.value(o), all);
        if (!r)
            return r.error();
        *into = r.value();
        return {};
    };
    transferchecks::Draft d;
    d.mode = mode;
    // many-to-many cannot have --chain or --token at this point, so its draft always gets ETH here
    // and that chain's own symbol as the token below.
    d.chain = p.isSet(chain) ? p.value(chain) : QStringLiteral("ETH");
    const AppRpcInfo* info = rpcInfoProvider(s.ref()).find(d.chain);
    if (!info)
        return cli::usageError(QStringLiteral("unknown chain %1").arg(d.chain));
    d.token = p.isSet(token) ? inputcheck::entered(p.value(token)) : info->symbol;
    // None of these options has a default, so value() is an empty string for one that was left
    // out; the draft carries that on to transferchecks::refusal().
    d.amount = inputcheck::entered(p.value(amount));
    d.gas = inputcheck::entered(p.value(gas));
    d.delay = inputcheck::entered(p.value(delay));
    // Both pick() calls run, in this order, while the list is built, so senders and receivers are
    // filled before the first error is looked at. If both ranges are wrong, the senders' error is
    // the one reported.
    for (const QString& e : {pick(mode == Mode::manyToMany ? wallets : from, &d.senders), pick(to, &d.receivers)})
        if (!e.isEmpty())
            return cli::usageError(e);
    // The calls below pass senders.first() alone in this mode; without this check a range of three
    // senders would lose two of them silently. The next check does the same for receivers.first()
    // in many-to-one.
    if (mode == Mode::oneToMany && d.senders.size() > 1)
        return cli::usageError(QStringLiteral("one-to-many sends from one wallet: --from takes one number"));
    if (mode == Mode::manyToOne && d.receivers.size() > 1)
        return cli::usageError(QStringLiteral("many-to-one sends to one wallet: --to takes one number"));
    // The last check of the whole draft. The first() calls below rely on it: a draft with an empty
    // list that they read must not get past this line.
    if (const QString refusal = transferchecks::refusal(s.ref(), d); !refusal.isEmpty())
        return cli::usageError(refusal);
    if (!s.prepareWorker())
        return cli::kBadUsage;

    WalletTransferNotifier& runner = walletTransferProvider(s.ref());
    // A dry run ends the command here, so no real transfer can follow it. Its runner calls take no
    // done callback, because followDryRun() watches the dry run's state instead.
    if (p.isSet(dryRun))
        return cli::followDryRun(
            s.ref(),
            [&] {
                switch (mode) {
                case Mode::oneToMany:
                    return runner.dryRunOneMore(d.amount, d.chain, d.delay, d.senders.first(), d.gas, d.receivers, d.token);
                case Mode::manyToOne:
                    return runner.dryRunMoreOne(d.amount, d.chain, d.delay, d.senders, d.gas, d.token, d.receivers.first());
                case Mode::manyToMany:
                    return runner.dryRunMoreMore(d.amount, d.delay, d.senders, d.gas);
                }
                // Reached by none of the three modes; false tells followDryRun() that nothing was
                // started.
                return false;
            },
            p.isSet(json));
    // The second flag is true only when standard output is a terminal and --json is off, so pipes,
    // files and JSON output all get false.
    cli::BatchFollower follower({p.isSet(json), ::isatty(STDOUT_FILENO) == 1 && !p.isSet(json)});
    // One transfer per receiver in one-to-many, otherwise one per sender: 1 sender to 5 receivers
    // expects 5, and so do 5 senders to 1 receiver.
    follower.setExpected(int(mode == Mode::oneToMany ? d.receivers.size() : d.senders.size()));
    // The first function starts the transfers and returns whether they began, handing done to the
    // runner to report the end; the second stops the same runner. Both capture locals by
    // reference, so those must live until runBatch() returns.
    return cli::runBatch(
        s, follower,
        [&](std::function<void()> done) {
            switch (mode) {
            case Mode::oneToMany:
                return runner.transferOneMore(d.amount, d.chain, d.delay, d.senders.first(), d.gas, d.receivers, d.token, done);
            case Mode::manyToOne:
                return runner.transferMoreOne(d.amount, d.chain, d.delay, d.senders, d.gas, d.token, d.receivers.first(), done);
            case Mode::manyToMany:
                return runner.transferMoreMore(d.amount, d.delay, d.senders, d.gas, done);
            }
            return false;
        },
        [&] { runner.stop(); });
}

// Ties the name to the function: main() looks for the typed word in cli::commands() and calls what
// it finds with the words after it.
const cli::Registration registration{
    {QStringLiteral("transfer"), QStringLiteral("Batch transfers: one-to-many, many-to-one, many-to-many."), transfer}};

} // namespace
