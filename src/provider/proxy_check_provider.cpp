/*
 * Probes wallets' proxies, at most kAtOnce at a time, and publishes a result per account. check()
 * queues one probe per distinct proxy, _next() starts probes while slots are free and runs again
 * as each one ends, and _settle() writes the outcome into the state. Round numbers keep an older
 * probe from overwriting a newer check of the same account.
 */
#include "provider/proxy_check_provider.h"

#include "provider/provider_container.h"
#include "provider/wallet_route.h"
#include "web3/proxy_probe.h"

#include <QPointer>

ProxyCheckNotifier& proxyCheckProvider(ProviderContainer& ref) { return ref.read<ProxyCheckNotifier>(); }

QString ProxyCheckResult::text() const
{
    switch (status) {
    case Status::checking: return QStringLiteral("代理检查中…");
    case Status::ok: return QStringLiteral("代理 %1 ms · 出口 %2").arg(latencyMs).arg(exitAddress);
    case Status::failed: break;
    }
    // An error that already carries the invalid-proxy prefix is shown as it is, so it does not get
    // a second one.
    return error.startsWith(kProxyInvalidPrefix) ? error : QStringLiteral("代理失败: ") + error;
}

void ProxyCheckNotifier::check(const QList<Wallet>& wallets, const QUrl& checkUrl)
{
    const quint64 round = ++m_round;
    ProxyCheckState next = state();
    QHash<QString, qsizetype> askOf; // proxy url -> index in m_queue
    for (const Wallet& w : wallets) {
        ProxyCheckResult r;
        m_roundOf.insert(w.accountName, round);
        const auto proxy = walletRoute::proxyOf(w);
        const auto route = proxy ? web3::networkProxyOf(proxy.value()) : Result<QNetworkProxy>::fail(proxy.error());
        if (proxy)
            r.proxy = proxy->shown();
        // A proxy that cannot be used fails at once and is not added to pending, since no probe
        // will settle it.
        if (!route) {
            r.status = ProxyCheckResult::Status::failed;
            r.error = route.error();
            next.byAccount.insert(w.accountName, r);
            continue;
        }
        next.byAccount.insert(w.accountName, r);
        const QString key = proxy->url();
        // The stored index stays valid because nothing leaves m_queue until _next() runs after the
        // loop. Three wallets on two proxies make two entries and raise pending by 2.
        if (const auto it = askOf.constFind(key); it != askOf.constEnd()) {
            m_queue[*it].accounts << w.accountName;
            continue;
        }
        askOf.insert(key, m_queue.size());
        m_queue.append(Ask{route.value(), proxy->shown(), {w.accountName}, checkUrl, round});
        ++next.pending;
    }
    // Published before any probe starts, since _settle() builds on the current state and lowers
    // its pending count.
    setState(std::move(next));
    _next();
}

void ProxyCheckNotifier::_next()
{
    while (m_asking < kAtOnce && !m_queue.isEmpty()) {
        const Ask ask = m_queue.takeFirst();
        ++m_asking;
        QPointer<ProxyCheckNotifier> self(this);
        web3::probeProxy(ask.proxy, ask.url, kTimeoutMs, [self, ask](Result<web3::ProxyProbe> r) {
            // The notifier may be destroyed while a probe is under way.
            if (!self)
                return;
            ProxyCheckResult out;
            out.proxy = ask.shown;
            if (r) {
                out.status = ProxyCheckResult::Status::ok;
                out.latencyMs = r->latencyMs;
                out.exitAddress = r->exitAddress;
            } else {
                out.status = ProxyCheckResult::Status::failed;
                out.error = ask.shown + QStringLiteral(" ") + r.error();
            }
            // The slot is freed before _next(), which could otherwise not start the next queued
            // probe.
            --self->m_asking;
            self->_settle(ask.accounts, ask.round, out);
            self->_next();
        });
    }
}

void ProxyCheckNotifier::_settle(const QStringList& accounts, quint64 round, const ProxyCheckResult& result)
{
    ProxyCheckState next = state();
    // Lowered even when a later round has overtaken every account here, because the probe itself
    // is over.
    --next.pending;
    for (const QString& a : accounts)
        if (m_roundOf.value(a) == round) // a later check of the wallet decides
            next.byAccount.insert(a, result);
    setState(std::move(next));
}

QSet<QString> ProxyCheckNotifier::failedAccounts() const
{
    QSet<QString> out;
    for (auto it = state().byAccount.cbegin(); it != state().byAccount.cend(); ++it)
        if (it->status == ProxyCheckResult::Status::failed)
            out.insert(it.key());
    return out;
}
