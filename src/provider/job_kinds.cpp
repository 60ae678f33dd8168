/*
 * Turns a task row into the worker call that runs it, through one table of job kinds. Small
 * builder functions each produce the ordered arguments of a worker method from a TaskItem and an
 * RPC URL, and makeTable ties them to a category, form, script, RPC key and outcome rule. The
 * table is built once, on first use, and the lookups scan it from the front, so its order decides
 * both which entry wins and how the menus are sorted. argPositions calls a kind's builder with a
 * marked row to learn where the URL and the delay sit.
 */
#include "provider/job_kinds.h"

#include "provider/rpc_info_provider.h"

namespace {
// A row's parameter as the worker gets it: its text, or "null" when the form did not set it.
ScriptArg param(const std::optional<QString>& value) { return ScriptArg(value.value_or(QStringLiteral("null"))); }
// An unset number is sent as "null" rather than left out, so the arguments after it keep their
// positions. A set 0 is sent as "0", which keeps it apart from unset.
ScriptArg param(const std::optional<int>& value)
{
    return ScriptArg(value ? QString::number(*value) : QStringLiteral("null"));
}
ScriptArg address(const TaskItem& row) { return ScriptArg(row.model.address); }
// The builders take the key from here, so that it goes through secretArg instead of the plain
// ScriptArg used for the address.
ScriptArg privateKey(const TaskItem& row) { return secretArg(row.model.privateKey); }

// ---- argument lists, one per worker method ---------------------------------------------------

QList<ScriptArg> contractCallArgs(const TaskItem& r, const QString& rpc)
{
    // The only builder that sends r.method. For this category it is the chain name, and it comes
    // from the row, not from the table entry.
    return {rpc, ScriptArg(r.method), param(r.contract), address(r), privateKey(r), param(r.funcName),
            param(r.gas), param(r.amount), param(r.taskDelay), param(r.dataInput)};
}

QList<ScriptArg> wethArgs(const TaskItem& r, const QString& rpc)
{
    // The same seven values as dexSwapArgs in another order: here amount and x come before the
    // address. Exchanging the two builders would still compile but put values in the wrong places.
    return {rpc, param(r.amount), param(r.x), address(r), privateKey(r), param(r.gas), param(r.taskDelay)};
}

QList<ScriptArg> dexSwapArgs(const TaskItem& r, const QString& rpc)
{
    // Shared by four zkSync swaps that differ only in their worker method, so a change of order
    // here reaches all four.
    return {rpc, address(r), privateKey(r), param(r.gas), param(r.amount), param(r.x), param(r.taskDelay)};
}

QList<ScriptArg> stargateArgs(const TaskItem& r, const QString& rpc)
{
    return {rpc,           param(r.source), param(r.des),       address(r),         privateKey(r),
            param(r.amount), param(r.gas),  param(r.tokenName), param(r.taskDelay)};
}

QList<ScriptArg> layerswapArgs(const TaskItem& r, const QString& rpc)
{
    // A row without a toModel sends "null" as the receiver, which keeps the private key at index 6
    // whether or not a receiver was chosen.
    const ScriptArg to(r.toModel ? r.toModel->address : QStringLiteral("null"));
    return {rpc, param(r.source), param(r.des),   address(r), to, param(r.amount), privateKey(r),
            param(r.refuel), param(r.taskDelay)};
}

// The URL parameter stays in the signature because JobKind::arguments points to functions of this
// type, but kinds with RpcKey::none have no URL to pass on.
QList<ScriptArg> starkAccountArgs(const TaskItem& r, const QString&)
{
    return {address(r), privateKey(r), param(r.taskDelay)};
}

QList<ScriptArg> gol2Args(const TaskItem& r, const QString&)
{
    // Only the exact text "激活" gives "1"; every other task type, an empty one included, gives "2".
    const bool activate = r.taskType == QStringLiteral("激活");
    return {address(r), privateKey(r), ScriptArg(activate ? "1" : "2"), param(r.taskDelay)};
}

QList<ScriptArg> starkSwapArgs(const TaskItem& r, const QString&)
{
    // As in gol2Args, one exact text selects "1" and anything else falls to "2", so renaming the
    // form's option means changing it here too.
    const bool approve = r.taskType == QStringLiteral("授权");
    return {address(r),          privateKey(r),  param(r.tokenA),    param(r.amount), param(r.tokenB),
            param(r.projectName), ScriptArg(approve ? "1" : "2"), param(r.taskDelay)};
}

QList<ScriptArg> starkBalanceArgs(const TaskItem& r, const QString&)
{
    // The one builder that leaves out the private key; the address and the coin name are enough
    // for it.
    return {address(r), param(r.coinName), param(r.taskDelay)};
}

// ---- the table -------------------------------------------------------------------------------

QList<JobKind> makeTable()
{
    // This text fills the marker field of the transaction kinds, but the tracker's transaction
    // rule looks for its own constants. The field decides the outcome only for marker kinds.
    const QString kDoneTx = QStringLiteral("完成tx");
    const QString kSubmitted = QStringLiteral("交易已提交");
    const auto tx = OutcomeRule::transaction;
    const auto marker = OutcomeRule::marker;
    QList<JobKind> t;

    // A contract call on any built-in chain; the option is the chain.
    const QString evm = QStringLiteral("EVM链合约交互");
    // The entries differ only in shownName, which gives the menu one option per built-in chain.
    // find() relies on this likeness when it returns the first of them for a chain that is not
    // listed.
    for (const AppRpcInfo& chain : builtInChains())
        t << JobKind{evm,  chain.name,        TaskForm::chain, true, ExecEnum::task, QStringLiteral("evmContractinteract"),
                     contractCallArgs, RpcKey::chain, tx, kDoneTx};

    const QString zk = QStringLiteral("zksync交互");
    t << JobKind{zk, QStringLiteral("ETH与WETH互换"), TaskForm::zksync, true, ExecEnum::task,
                 QStringLiteral("syncswap"), wethArgs, RpcKey::zkSync, tx, kDoneTx};
    t << JobKind{zk, QStringLiteral("velocore swap"), TaskForm::zksync, true, ExecEnum::task,
                 QStringLiteral("velocore"), dexSwapArgs, RpcKey::zkSync, tx, kDoneTx};
    t << JobKind{zk, QStringLiteral("spacefi swap"), TaskForm::zksync, true, ExecEnum::task,
                 QStringLiteral("spacefi"), dexSwapArgs, RpcKey::zkSync, tx, kDoneTx};
    t << JobKind{zk, QStringLiteral("izumi swap"), TaskForm::zksync, true, ExecEnum::task, QStringLiteral("izumi"),
                 dexSwapArgs, RpcKey::zkSync, tx, kDoneTx};
    // The method name "syncswap" already belongs to the ETH and WETH exchange above, which takes
    // the wethArgs order. This swap needs "syncswap1" with the dexSwapArgs order, so method and
    // builder must be changed together.
    t << JobKind{zk, QStringLiteral("syncswap swap"), TaskForm::zksync, true, ExecEnum::task,
                 QStringLiteral("syncswap1"), dexSwapArgs, RpcKey::zkSync, tx, kDoneTx};

    // The bridges: the category is also the one option.
    const QString lz = QStringLiteral("Layer Zero跨链");
    t << JobKind{lz, lz, TaskForm::layerZero, true, ExecEnum::task, QStringLiteral("stargateBridge"), stargateArgs,
                 RpcKey::source, tx, kDoneTx};
    // Layerswap's funds arrive through the service, not by a transaction the worker sends last.
    const QString ls = QStringLiteral("Layerswap 跨链");
    t << JobKind{ls, ls, TaskForm::layerswap, true, ExecEnum::task, QStringLiteral("layerswap"), layerswapArgs,
                 RpcKey::source, marker, QStringLiteral("跨链成功到账")};

    // The StarkNet script reports by marker lines.
    const QString sn = QStringLiteral("StarkNet交互");
    // The marker says "submitted", so a run judged by its text succeeds as soon as that line
    // appears, without waiting for a block.
    t << JobKind{sn, QStringLiteral("部署人字拖钱包"), TaskForm::starkNet, true, ExecEnum::starkNet,
                 QStringLiteral("deployArgentXacc"), starkAccountArgs, RpcKey::none, marker, kSubmitted};
    t << JobKind{sn, QStringLiteral("gol2游戏"), TaskForm::starkNet, true, ExecEnum::starkNet, QStringLiteral("gol2"),
                 gol2Args, RpcKey::none, marker, kSubmitted};
    t << JobKind{sn, QStringLiteral("starkverse创世mint"), TaskForm::starkNet, true, ExecEnum::starkNet,
                 QStringLiteral("starkverse"), starkAccountArgs, RpcKey::none, marker, kSubmitted};
    t << JobKind{sn, QStringLiteral("DEX swap"), TaskForm::starkNet, true, ExecEnum::starkNet, QStringLiteral("swap"),
                 starkSwapArgs, RpcKey::none, marker, kSubmitted};
    // The marker search is case-sensitive: a line containing "balance" counts, one with "Balance"
    // does not.
    t << JobKind{sn, QStringLiteral("查询代币余额"), TaskForm::starkNet, true, ExecEnum::starkNet,
                 QStringLiteral("SKNcheckbal"), starkBalanceArgs, RpcKey::none, marker, QStringLiteral("balance")};
    // Not offered, so options() skips it, while find() and byShownName() still return it for rows
    // that name it.
    t << JobKind{sn, QStringLiteral("部署头盔钱包"), TaskForm::starkNet, false, ExecEnum::starkNet,
                 QStringLiteral("deployBaarvosacc"), starkAccountArgs, RpcKey::none, marker, kSubmitted};
    return t;
}
} // namespace

std::optional<QString> taskStatusName(TaskStatus status)
{
    // There is no default label, so a compiler can warn when a new status lacks a case. An idle
    // row gets no name at all, not an empty text.
    switch (status) {
    case TaskStatus::idle: return std::nullopt;
    case TaskStatus::progress: return QStringLiteral("progress");
    case TaskStatus::success: return QStringLiteral("success");
    case TaskStatus::fail: return QStringLiteral("fail");
    case TaskStatus::stopped: return QStringLiteral("stopped");
    case TaskStatus::unconfirmed: return QStringLiteral("unconfirmed");
    }
    return std::nullopt;
}

namespace jobKinds {

const QList<JobKind>& all()
{
    // Initialised on the first call and never changed afterwards, so the pointers that find() and
    // byShownName() return stay valid until the program's static data is destroyed. The built-in
    // chains are read only at that moment.
    static const QList<JobKind> table = makeTable();
    return table;
}

// An exact pair wins at once; otherwise the first entry of the category is kept as a fallback,
// used only for the chain form. A contract-call row naming an unlisted chain gets the first
// chain's entry, and the worker still receives the row's own chain name because contractCallArgs
// sends r.method. In the other categories an unknown name gives null.
const JobKind* find(const QString& category, const QString& shownName)
{
    const JobKind* anyOfCategory = nullptr;
    for (const JobKind& k : all()) {
        if (k.category != category)
            continue;
        if (k.shownName == shownName)
            return &k;
        if (!anyOfCategory)
            anyOfCategory = &k;
    }
    // The contract call takes any chain name.
    if (anyOfCategory && anyOfCategory->form == TaskForm::chain)
        return anyOfCategory;
    return nullptr;
}

// Exact names only: an unlisted chain name gives null here, although find() accepts it together
// with its category.
const JobKind* byShownName(const QString& shownName)
{
    for (const JobKind& k : all())
        if (k.shownName == shownName)
            return &k;
    return nullptr;
}

// The first entry answers for its whole category, so a new kind must use the same RpcKey as the
// others in its category or this result will not hold for it.
std::optional<RpcKey> rpcKeyOf(const QString& category)
{
    for (const JobKind& k : all())
        if (k.category == category)
            return k.rpcKey;
    return std::nullopt;
}

// Keeps the order of first appearance and does not look at offered, so a category whose kinds are
// all unoffered would be listed with an empty menu.
QStringList categories()
{
    QStringList out;
    for (const JobKind& k : all())
        if (!out.contains(k.category))
            out << k.category;
    return out;
}

QStringList options(const QString& category)
{
    QStringList out;
    for (const JobKind& k : all())
        if (k.category == category && k.offered)
            out << k.shownName;
    return out;
}

ArgPositions argPositions(const JobKind& kind)
{
    // The kind's list for a row whose URL and delay are marks that no other argument can be.
    const QString urlMark = QStringLiteral("<rpc url>"), delayMark = QStringLiteral("<delay>");
    // Only the delay is set, so each builder must cope with a row whose other fields are unset.
    // For a dexSwapArgs kind the marks turn up at rpc 0 and delay 6; for starkAccountArgs rpc
    // stays -1 and delay is 2.
    TaskItem row;
    row.taskDelay = delayMark;
    const QList<ScriptArg> args = kind.arguments(row, kind.rpcKey == RpcKey::none ? QString() : urlMark);
    ArgPositions at;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i].value == urlMark)
            at.rpc = i;
        else if (args[i].value == delayMark)
            at.delay = i;
    }
    return at;
}

// Like rpcKeyOf, this takes the first entry's word, so the kinds of one category have to share a
// form.
TaskForm formOf(const QString& category)
{
    for (const JobKind& k : all())
        if (k.category == category)
            return k.form;
    return TaskForm::chain;
}

} // namespace jobKinds
