/*
 * Keeps one balance record per wallet address and marks it stale when a job that touched the
 * wallet ends. A read starts with begin, which hands out a ticket, and finishes in succeed or fail
 * when the RPC callback arrives. The ticket is the count of job ends at the start, so a result
 * that a job overtook is still shown but flagged as stale. WalletInfoFamily creates the records on
 * first use, forwards their changes and routes job ends to them.
 */
#include "provider/wallet_info_provider.h"

#include "provider/job_run.h"
#include "provider/provider_container.h"
#include "utils/notices.h"
#include "utils/utils.h"
#include "web3/json_rpc.h"
#include "web3/qor_function.h"

#include <QPointer>

WalletInfoNotifier::WalletInfoNotifier(const QString& address, QObject* parent)
    : StateNotifier(WalletBalanceState{false, address, std::nullopt, QStringLiteral("--"), QStringLiteral("ETH")}, parent)
{
}

// Shows loading and clears the old error, but leaves the last balance visible. The returned ticket
// must go to succeed unchanged.
quint64 WalletInfoNotifier::begin()
{
    WalletBalanceState s = state();
    s.isLoading = true;
    s.error.reset();
    setState(std::move(s));
    return m_jobEnds;
}

void WalletInfoNotifier::succeed(const QString& chainName, const QString& balance, const QString& exact,
                                 const std::optional<QString>& token, std::optional<quint64> readTicket)
{
    WalletBalanceState s = state();
    s.isLoading = false;
    s.error.reset();
    s.rpc = chainName;
    s.balance = balance;
    s.exact = exact;
    s.token = token;
    s.read = true;
    // For example, a read begun at count 3 that returns after a job end has raised it to 4 is
    // stale; without a ticket the result counts as fresh.
    s.stale = readTicket && *readTicket != m_jobEnds; // read before a job's end: maybe from before the job
    setState(std::move(s));
}

// Only the loading flag and the error change: the last balance, its token and its stale flag stay
// as they were.
void WalletInfoNotifier::fail(const QString& error)
{
    Notices::console(error);
    WalletBalanceState s = state();
    s.isLoading = false;
    s.error = error;
    setState(std::move(s));
}

void WalletInfoNotifier::markStale()
{
    // Counted before the early return, so that a read in flight notices the job's end even if the
    // record is already stale or has never been read.
    ++m_jobEnds;
    if (state().stale || !state().read)
        return;
    WalletBalanceState s = state();
    s.stale = true;
    setState(std::move(s));
}

void WalletInfoNotifier::getBalance(const QString& chainName, const QString& rpcUrl, const QString& walletAddress,
                                    Done done)
{
    const quint64 ticket = begin();
    // The reply may come after the notifier is destroyed. The guard then skips the state update,
    // while done still runs, with nullopt if the read failed.
    QPointer<WalletInfoNotifier> self(this);
    QORfunction::getGasBalanceWei(rpcUrl, walletAddress, [self, chainName, done, ticket](Result<QString> wei) {
        const std::optional<QString> text =
            wei ? std::optional<QString>(gasBalanceText(wei.value())) : std::nullopt;
        if (self)
            text ? self->succeed(chainName, *text, exactUnits(wei.value(), 18), std::nullopt, ticket)
                 : self->fail(wei.error());
        if (done)
            done(text);
    });
}

void WalletInfoNotifier::getTokenBalance(const QString& walletAddress, const QString& token, const QString& rpcUrl,
                                         const QString& chainName, Done done)
{
    const quint64 ticket = begin();
    QPointer<WalletInfoNotifier> self(this);
    QORfunction::checkTokenBalanceV2(rpcUrl, token, walletAddress,
                                     [self, chainName, done, token, ticket](Result<QORfunction::TokenBalance> r) {
                                         const std::optional<QString> text =
                                             r ? std::optional<QString>(shortestDoubleText(r.value().value)) : std::nullopt;
                                         if (self) {
                                             // The displayed text comes from a double; the exact
                                             // amount is derived separately from the raw integer
                                             // and the token's decimals. The token is stored
                                             // trimmed and in lower case, so compare it in that
                                             // form.
                                             if (text)
                                                 self->succeed(chainName, *text, exactUnits(r.value().raw, r.value().decimals),
                                                               token.trimmed().toLower(), ticket);
                                             else
                                                 self->fail(r.error());
                                         }
                                         if (done)
                                             done(text);
                                     });
}

WalletInfoFamily::WalletInfoFamily(QObject* parent) : QObject(parent)
{
    // Every observed job end reaches the records here, with the addresses the job says it touched.
    JobRun::observeEnds(this, [this](const JobRun& job) { markStale(job.touchedWallets()); });
}

WalletInfoNotifier& WalletInfoFamily::of(const QString& address)
{
    auto it = m_records.constFind(address);
    if (it != m_records.constEnd())
        return **it;
    // The family is the QObject parent and so owns the record; the returned reference stays valid
    // as long as the family does not delete it.
    auto* n = new WalletInfoNotifier(address, this);
    m_records.insert(address, n);
    connect(n, &NotifierBase::changed, this, [this, address] { emit recordChanged(address); });
    return *n;
}

void WalletInfoFamily::markStale(const QStringList& addresses)
{
    for (const QString& a : addresses) {
        // The exact key is tried first because it is a hash lookup; only a miss, such as an
        // address in other letter case, scans all the records.
        if (WalletInfoNotifier* n = find(a)) {
            n->markStale();
            continue;
        }
        for (WalletInfoNotifier* n : std::as_const(m_records)) // records are keyed by the address as imported
            if (n->state().address.compare(a, Qt::CaseInsensitive) == 0)
                n->markStale();
    }
}

// Rounds to three decimals for display: "1234567890000000000" wei becomes "1.235", and an amount
// below 0.0005 shows as "0.000".
QString gasBalanceText(const QString& weiDecimal)
{
    return QString::number(web3::shiftedToDouble(weiDecimal, 18), 'f', 3);
}

WalletInfoFamily& walletInfoFamily(ProviderContainer& ref) { return ref.read<WalletInfoFamily>(); }

WalletInfoNotifier& walletInfoProvider(ProviderContainer& ref, const QString& address)
{
    return walletInfoFamily(ref).of(address);
}
