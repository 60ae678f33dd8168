#include "provider/unconfirmed_watcher.h"

#include "provider/provider_container.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/rpc_setting_provider.h"
#include "provider/wallet_route.h"
#include "utils/run_journal.h"
#include "web3/json_rpc.h"

#include <QJsonObject>
#include <algorithm>
#include <map>

namespace {
// A JSON-RPC quantity ("0x1b") as a number; -1 when it is none.
qint64 quantity(const QJsonValue& v)
{
    bool ok = false;
    const qint64 n = v.toString().mid(2).toLongLong(&ok, 16);
    return ok && v.toString().startsWith(QLatin1String("0x")) ? n : -1;
}
} // namespace

UnconfirmedWatcher::UnconfirmedWatcher(ProviderContainer* ref) : m_ref(ref), m_journal(&RunJournal::instance())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &UnconfirmedWatcher::round);
    rpcUrlOf = [this](const QString& chain) -> QString {
        if (!m_ref)
            return {};
        const RPC* r = rpcSettingProvider(*m_ref).state().find(chain);
        return r ? r->rpcUrl : QString();
    };
    setJournal(m_journal);
}

UnconfirmedWatcher& unconfirmedWatcherProvider(ProviderContainer& ref) { return ref.read<UnconfirmedWatcher>(); }

void UnconfirmedWatcher::setJournal(RunJournal* journal)
{
    if (m_journal)
        disconnect(m_journal, &RunJournal::unconfirmedWritten, this, nullptr);
    m_journal = journal;
    if (m_journal)
        connect(m_journal, &RunJournal::unconfirmedWritten, this, [this] {
            // A job just ended unconfirmed: look again soon, from the shortest interval.
            m_interval = m_base;
            if (m_started && !roundRunning() && (!m_timer.isActive() || m_timer.remainingTime() > m_base))
                schedule(m_base);
        });
}

void UnconfirmedWatcher::setIntervals(int baseMs, int maxMs)
{
    m_base = std::max(10, baseMs);
    m_max = std::max(m_base, maxMs);
    m_interval = m_base;
}

void UnconfirmedWatcher::start(int firstDelayMs)
{
    m_started = true;
    m_interval = m_base;
    if (!roundRunning())
        schedule(firstDelayMs);
}

void UnconfirmedWatcher::stop()
{
    m_started = false;
    m_timer.stop();
}

void UnconfirmedWatcher::checkSoon()
{
    if (roundRunning())
        m_again = true;
    else
        schedule(0);
}

void UnconfirmedWatcher::schedule(int ms) { m_timer.start(std::max(0, ms)); }

void UnconfirmedWatcher::round()
{
    if (!m_journal || roundRunning())
        return;
    const QList<WatchedTransaction> watched = m_journal->watchedTransactions();
    m_watched = int(watched.size());
    m_settled = 0;
    m_droppedThisRound.clear();
    if (watched.isEmpty()) {
        m_droppedSeen.clear();
        ++m_rounds;
        emit roundFinished(0, 0);
        return; // nothing to watch: the next unconfirmed job starts the rounds again
    }
    // By chain URL and wallet: one nonce request each; transactions of unknown nonce by their receipts.
    std::map<std::pair<QString, QString>, QList<WatchedTransaction>> byWallet;
    std::map<QString, QList<WatchedTransaction>> noNonce;
    for (const WatchedTransaction& t : watched) {
        const QString url = rpcUrlOf ? rpcUrlOf(t.chain) : QString();
        if (url.isEmpty())
            continue; // no RPC for that chain (any more): nothing can be asked
        if (t.nonce >= 0 && !t.from.isEmpty())
            byWallet[{url, t.from}].append(t);
        else
            noNonce[url].append(t);
    }
    ++m_inFlight; // the round itself, until every request below has been sent
    for (auto& [key, txs] : byWallet)
        if (const auto route = routeOf(key.second))
            askNonce(key.first, key.second, txs, *route);
    for (auto& [url, txs] : noNonce) {
        if (!walletRoute::enabled()) {
            askReceipts(url, txs, false, web3::Route());
            continue;
        }
        // each wallet's through its proxy; a transaction that names no wallet is not asked about
        std::map<QString, QList<WatchedTransaction>> byFrom;
        for (const WatchedTransaction& t : txs)
            if (!t.from.isEmpty())
                byFrom[t.from].append(t);
        for (auto& [from, group] : byFrom)
            if (const auto route = routeOf(from))
                askReceipts(url, group, false, *route);
    }
    requestEnded();
}

std::optional<web3::Route> UnconfirmedWatcher::routeOf(const QString& from) const
{
    if (!walletRoute::enabled())
        return web3::Route();
    if (!m_ref)
        return std::nullopt;
    for (const Wallet& w : importWalletDataProvider(*m_ref).state().wallets)
        if (w.address.compare(from, Qt::CaseInsensitive) == 0) {
            const auto proxy = walletRoute::proxyOf(w);
            const auto route = proxy ? web3::networkProxyOf(proxy.value()) : Result<QNetworkProxy>::fail(proxy.error());
            return route ? std::optional<web3::Route>(web3::Route(route.value())) : std::nullopt;
        }
    return std::nullopt;
}

void UnconfirmedWatcher::askNonce(const QString& url, const QString& from, QList<WatchedTransaction> txs,
                                  const web3::Route& route)
{
    requestStarted();
    auto client = std::make_shared<web3::JsonRpcClient>(url, route);
    QPointer<UnconfirmedWatcher> self(this);
    client->call(QStringLiteral("eth_getTransactionCount"), {from, QStringLiteral("latest")},
                 [self, client, url, txs, route](Result<QJsonValue> r) {
                     if (!self)
                         return;
                     const qint64 latest = r.isOk() ? quantity(r.value()) : -1;
                     if (latest >= 0) {
                         // The nonces the wallet has used up: each of their transactions is mined or dropped.
                         std::map<qint64, QList<WatchedTransaction>> moved;
                         for (const WatchedTransaction& t : txs)
                             if (t.nonce < latest)
                                 moved[t.nonce].append(t);
                         for (auto& [nonce, group] : moved)
                             self->askReceipts(url, group, true, route);
                     }
                     self->requestEnded();
                 });
}

void UnconfirmedWatcher::askReceipts(const QString& url, QList<WatchedTransaction> txs, bool nonceMoved,
                                     const web3::Route& route)
{
    if (txs.isEmpty())
        return;
    requestStarted();
    auto client = std::make_shared<web3::JsonRpcClient>(url, route);
    QList<web3::JsonRpcClient::Call> calls;
    for (const WatchedTransaction& t : txs)
        calls << web3::JsonRpcClient::Call{QStringLiteral("eth_getTransactionReceipt"), {t.hash}};
    QPointer<UnconfirmedWatcher> self(this);
    client->batch(calls, [self, client, txs, nonceMoved](Result<web3::JsonRpcClient::BatchEntries> r) {
        if (!self)
            return;
        if (r.isOk() && r.value().size() == txs.size()) {
            const auto& entries = r.value();
            int mined = -1;
            bool allAnswered = true;
            for (int i = 0; i < txs.size(); ++i) {
                const auto& e = entries[i];
                if (!e || !e->isOk()) {
                    allAnswered = false;
                    continue;
                }
                if (e->value().isObject() && mined < 0)
                    mined = i;
            }
            if (mined >= 0) {
                const QJsonObject receipt = entries[mined]->value().toObject();
                const bool ok = receipt.value(QStringLiteral("status")).toString() == QLatin1String("0x1");
                self->settle(txs[mined].hash, ok ? TxStatus::success : TxStatus::reverted,
                             quantity(receipt.value(QStringLiteral("blockNumber"))));
                if (nonceMoved) // one transaction of a nonce is mined: the others never will be
                    for (int i = 0; i < txs.size(); ++i)
                        if (i != mined)
                            self->settle(txs[i].hash, TxStatus::dropped, -1);
            } else if (nonceMoved && allAnswered) {
                // The nonce is used and none of its transactions has a receipt: dropped, or replaced by a
                // transaction this program did not send. Taken so only when a second round says the same.
                for (const WatchedTransaction& t : txs) {
                    self->m_droppedThisRound.insert(t.hash);
                    if (++self->m_droppedSeen[t.hash] >= 2)
                        self->settle(t.hash, TxStatus::dropped, -1);
                }
            }
        }
        self->requestEnded();
    });
}

void UnconfirmedWatcher::settle(const QString& hash, TxStatus status, qint64 block)
{
    m_droppedSeen.remove(hash);
    if (!m_journal)
        return;
    m_settled += int(m_journal->settleTransaction(hash, status, block).size());
    ++m_settled; // a transaction settled is a change, whether or not a run ended with it
}

void UnconfirmedWatcher::requestEnded()
{
    if (--m_inFlight > 0)
        return;
    roundDone();
}

void UnconfirmedWatcher::roundDone()
{
    ++m_rounds;
    // A hash that looked dropped in an earlier round but not in this one is counted from zero again.
    for (auto it = m_droppedSeen.begin(); it != m_droppedSeen.end();)
        it = m_droppedThisRound.contains(it.key()) ? std::next(it) : m_droppedSeen.erase(it);
    const bool waitingForSecondLook = !m_droppedSeen.isEmpty();
    if (m_settled > 0 || waitingForSecondLook)
        m_interval = m_base;
    else
        m_interval = std::min(m_max, m_interval * 3 / 2);
    emit roundFinished(m_watched, m_settled);
    if (!m_started)
        return;
    if (std::exchange(m_again, false))
        schedule(0);
    else
        schedule(m_interval);
}
