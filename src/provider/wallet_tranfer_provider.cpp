/*
 * Turns a bulk transfer request into one script job per wallet and hands the jobs to the batch
 * runner. Each transfer method first looks up the chain's RPC address and checks the gas text, and
 * returns false before anything starts when either is missing or bad. _job then lays out the
 * arguments, _start stamps the chain on every job, and item converts it to the runner's form. As
 * the runner counts a job, the balances of its sender and receiver are marked out of date.
 */
#include "provider/wallet_tranfer_provider.h"
#include "provider/wallet_info_provider.h"

#include "config/init_py.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"


namespace {
bool isSuccessLine(const QString& line)
{
    return line.contains(QStringLiteral("完成转账")) || line.contains(QStringLiteral("完成tx"))
           || line.contains(QStringLiteral("请自行查询"));
}
}

OkxWalletDataState OkxWalletDataState::copyWith(const Changes& c) const
{
    OkxWalletDataState n;
    n.isOpen = c.isOpen.value_or(isOpen);
    n.allLength = c.allLength.value_or(allLength);
    n.successLength = c.successLength.value_or(successLength);
    n.errorList = c.errorList.value_or(errorList);
    // Unlike the other fields, an unset log does not keep its old text but becomes empty, so a log
    // line lasts for one state unless it is passed again.
    n.log = c.log.value_or(QString());
    n.isDone = c.isDone.value_or(isDone);
    n.errorDetails = c.errorDetails.value_or(errorDetails);
    n.updated = updated;
    return n;
}

WalletTransferNotifier::WalletTransferNotifier(ProviderContainer* ref) : m_ref(ref)
{
}

WalletTransferNotifier& walletTransferProvider(ProviderContainer& ref) { return ref.read<WalletTransferNotifier>(); }

// Blank text and the default label give "0"; digits give the number without leading zeros, so
// "007" becomes "7". Text such as "1.5" or "-3" gives none, which makes the callers refuse the
// transfer.
std::optional<QString> WalletTransferNotifier::gasArg(const QString& gasText)
{
    const QString t = gasText.trimmed();
    if (t.isEmpty() || t == QStringLiteral("默认Gas"))
        return QStringLiteral("0");
    // isDigit also accepts digits of other writing systems, hence the second test for ASCII.
    for (QChar ch : t)
        if (!ch.isDigit() || ch.unicode() > 127)
            return std::nullopt;
    bool ok = false;
    const qulonglong n = t.toULongLong(&ok);
    // Digits alone can still be too large for 64 bits.
    if (!ok)
        return std::nullopt;
    return QString::number(n);
}

// The empty text stands for no container, an unknown chain and a chain without an address alike.
QString WalletTransferNotifier::rpcUrl(const QString& chain) const
{
    if (!m_ref)
        return {};
    const RPC* r = rpcSettingProvider(*m_ref).state().find(chain);
    return r ? r->rpcUrl : QString();
}

// The sender pays and signs; errorWallet is the one the batch names when the job fails, and may be
// the receiver.
WalletTransferNotifier::Job WalletTransferNotifier::_job(const QString& url, const QString& token, const Wallet& from,
                                                         const QString& toAddress, const QString& amount,
                                                         const QString& gas, const QString& delay,
                                                         const Wallet& errorWallet)
{
    Job j;
    j.privateKey = from.privateKey;
    j.errorKey = QString::number(errorWallet.serialNum);
    j.sender = from;
    j.named = errorWallet;
    j.toAddress = toAddress;
    j.token = token;
    j.amount = amount;
    j.gas = gas;
    j.delay = delay;
    // The private key's place in plain stays an empty text and keyIndex points at it, so the key
    // is kept apart until item fills it in. The token argument shifts that place from 3 to 4; a
    // change to either list must keep its index in step.
    if (isContractToken(token)) {
        j.method = QStringLiteral("sendToken");
        j.plain = {url, token, from.address, toAddress, QString(), amount, gas, delay};
        j.keyIndex = 4;
    } else {
        j.method = QStringLiteral("sendGastoken");
        j.plain = {url, from.address, toAddress, QString(), amount, gas, delay};
        j.keyIndex = 3;
    }
    return j;
}

bool WalletTransferNotifier::transferMoreOne(const QString& amount, const QString& chain, const QString& delay,
                                             const QList<Wallet>& senders, const QString& gas, const QString& token,
                                             const Wallet& receiver, std::function<void()> done)
{
    const QString url = rpcUrl(chain);
    const auto g = gasArg(gas);
    if (url.isEmpty() || !g)
        return false;
    QList<Job> jobs;
    for (const Wallet& s : senders)
        jobs << _job(url, token, s, receiver.address, amount, *g, delay, s);
    _start(std::move(jobs), false, std::move(done), chain);
    return true;
}

bool WalletTransferNotifier::transferOneMore(const QString& amount, const QString& chain, const QString& delay,
                                             const Wallet& sender, const QString& gas,
                                             const QList<Wallet>& receivers, const QString& token,
                                             std::function<void()> done)
{
    const QString url = rpcUrl(chain);
    const auto g = gasArg(gas);
    if (url.isEmpty() || !g)
        return false;
    QList<Job> jobs;
    // The receiver is the error wallet here: the sender is the same for every job, so its serial
    // number could not tell them apart.
    for (const Wallet& r : receivers)
        jobs << _job(url, token, sender, r.address, amount, *g, delay, r);
    _start(std::move(jobs), true, std::move(done), chain); // all from one wallet: one after another
    return true;
}

bool WalletTransferNotifier::transferMoreMore(const QString& amount, const QString& delay, const QList<Wallet>& wallets,
                                              const QString& gas, std::function<void()> done)
{
    const QString url = rpcUrl(QStringLiteral("ETH"));
    const auto g = gasArg(gas);
    if (url.isEmpty() || !g)
        return false;
    QList<Job> jobs;
    // Each wallet pays to the address in its own toAdd field, with no token given.
    for (const Wallet& w : wallets)
        jobs << _job(url, QString(), w, w.toAdd, amount, *g, delay, w);
    _start(std::move(jobs), false, std::move(done), QStringLiteral("ETH"));
    return true;
}

BatchRunner::Item WalletTransferNotifier::item(const Job& job)
{
    BatchRunner::Item it;
    JobSpec& spec = it.spec;
    for (int i = 0; i < job.plain.size(); ++i)
        spec.args << (i == job.keyIndex ? secretArg(job.privateKey) : ScriptArg(job.plain[i]));
    spec.method = job.method;
    spec.rule = OutcomeRule::transaction;
    spec.lockKey = job.sender.address;
    // A sender whose secret has an error still gets an item, marked with a refusal, so it is not
    // silently missing from the batch.
    if (!job.sender.secretError.isEmpty())
        spec.refusal = JobRun::secretRefusal(job.sender.secretError);
    spec.info.source = QStringLiteral("transfer");
    spec.info.kind = QStringLiteral("批量转账");
    spec.info.method = job.method;
    spec.info.chain = job.chain;
    spec.info.walletName = job.sender.accountName;
    spec.info.walletAddress = job.sender.address;
    spec.info.arguments = {QStringLiteral("to=") + job.toAddress, QStringLiteral("amount=") + job.amount,
                           QStringLiteral("gas=") + job.gas, QStringLiteral("delay=") + job.delay};
    if (isContractToken(job.token))
        spec.info.arguments.prepend(QStringLiteral("token=") + job.token);
    it.errorKey = job.errorKey;
    it.walletName = job.named.accountName.isEmpty() ? job.errorKey : job.named.accountName;
    return it;
}

void WalletTransferNotifier::_start(QList<Job> jobs, bool sequential, std::function<void()> done, const QString& chain)
{
    QList<BatchRunner::Item> items;
    for (Job& j : jobs) {
        j.chain = chain;
        items << item(j);
    }
    Hooks hooks;
    hooks.isResultLine = isSuccessLine;
    // A refused job leaves early because it moved nothing, and its wallets' balances remain valid.
    hooks.counted = [this](const BatchRunner::Item& it, const JobVerdict&) {
        // Whatever the outcome, funds of both wallets may have moved: their shown balances are out of date.
        if (!it.spec.refusal.isEmpty())
            return;
        // The receiver is read back from the "to=" argument that item wrote, with mid(3) cutting
        // off the label; renaming the label there would lose the receiver here.
        QStringList moved{it.spec.info.walletAddress};
        for (const QString& a : it.spec.info.arguments)
            if (a.startsWith(QLatin1String("to=")))
                moved << a.mid(3);
        // m_ref is set by now: without it rpcUrl returns an empty text and the transfer methods
        // stop before _start.
        walletInfoFamily(*m_ref).markStale(moved);
    };
    startBatch(std::move(items), sequential, std::move(hooks), std::move(done));
}
