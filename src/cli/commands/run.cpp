// qor-cli run KIND --wallets RANGE [--to RANGE] [--arg NAME=VALUE ...] [--limit N] [--json] [--dry-run]
#include "cli/cli.h"
#include "cli/dry_run_report.h"
#include "cli/task_batch.h"
#include "cli/wallet_ranges.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/job_kinds.h"
#include "provider/rpc_info_provider.h"
#include "provider/rpc_setting_provider.h"
#include "provider/task_form_rules.h"
#include "provider/task_list_provider.h"

#include <QCommandLineParser>
#include <QMap>

namespace {

using Field = std::optional<QString> TaskItem::*;

// A --arg name: the row key it fills, other names it is known by, and what it holds.
struct ArgName {
    // The main name. argsOf() must spell it the same way, since run() looks for it in the list of
    // allowed arguments.
    QString name;
    Field field; // null: the contract call's chain
    QStringList aliases;
    QString help;
};

// Built once on first use and kept for the life of the program, so the pointers argNamed() hands
// out stay valid. An argument added here is accepted only once argsOf() lists it for some form as
// well.
const QList<ArgName>& argNames()
{
    static const QList<ArgName> names{
        {"chain", nullptr, {}, "the chain of a contract call"},
        {"contract", &TaskItem::contract, {}, "the contract address"},
        {"funcName", &TaskItem::funcName, {"function"}, "the function's name"},
        {"dataInput", &TaskItem::dataInput, {"data"}, "the arguments: type,value;type,value"},
        {"amount", &TaskItem::amount, {"value"}, "an amount: 0.23, 40% or 0.5-0.8 (a contract call: the ETH sent)"},
        {"taskDelay", &TaskItem::taskDelay, {"delay"}, "seconds before the job: 10 or 10-100"},
        {"gas", &TaskItem::gas, {}, "a gas-price cap in gwei (empty or 0: the chain's price)"},
        {"tokenName", &TaskItem::tokenName, {"pair", "token"}, "the zkSync pair or the Layer Zero token"},
        {"source", &TaskItem::source, {}, "the bridge's source chain"},
        {"des", &TaskItem::des, {"destination"}, "the bridge's destination chain"},
        {"refuel", &TaskItem::refuel, {}, "Layerswap: true or false"},
        {"taskType", &TaskItem::taskType, {"type"}, "StarkNet: the task type"},
        {"projectName", &TaskItem::projectName, {"project"}, "StarkNet DEX: the project"},
        {"tokenA", &TaskItem::tokenA, {}, "StarkNet DEX: the token sold"},
        {"tokenB", &TaskItem::tokenB, {}, "StarkNet DEX: the token bought"},
        {"coinName", &TaskItem::coinName, {"coin"}, "StarkNet: the token whose balance is read"},
    };
    return names;
}

// Upper and lower case do not matter, and an alias leads to the main entry: "VALUE" finds amount
// and "delay" finds taskDelay. The first match in table order wins, so a name or alias must not
// appear in two entries. Null means unknown.
const ArgName* argNamed(const QString& name)
{
    for (const ArgName& a : argNames())
        if (a.name.compare(name, Qt::CaseInsensitive) == 0 || a.aliases.contains(name, Qt::CaseInsensitive))
            return &a;
    return nullptr;
}

// The arguments a kind's form takes, with the choices it offers (empty: free text).
QList<std::pair<QString, QStringList>> argsOf(const JobKind& k)
{
    const QStringList none;
    // The order in each list is the order in which the help and the "it takes" error show the
    // arguments. The choices are only displayed; run() uses the names alone to decide what is
    // allowed.
    switch (k.form) {
    case TaskForm::chain: {
        QStringList chains;
        for (const AppRpcInfo& c : builtInChains())
            chains << c.name;
        return {{"chain", chains}, {"contract", none}, {"funcName", none}, {"dataInput", none}, {"amount", none},
                {"taskDelay", none}, {"gas", none}};
    }
    case TaskForm::zksync:
        return {{"tokenName", taskforms::zksyncPairs(k.shownName)}, {"amount", none}, {"taskDelay", none}, {"gas", none}};
    case TaskForm::layerZero:
        return {{"tokenName", taskforms::layerZeroTokens()}, {"source", taskforms::layerZeroChains(std::nullopt)},
                {"des", taskforms::layerZeroChains(std::nullopt)}, {"amount", none}, {"taskDelay", none}, {"gas", none}};
    case TaskForm::layerswap:
        return {{"source", taskforms::layerswapSources()}, {"des", taskforms::layerswapDestinations()},
                {"refuel", taskforms::refuelChoices()}, {"amount", none}, {"taskDelay", none}, {"gas", none}};
    // Here the arguments depend on the shown name, not just on the form. A kind that is none of
    // the three below takes only taskDelay, and no StarkNet kind takes gas.
    case TaskForm::starkNet: {
        QList<std::pair<QString, QStringList>> out;
        if (k.shownName == taskforms::kStarkGol2)
            out << std::pair{QStringLiteral("taskType"), taskforms::starkNetTaskTypes(k.shownName)};
        if (k.shownName == taskforms::kStarkDex)
            out << std::pair{QStringLiteral("taskType"), taskforms::starkNetTaskTypes(k.shownName)}
                << std::pair{QStringLiteral("projectName"), taskforms::starkNetProjects()}
                << std::pair{QStringLiteral("tokenA"), taskforms::starkNetTokens()}
                << std::pair{QStringLiteral("tokenB"), taskforms::starkNetTokens()}
                << std::pair{QStringLiteral("amount"), none};
        if (k.shownName == taskforms::kStarkBalance)
            out << std::pair{QStringLiteral("coinName"), taskforms::starkNetCoins()};
        out << std::pair{QStringLiteral("taskDelay"), none};
        return out;
    }
    }
    return {};
}

// The name a kind is asked for by on the command line: its worker method ("contract" for the contract call).
QString cliName(const JobKind& k) { return k.form == TaskForm::chain ? QStringLiteral("contract") : k.workerMethod; }

// Looks only at offered kinds and returns the first match, or null. The command-line name matches
// in any case, while the shown name has to be exact. A contract call also answers to its category
// or its worker method, again exactly.
const JobKind* kindNamed(const QString& name)
{
    for (const JobKind& k : jobKinds::all()) {
        if (!k.offered)
            continue;
        if (cliName(k).compare(name, Qt::CaseInsensitive) == 0 || k.shownName == name
            || (k.form == TaskForm::chain && (name == k.category || name == k.workerMethod)))
            return &k;
    }
    return nullptr;
}

// Makes the text for both --list and the command's help from the same tables that run() checks
// against, so a change to a kind or an argument shows up in both.
QString kindList()
{
    QString text = QStringLiteral("Kinds (as on the Task page) and their --arg names:\n");
    // Every contract-call kind has the command-line name "contract", so only the first is printed,
    // with "any chain" in place of its shown name.
    QStringList seen;
    for (const JobKind& k : jobKinds::all()) {
        if (!k.offered || seen.contains(cliName(k)))
            continue;
        seen << cliName(k);
        text += QStringLiteral("  %1  (%2 / %3)\n").arg(cliName(k), k.category,
                                                        k.form == TaskForm::chain ? QStringLiteral("any chain") : k.shownName);
        // The width of -12 pads the name on the right to 12 columns: "gas" gets nine spaces, so
        // the choices line up.
        for (const auto& [arg, choices] : argsOf(k))
            text += QStringLiteral("      %1%2\n").arg(arg, -12).arg(choices.isEmpty() ? QString()
                                                                                     : QStringLiteral("one of: ") + choices.join(QStringLiteral(", ")));
    }
    text += QStringLiteral("\nArgument values:\n");
    for (const ArgName& a : argNames())
        text += QStringLiteral("  %1%2%3\n").arg(a.name, -12).arg(a.help,
                                                             a.aliases.isEmpty() ? QString()
                                                                                 : QStringLiteral(" (also: ") + a.aliases.join(QStringLiteral(", ")) + QLatin1Char(')'));
    text += QStringLiteral("\nLayerswap also takes --to RANGE: the destination wallets, one per sending wallet, in order.");
    return text;
}

// Fills one template row from the options, copies it for each wallet, and hands the copies to the
// task list to run or rehearse. What can be refused from the words alone is refused before the
// session opens; the checks that need wallets or RPC settings follow, and rows are added last.
int run(const cli::Globals& g, const QStringList& args)
{
    QCommandLineParser p;
    const QCommandLineOption wallets(QStringLiteral("wallets"), QStringLiteral("The wallets by number, e.g. 1-10,15,20-22."),
                                     QStringLiteral("RANGE"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("Layerswap: the destination wallets, as RANGE."),
                                QStringLiteral("RANGE"));
    const QCommandLineOption arg(QStringLiteral("arg"), QStringLiteral("One argument of the kind's form (repeat it)."),
                                 QStringLiteral("NAME=VALUE"));
    const QCommandLineOption listKinds(QStringLiteral("list"), QStringLiteral("List the kinds and their arguments."));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), QStringLiteral("Rehearse the jobs on local forks of their chains (anvil); nothing is sent to a real chain."));
    cli::BatchOptions batch;
    p.addOptions({wallets, to, arg, listKinds, dryRun});
    batch.addTo(p);
    p.addPositionalArgument(QStringLiteral("KIND"), QStringLiteral("The job kind (see --list)."));
    if (int r = cli::parseOrAnswer(
            p, args, QStringLiteral("run KIND --wallets RANGE [--arg NAME=VALUE ...] [--limit N] [--json] [--dry-run]"),
            QStringLiteral("Runs one job of KIND per wallet with the Task page's checks, runner and journal: at most N jobs "
                           "at once, a wallet's jobs one after another. Private keys come from the database only.\n\n")
                + kindList());
        r >= 0)
        return r;
    // Answered before KIND and --wallets are required, so "run --list" works without them and
    // without a session.
    if (p.isSet(listKinds)) {
        cli::out(kindList());
        return cli::kSucceeded;
    }
    if (p.positionalArguments().size() != 1)
        return cli::usageError(QStringLiteral("run needs one KIND (see: qor-cli run --list)"));
    const JobKind* kind = kindNamed(p.positionalArguments().first());
    if (!kind)
        return cli::usageError(QStringLiteral("unknown kind %1 (see: qor-cli run --list)").arg(p.positionalArguments().first()));
    if (!p.isSet(wallets))
        return cli::usageError(QStringLiteral("run needs --wallets RANGE (e.g. 1-10,15)"));
    QString error;
    const std::optional<int> limit = batch.limitOf(p, &error);
    if (!error.isEmpty())
        return cli::usageError(error);
    if (p.isSet(to) && kind->form != TaskForm::layerswap)
        return cli::usageError(QStringLiteral("--to is for Layerswap only"));

    // The form's inputs, from --arg: each name once, only the names this kind's form has.
    QStringList allowed;
    for (const auto& a : argsOf(*kind))
        allowed << a.first;
    // The template row: every wallet's row is a copy of it, so anything set here applies to the
    // whole batch.
    TaskItem keys;
    keys.category = kind->category;
    keys.method = kind->shownName;
    QSet<QString> given;
    for (const QString& kv : p.values(arg)) {
        const qsizetype eq = kv.indexOf(QLatin1Char('='));
        // Refuses both "gas" (no "=", so -1) and "=5" (nothing before it, so 0). "gas=" is
        // accepted and gives an empty value.
        if (eq <= 0)
            return cli::usageError(QStringLiteral("--arg takes NAME=VALUE, not \"%1\"").arg(kv));
        // The name is resolved first and then compared with the allowed list, so an alias is
        // accepted wherever its main name is.
        const ArgName* a = argNamed(kv.left(eq).trimmed());
        if (!a || !allowed.contains(a->name))
            return cli::usageError(QStringLiteral("%1 takes no argument \"%2\"; it takes: %3")
                                       .arg(cliName(*kind), kv.left(eq).trimmed(), allowed.join(QStringLiteral(", "))));
        // Compares main names, so "amount=1" together with "value=2" counts as the same argument
        // given twice.
        if (given.contains(a->name))
            return cli::usageError(QStringLiteral("the argument %1 is given twice").arg(a->name));
        given.insert(a->name);
        const QString value = kv.mid(eq + 1).trimmed(); // as a form takes a field
        // For a contract call the chain replaces the shown name that method was set to above.
        // Every other argument goes through the table's member pointer into its own field.
        if (!a->field)
            keys.method = value; // the contract call's chain
        else
            keys.*(a->field) = value;
    }
    if (kind->form == TaskForm::chain) {
        QStringList chains;
        for (const AppRpcInfo& c : builtInChains())
            chains << c.name;
        // Both tests are needed: without --arg chain, method still holds the kind's shown name,
        // which is not a chain the user chose.
        if (!given.contains(QStringLiteral("chain")) || !chains.contains(keys.method))
            return cli::usageError(QStringLiteral("a contract call needs --arg chain=CHAIN, one of: ") + chains.join(QStringLiteral(", ")));
    }

    cli::Session s;
    if (int r = s.open(g); r >= 0)
        return r;
    // One list serves both ranges, so --wallets and --to number the same wallets.
    const QList<Wallet> all = importWalletDataProvider(s.ref()).state().wallets;
    // The order of this result matters for Layerswap, where it is paired by position with the --to
    // wallets.
    auto chosen = cli::walletsInRange(p.value(wallets), all);
    if (!chosen)
        return cli::usageError(chosen.error());
    QList<Wallet> toWallets;
    if (p.isSet(to)) {
        auto t = cli::walletsInRange(p.value(to), all);
        if (!t)
            return cli::usageError(t.error());
        toWallets = t.value();
    }
    // The form's checks, in its order; the first refusal is the window's toast.
    const QString refusal = taskforms::refusal(
        {kind->form, keys.method, int(chosen.value().size()), int(toWallets.size()), keys});
    if (!refusal.isEmpty())
        return cli::usageError(refusal);
    // An empty gas field is the chain's current price, as the forms save it.
    if (kind->form != TaskForm::starkNet && (!keys.gas || keys.gas->isEmpty()))
        keys.gas = QStringLiteral("0");
    // x is the pair's place in the kind's list counted from 1: the third pair has index 2 and
    // gives 3. tokenName is dereferenced, so it must hold a value by this point.
    if (kind->form == TaskForm::zksync)
        keys.x = int(taskforms::zksyncPairs(kind->shownName).indexOf(*keys.tokenName)) + 1;

    TaskListNotifier& list = taskListProvider(s.ref(), 0);
    // A chain without an RPC address could only fail every row: said before anything starts.
    if (const auto key = TaskListNotifier::rpcLookupKey(keys)) {
        // The test is whether the lookup key contains a record's name, not whether they are equal,
        // and both are lowercased. A record named "Abc" therefore serves the key "abc main".
        // Records without a name are skipped, because every string contains the empty one and such
        // a record would match any key.
        const QString wanted = key->toLower();
        bool found = false;
        for (const RPC& r : rpcSettingProvider(s.ref()).state().list)
            found = found || (!r.rpcName.isEmpty() && wanted.contains(r.rpcName.toLower()));
        if (!found)
            return cli::usageError(TaskListNotifier::kNoRpc + QStringLiteral(" (qor-cli rpc set %1 URL)").arg(*key));
    }
    // Needed for a dry run as well as a real one, so it stands before the two paths part, and
    // after all the refusals above.
    if (!s.prepareWorker())
        return cli::kBadUsage;

    QList<TaskItem> rows;
    // Sending wallet i gets destination wallet i: with --wallets 1-3 and --to 11-13, wallet 2
    // sends to wallet 12. value(i) gives a default wallet past the end instead of reading outside
    // the list.
    for (qsizetype i = 0; i < chosen.value().size(); ++i) {
        TaskItem row = keys;
        row.model = chosen.value()[i];
        if (kind->form == TaskForm::layerswap)
            row.toModel = toWallets.value(i);
        rows << row;
    }
    if (p.isSet(dryRun)) {
        // The jobs a start of these rows would run, on local forks; the rows are never started.
        if (!list.addTasks(rows))
            return cli::kBadUsage;
        // dryRunSpecs() takes serial numbers, and they are read back from the list's own rows,
        // which is why the rows have to be added first even though they are not started.
        QList<int> serials;
        for (const TaskItemPtr& r : list.state().data)
            serials << r->serialNum.value_or(0);
        return cli::runDryRun(s, list.dryRunSpecs(serials), limit, p.isSet(batch.json), QStringLiteral("任务演练"));
    }
    cli::BatchFollower follower(batch.followerOptions(p));
    // One job is expected per chosen wallet, and the number is set before anything starts.
    follower.setExpected(int(rows.size()));
    // The adding and starting happen inside this callback, which runTaskBatch() receives together
    // with the follower and the limit. Returning false reports that no batch was started. It
    // captures locals by reference, and they live until the call returns.
    return cli::runTaskBatch(s, list, follower, limit, [&] {
        if (!list.addTasks(rows))
            return false;
        // startTask() is given no rows, so what it starts depends on the list's own state. Keep
        // the order of adding, setting the selection and starting.
        list.selectedAll(false);
        list.startTask();
        return true;
    });
}

// Ties the command's name and summary to run(), which nothing else here calls.
const cli::Registration registration{
    {QStringLiteral("run"), QStringLiteral("Run a task kind for many wallets (the Task page's jobs)."), run}};

} // namespace
