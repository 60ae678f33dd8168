/*
 * Prepares bulk transfers, to be run or only rehearsed, and warns when a sender's last known
 * balance is too small for them. The three _jobs builders give none when the chain has no RPC
 * address or the gas text is bad; the real transfers and the dry runs share them, and item builds
 * the spec for both, so a rehearsal follows the same arguments, refusals and proxy rules. Amounts
 * are handled as strings of decimal digits instead of floating point, so no digit is lost in a
 * comparison.
 */
#include "provider/wallet_transfer_provider.h"
#include "provider/wallet_route.h"
#include "provider/wallet_info_provider.h"

#include "config/script_runtime.h"
#include "provider/dry_run.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "utils/utils.h"

#include <QRegularExpression>
#include <algorithm>

namespace {
// A non-negative decimal text as its digits and the count of them after the point ("1.25": "125", 2).
struct Decimal {
    // The value is these digits divided by ten to the power of scale. Leading zeros are allowed:
    // "0.50" is held as "050" with scale 2.
    QString digits;
    int scale = 0;
};

// Accepts "5", "5." and ".5", but no sign, exponent or grouping. The pattern also matches an empty
// text and a lone point, which is why the captured digits are counted as well.
std::optional<Decimal> parseDecimal(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d*)(?:\\.(\\d*))?$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch() || m.captured(1).size() + m.captured(2).size() == 0)
        return std::nullopt;
    return Decimal{m.captured(1) + m.captured(2), int(m.captured(2).size())};
}

// The digits at the given scale (not below the decimal's own), without leading zeros.
QString scaled(const Decimal& d, int scale)
{
    QString s = d.digits + QString(scale - d.scale, QLatin1Char('0'));
    // Stops at one digit so that zero stays "0". lessThan relies on the zeros being gone, since it
    // compares lengths.
    while (s.size() > 1 && s.front() == QLatin1Char('0'))
        s.remove(0, 1);
    return s;
}

// At a common scale and without leading zeros the longer string is the larger number, and strings
// of equal length compare correctly as text. For 9.5 and 10 the scale is 1, giving "95" and "100",
// so 9.5 is less.
bool lessThan(const Decimal& a, const Decimal& b)
{
    const int scale = std::max(a.scale, b.scale);
    const QString x = scaled(a, scale), y = scaled(b, scale);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

// Multiplies by hand from the last digit; the scale does not change. 1.25 times 3 writes 5 and
// carries 1, then writes 7, then 3: "375" at scale 2, or 3.75. n must not be negative.
Decimal times(const Decimal& d, int n)
{
    QString out;
    qint64 carry = 0;
    for (qsizetype i = d.digits.size() - 1; i >= 0; --i) {
        const qint64 v = qint64(d.digits[i].digitValue()) * n + carry;
        out.prepend(QChar(u'0' + int(v % 10)));
        carry = v / 10;
    }
    // The carry left at the end may have several digits: 9 times 12 is 108, which writes 8 and
    // leaves 10, added here as 0 and then 1.
    for (; carry > 0; carry /= 10)
        out.prepend(QChar(u'0' + int(carry % 10)));
    return Decimal{out, d.scale};
}

QString text(const Decimal& d) { return exactUnits(d.digits, d.scale); }
}

WalletTransferNotifier::WalletTransferNotifier(ProviderContainer* ref) : m_ref(ref)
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

// Gives a warning text when the known balance is below amount times count. An empty result means
// either that it is enough or that it cannot be judged, so it is no proof of sufficient funds. Gas
// fees are not part of the sum.
QString WalletTransferNotifier::shortBalance(const Wallet& from, const QString& chain, const QString& token,
                                            const QString& unit, const QString& amount, int count) const
{
    const std::optional<Decimal> each = parseDecimal(amount);
    // find is used instead of of, so that asking does not create a record.
    const WalletInfoNotifier* record = m_ref ? walletInfoFamily(*m_ref).find(from.address) : nullptr;
    if (!each || count < 1 || !record)
        return {};
    const WalletBalanceState& s = record->state();
    // The record must be for the same asset: the same contract, or no contract at all for the gas
    // token. The requested token alone is trimmed and lower-cased here, so the recorded one has to
    // be in that form to match.
    const bool sameToken = isContractToken(token) ? s.token == token.trimmed().toLower() : !s.token.has_value();
    const std::optional<Decimal> balance = parseDecimal(s.exact);
    // A failed query keeps the earlier balance in the record, so the error has to be tested
    // besides read and stale. Any doubt about the figure means no warning.
    if (!s.read || s.stale || s.isLoading || s.error || s.rpc != chain || !sameToken || !balance)
        return {};
    const Decimal total = times(*each, count);
    // A balance equal to the total is not short.
    if (!lessThan(*balance, total))
        return {};
    // The arg overload with several texts replaces all places in one pass, so a "%2" inside an
    // account name is left as it is.
    QString toast = QStringLiteral("余额不足：%1 的余额 %2 %3 少于 %4 %3")
                        .arg(from.accountName, text(*balance), unit, text(total));
    if (count > 1)
        toast += QStringLiteral("（%1 笔，每笔 %2 %3）").arg(count).arg(text(*each), unit);
    return toast;
}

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
    // plain keeps an empty text where the private key belongs, and keyIndex tells item which place
    // to fill: 4 with a token contract, 3 without. The URL must stay first and the delay last, as
    // item derives their positions from that.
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

std::optional<QList<WalletTransferNotifier::Job>> WalletTransferNotifier::_jobsMoreOne(
    const QString& amount, const QString& chain, const QString& delay, const QList<Wallet>& senders,
    const QString& gas, const QString& token, const Wallet& receiver) const
{
    const QString url = rpcUrl(chain);
    const auto g = gasArg(gas);
    if (url.isEmpty() || !g)
        return std::nullopt;
    QList<Job> jobs;
    for (const Wallet& s : senders)
        jobs << _job(url, token, s, receiver.address, amount, *g, delay, s);
    // No senders gives an empty list, not none; the transfer methods pass it on, while dryRun
    // turns it down.
    return jobs;
}

std::optional<QList<WalletTransferNotifier::Job>> WalletTransferNotifier::_jobsOneMore(
    const QString& amount, const QString& chain, const QString& delay, const Wallet& sender, const QString& gas,
    const QList<Wallet>& receivers, const QString& token) const
{
    const QString url = rpcUrl(chain);
    const auto g = gasArg(gas);
    if (url.isEmpty() || !g)
        return std::nullopt;
    QList<Job> jobs;
    // Errors are filed under the receiver, because the one sender would give every job the same
    // key.
    for (const Wallet& r : receivers)
        jobs << _job(url, token, sender, r.address, amount, *g, delay, r);
    return jobs;
}

std::optional<QList<WalletTransferNotifier::Job>> WalletTransferNotifier::_jobsMoreMore(
    const QString& amount, const QString& delay, const QList<Wallet>& wallets, const QString& gas) const
{
    const QString url = rpcUrl(QStringLiteral("ETH"));
    const auto g = gasArg(gas);
    if (url.isEmpty() || !g)
        return std::nullopt;
    QList<Job> jobs;
    // Each wallet is both sender and error wallet, and pays to the address in its own toAdd field.
    for (const Wallet& w : wallets)
        jobs << _job(url, QString(), w, w.toAdd, amount, *g, delay, w);
    return jobs;
}

bool WalletTransferNotifier::transferMoreOne(const QString& amount, const QString& chain, const QString& delay,
                                             const QList<Wallet>& senders, const QString& gas, const QString& token,
                                             const Wallet& receiver, std::function<void()> done)
{
    auto jobs = _jobsMoreOne(amount, chain, delay, senders, gas, token, receiver);
    if (!jobs)
        return false;
    _start(std::move(*jobs), std::move(done), chain);
    return true;
}

bool WalletTransferNotifier::transferOneMore(const QString& amount, const QString& chain, const QString& delay,
                                             const Wallet& sender, const QString& gas,
                                             const QList<Wallet>& receivers, const QString& token,
                                             std::function<void()> done)
{
    auto jobs = _jobsOneMore(amount, chain, delay, sender, gas, receivers, token);
    if (!jobs)
        return false;
    _start(std::move(*jobs), std::move(done), chain); // all from one wallet: one after another
    return true;
}

bool WalletTransferNotifier::transferMoreMore(const QString& amount, const QString& delay, const QList<Wallet>& wallets,
                                              const QString& gas, std::function<void()> done)
{
    auto jobs = _jobsMoreMore(amount, delay, wallets, gas);
    if (!jobs)
        return false;
    _start(std::move(*jobs), std::move(done), QStringLiteral("ETH"));
    return true;
}

QList<JobSpec> WalletTransferNotifier::specs(QList<Job> jobs, const QString& chain)
{
    QList<JobSpec> out;
    for (Job& j : jobs) {
        // The builders leave the chain unset, and item copies it into the spec, so it has to be
        // stamped first.
        j.chain = chain;
        out << item(j).spec;
    }
    return out;
}

bool WalletTransferNotifier::dryRun(std::optional<QList<Job>> jobs, const QString& chain)
{
    // Takes the builder's result as it comes, so a bad chain or gas text ends here as false, just
    // like an empty list.
    if (!jobs || jobs->isEmpty() || !m_ref)
        return false;
    return dryRunProvider(*m_ref).start(specs(std::move(*jobs), chain), QStringLiteral("转账演练"));
}

bool WalletTransferNotifier::dryRunMoreOne(const QString& amount, const QString& chain, const QString& delay,
                                           const QList<Wallet>& senders, const QString& gas, const QString& token,
                                           const Wallet& receiver)
{
    return dryRun(_jobsMoreOne(amount, chain, delay, senders, gas, token, receiver), chain);
}

bool WalletTransferNotifier::dryRunOneMore(const QString& amount, const QString& chain, const QString& delay,
                                           const Wallet& sender, const QString& gas, const QList<Wallet>& receivers,
                                           const QString& token)
{
    return dryRun(_jobsOneMore(amount, chain, delay, sender, gas, receivers, token), chain);
}

bool WalletTransferNotifier::dryRunMoreMore(const QString& amount, const QString& delay, const QList<Wallet>& wallets,
                                            const QString& gas)
{
    return dryRun(_jobsMoreMore(amount, delay, wallets, gas), QStringLiteral("ETH"));
}

BatchRunner::Item WalletTransferNotifier::item(const Job& job)
{
    BatchRunner::Item it;
    JobSpec& spec = it.spec;
    for (int i = 0; i < job.plain.size(); ++i)
        spec.args << (i == job.keyIndex ? secretArg(job.privateKey) : ScriptArg(job.plain[i]));
    spec.method = job.method;
    spec.rpcArg = 0;                              // both methods: URL first, delay last
    // With a token there are eight arguments and the delay is at 7; without one there are seven
    // and it is at 6.
    spec.delayArg = int(job.plain.size()) - 1;
    spec.rule = OutcomeRule::transaction;
    // The jobs of transferOneMore all carry the same key here; _start itself gives the batch no
    // order.
    spec.lockKey = job.sender.address;
    // The sender is named by the lock key and the wallet address; this adds the receiver, whose
    // balance the transfer changes too.
    spec.movesFundsOf = {job.toAddress};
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
    // Has to follow the two steps above: applyTo appends the proxy to the shown arguments, which
    // the assignment would otherwise overwrite, and it leaves an existing refusal alone, so a
    // secret error is the reason that stays.
    walletRoute::applyTo(spec, job.sender); // the sender's requests: it is the wallet that signs
    it.errorKey = job.errorKey;
    // Falls back to the serial number when the wallet has no account name.
    it.walletName = job.named.accountName.isEmpty() ? job.errorKey : job.named.accountName;
    return it;
}

void WalletTransferNotifier::_start(QList<Job> jobs, std::function<void()> done, const QString& chain)
{
    QList<BatchRunner::Item> items;
    for (Job& j : jobs) {
        j.chain = chain;
        items << item(j);
    }
    // The default hooks are passed, so this class adds no handling of its own for lines or
    // outcomes.
    startBatch(std::move(items), Hooks(), std::move(done));
}
