/*
 * Turns a form's draft into one toast text, or an empty string when nothing is refused. refusal()
 * picks the checker for the form, and each checker works in two stages: first() goes through
 * wallets, choices and missing inputs, then inputcheck tests the texts themselves. The checkers
 * compare against the same choice lists this namespace offers to callers, so a value taken out of
 * a list is also refused on Save. The StarkNet checker finally looks for its script and, when it
 * is there, records the path in ScriptRuntime's execMap, the one state changed here.
 */
#include "provider/task_form_rules.h"

#include "config/script_runtime.h"
#include "utils/input_check.h"

#include <QDir>
#include <QFileInfo>

namespace taskforms {

// An option other than the WETH one gets the USDC pairs. Reordering a list changes the "x" of new
// rows: "WETH换ETH" is 2 here.
QStringList zksyncPairs(const QString& option)
{
    if (option == QStringLiteral("ETH与WETH互换"))
        return {QStringLiteral("ETH换WETH"), QStringLiteral("WETH换ETH")};
    return {QStringLiteral("ETH换USDC"), QStringLiteral("USDC换ETH")};
}

QStringList layerZeroTokens() { return {QStringLiteral("ETH"), QStringLiteral("USDC")}; }

// An absent token compares unequal to "ETH", so the longer list is also the answer while no token
// is chosen.
QStringList layerZeroChains(const std::optional<QString>& token)
{
    if (token == QStringLiteral("ETH"))
        return {QStringLiteral("ETH"), QStringLiteral("ARB"), QStringLiteral("OP")};
    return {QStringLiteral("ETH"), QStringLiteral("ARB"), QStringLiteral("OP"), QStringLiteral("Avalanche"),
            QStringLiteral("Polygon"), QStringLiteral("Fantom")};
}

QStringList layerswapSources() { return {"ETH", "ARB", "OP", "Polygon", "Polygon-zk", "BSC", "Zksync-era"}; }

QStringList layerswapDestinations()
{
    return {"ETH", "ARB", "OP", "Polygon", "Polygon-zk", "StarkNet", "BSC", "Zksync-era"};
}

QStringList refuelChoices() { return {"true", "false"}; }

// An empty list makes notOffered() true for every value, so callers must test the option before
// checking a task type against it.
QStringList starkNetTaskTypes(const QString& option)
{
    if (option == kStarkGol2)
        return {"激活", "填充"};
    if (option == kStarkDex)
        return {"授权", "Swap"};
    return {};
}

QStringList starkNetProjects() { return {"Jediswap", "10kswap"}; }
QStringList starkNetTokens() { return {"ETH", "USDC", "USDT"}; }
QStringList starkNetCoins() { return {"ETH", "USDC", "USDT", "DAI"}; }

QString starkNetScriptPath()
{
    ScriptRuntime& py = ScriptRuntime::instance();
    // A path already in execMap wins over the platform's default place below.
    const QString mapped = py.execMap.value(int(ExecEnum::starkNet));
    if (!mapped.isEmpty())
        return mapped;
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(py.dataDir() + QStringLiteral("/dist/starkNet.py"));
#else
    return py.dataDir() + QStringLiteral("/starkNet.py");
#endif
}

bool starkNetScriptFound()
{
    const QString path = starkNetScriptPath();
    if (!QFileInfo::exists(path))
        return false;
    // Later calls of starkNetScriptPath() now return this entry, yet the file's existence is
    // tested again on each call, so a script removed meanwhile is noticed.
    ScriptRuntime::instance().execMap.insert(int(ExecEnum::starkNet), path);
    return true;
}

QString starkNetMissingText()
{
    return QStringLiteral("未找到StarkNet脚本，请将starkNet.py放在：") + starkNetScriptPath();
}

namespace {

QString text(const std::optional<QString>& v) { return v.value_or(QString()); }
bool missing(const std::optional<QString>& v) { return !v || v->isEmpty(); }
// A choice that is not made, or is not one the form offers.
bool notOffered(const std::optional<QString>& v, const QStringList& offered) { return !v || !offered.contains(*v); }

// The first non-empty text of a list of checks, in order.
QString first(std::initializer_list<std::pair<bool, QString>> refusals)
{
    // The braced list is built in full before this loop, so every condition is evaluated even when
    // an earlier one already refuses. A condition must therefore be valid on its own and can't
    // rely on the entries before it.
    for (const auto& [failed, toast] : refusals)
        if (failed)
            return toast;
    return {};
}

const QString kNoWallets = QStringLiteral("请选择钱包地址");
const QString kNoChoice = QStringLiteral("请选择内容");
const QString kNoAmount = QStringLiteral("请输入Amount");
const QString kNoDelay = QStringLiteral("请输入TaskDelay");

// The amount, delay and gas checks the zkSync and bridge forms share.
QString amountDelayGas(const TaskItem& k)
{
    if (QString e = inputcheck::amount(QStringLiteral("Amount"), text(k.amount)); !e.isEmpty())
        return e;
    if (QString e = inputcheck::delay(QStringLiteral("TaskDelay"), text(k.taskDelay)); !e.isEmpty())
        return e;
    return inputcheck::gas(QStringLiteral("TaskGas"), text(k.gas));
}

QString chainForm(const Draft& d)
{
    const TaskItem& k = d.keys;
    // Presence of all inputs comes before the form of any: a malformed contract together with an
    // empty delay gives the TaskDelay toast. Gas has no entry here, so an empty gas text gets as
    // far as inputcheck::gas.
    if (QString r = first({{d.wallets == 0, kNoWallets},
                           {missing(k.contract), QStringLiteral("请输入TaskContract")},
                           {missing(k.dataInput), QStringLiteral("请输入Data input")},
                           {missing(k.funcName), QStringLiteral("请输入FunctionName")},
                           {missing(k.amount), kNoAmount},
                           {missing(k.taskDelay), kNoDelay}});
        !r.isEmpty())
        return r;
    // Then the inputs' forms, in screen order.
    if (QString e = inputcheck::address(QStringLiteral("TaskContract"), text(k.contract)); !e.isEmpty())
        return e;
    if (QString e = inputcheck::gas(QStringLiteral("TaskGas"), text(k.gas)); !e.isEmpty())
        return e;
    if (QString e = inputcheck::dataInput(QStringLiteral("Data input"), text(k.dataInput)); !e.isEmpty())
        return e;
    // The toast calls this value ETHvalue although its key is amount. Only this form passes flags;
    // the others use the default rules of inputcheck::amount.
    if (QString e = inputcheck::amount(QStringLiteral("ETHvalue"), text(k.amount),
                                       inputcheck::fixedAmount | inputcheck::zeroAllowed);
        !e.isEmpty())
        return e;
    return inputcheck::delay(QStringLiteral("TaskDelay"), text(k.taskDelay));
}

QString zksyncForm(const Draft& d)
{
    const TaskItem& k = d.keys;
    // The pair is checked against the draft's own option, so "ETH换USDC" left over from another
    // option is refused under "ETH与WETH互换".
    if (QString r = first({{d.wallets == 0, kNoWallets},
                           {notOffered(k.tokenName, zksyncPairs(d.option)), QStringLiteral("请选择币对")},
                           {missing(k.amount), kNoAmount},
                           {missing(k.taskDelay), kNoDelay}});
        !r.isEmpty())
        return r;
    return amountDelayGas(k);
}

QString layerZeroForm(const Draft& d)
{
    const TaskItem& k = d.keys;
    // The chains depend on the token: with ETH chosen, a destination of "Fantom" is refused, while
    // with USDC it passes.
    const QStringList chains = layerZeroChains(k.tokenName);
    if (QString r = first({{d.wallets == 0, kNoWallets},
                           {notOffered(k.tokenName, layerZeroTokens()) || notOffered(k.source, chains)
                                || notOffered(k.des, chains),
                            kNoChoice},
                           {missing(k.amount), kNoAmount},
                           {missing(k.taskDelay), kNoDelay}});
        !r.isEmpty())
        return r;
    return amountDelayGas(k);
}

QString layerswapForm(const Draft& d)
{
    const TaskItem& k = d.keys;
    // Both zero tests stand before the comparison, so 3 wallets and 0 destinations ask for
    // wallets, and only 3 against 2 reports unequal numbers.
    if (QString r = first({{d.wallets == 0, kNoWallets},
                           {d.toWallets == 0, kNoWallets},
                           {d.wallets != d.toWallets, QStringLiteral("请确保钱包数量一致")},
                           {notOffered(k.source, layerswapSources()) || notOffered(k.des, layerswapDestinations())
                                || notOffered(k.refuel, refuelChoices()),
                            kNoChoice},
                           {missing(k.amount), kNoAmount},
                           {missing(k.taskDelay), kNoDelay}});
        !r.isEmpty())
        return r;
    return amountDelayGas(k);
}

QString starkNetForm(const Draft& d)
{
    const TaskItem& k = d.keys;
    const bool gol2 = d.option == kStarkGol2, dex = d.option == kStarkDex, balance = d.option == kStarkBalance;
    const QStringList types = starkNetTaskTypes(d.option);
    // The flags in front switch entries on per option; an option other than these three is checked
    // for wallets and delay only. Without the flags, the empty types list would refuse those
    // options.
    if (QString r = first({{d.wallets == 0, kNoWallets},
                           {gol2 && notOffered(k.taskType, types), kNoChoice},
                           {dex && (notOffered(k.taskType, types) || notOffered(k.projectName, starkNetProjects())
                                    || notOffered(k.tokenA, starkNetTokens()) || notOffered(k.tokenB, starkNetTokens())),
                            kNoChoice},
                           {dex && missing(k.amount), kNoAmount},
                           {balance && notOffered(k.coinName, starkNetCoins()), QStringLiteral("请选择代币名称")},
                           {missing(k.taskDelay), kNoDelay}});
        !r.isEmpty())
        return r;
    // Only the swap had to have an amount above, so for the other options it may be empty and
    // isn't tested.
    if (dex)
        if (QString e = inputcheck::amount(QStringLiteral("Amount"), text(k.amount)); !e.isEmpty())
            return e;
    if (QString e = inputcheck::delay(QStringLiteral("TaskDelay"), text(k.taskDelay)); !e.isEmpty())
        return e;
    // Rows of a missing StarkNet script could only fail: say where it is looked for instead.
    return starkNetScriptFound() ? QString() : starkNetMissingText();
}

} // namespace

QString refusal(const Draft& d)
{
    // Without a default label, compilers that warn about unhandled enumerators can point to a new
    // TaskForm; until it gets a case, its drafts come out with no refusal.
    switch (d.form) {
    case TaskForm::chain: return chainForm(d);
    case TaskForm::zksync: return zksyncForm(d);
    case TaskForm::layerZero: return layerZeroForm(d);
    case TaskForm::layerswap: return layerswapForm(d);
    case TaskForm::starkNet: return starkNetForm(d);
    }
    return {};
}

} // namespace taskforms
