#include "provider/wallet_tranfer_provider.h"

#include "config/init_py.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"

#include <QPointer>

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
    n.log = c.log.value_or(QString());
    n.isDone = c.isDone.value_or(isDone);
    return n;
}

struct WalletTransferNotifier::Batch {
    QList<Job> jobs;
    bool sequential = false;
    int counted = 0;
    std::function<void()> done;
};

WalletTransferNotifier::WalletTransferNotifier(ProviderContainer* ref) : StateNotifier(OkxWalletDataState()), m_ref(ref)
{
}

WalletTransferNotifier& walletTransferProvider(ProviderContainer& ref) { return ref.read<WalletTransferNotifier>(); }

std::optional<QString> WalletTransferNotifier::gasArg(const QString& gasText)
{
    const QString t = gasText.trimmed();
    if (t.isEmpty() || t == QStringLiteral("默认Gas"))
        return QStringLiteral("0");
    for (QChar ch : t)
        if (!ch.isDigit() || ch.unicode() > 127)
            return std::nullopt;
    bool ok = false;
    const qulonglong n = t.toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return QString::number(n);
}

QString WalletTransferNotifier::rpcUrl(const QString& chain) const
{
    if (!m_ref)
        return {};
    const RPC* r = rpcSettingProvider(*m_ref).state().find(chain);
    return r ? r->rpcUrl : QString();
}

WalletTransferNotifier::Job WalletTransferNotifier::_job(const QString& url, const QString& token, const Wallet& from,
                                                         const QString& toAddress, const QString& amount,
                                                         const QString& gas, const QString& delay,
                                                         const Wallet& errorWallet)
{
    Job j;
    j.privateKey = from.privateKey;
    j.errorKey = QString::number(errorWallet.serialNum);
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
    _start(std::move(jobs), false, std::move(done));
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
    for (const Wallet& r : receivers)
        jobs << _job(url, token, sender, r.address, amount, *g, delay, r);
    _start(std::move(jobs), true, std::move(done)); // all from one wallet: one after another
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
    for (const Wallet& w : wallets)
        jobs << _job(url, QString(), w, w.toAdd, amount, *g, delay, w);
    _start(std::move(jobs), false, std::move(done));
    return true;
}

void WalletTransferNotifier::clear()
{
    setState(state().copyWith({.isOpen = false, .allLength = 0, .successLength = 0, .errorList = QStringList(),
                               .isDone = true}));
}

void WalletTransferNotifier::_start(QList<Job> jobs, bool sequential, std::function<void()> done)
{
    auto batch = std::make_shared<Batch>();
    batch->jobs = std::move(jobs);
    batch->sequential = sequential;
    batch->done = std::move(done);
    m_current = batch;
    setState(state().copyWith({.isOpen = true, .allLength = int(batch->jobs.size()), .successLength = 0,
                               .errorList = QStringList(), .isDone = batch->jobs.isEmpty()}));
    if (batch->jobs.isEmpty()) {
        if (batch->done)
            batch->done();
        return;
    }
    if (sequential) {
        _run(batch, 0);
    } else {
        for (int i = 0; i < batch->jobs.size(); ++i)
            _run(batch, i);
    }
}

void WalletTransferNotifier::_run(std::shared_ptr<Batch> batch, int index)
{
    const Job& job = batch->jobs[index];
    QList<ScriptArg> args;
    for (int i = 0; i < job.plain.size(); ++i)
        args << (i == job.keyIndex ? secretArg(job.privateKey) : ScriptArg(job.plain[i]));
    auto counted = std::make_shared<bool>(false);
    QPointer<WalletTransferNotifier> self(this);
    InitPy::instance().exec(
        ExecEnum::task, job.method, args,
        [self, counted](const QString& line) {
            if (!self)
                return;
            if (isSuccessLine(line)) {
                if (!*counted) {
                    *counted = true;
                    self->setState(self->state().copyWith({.successLength = self->state().successLength + 1}));
                }
                return;
            }
            self->setState(self->state().copyWith({.log = line}));
        },
        [self, batch, index, counted](const QString&) {
            if (!self)
                return;
            if (!*counted) {
                *counted = true;
                QStringList errors = self->state().errorList;
                errors << batch->jobs[index].errorKey;
                self->setState(self->state().copyWith({.errorList = errors}));
            }
            ++batch->counted;
            if (batch->counted == batch->jobs.size()) {
                if (self->m_current == batch)
                    self->setState(self->state().copyWith({.isDone = true}));
                if (batch->done)
                    batch->done();
            } else if (batch->sequential && index + 1 < batch->jobs.size()) {
                self->_run(batch, index + 1);
            }
        },
        {}, {}, /*forwardFirstLine=*/true);
}
