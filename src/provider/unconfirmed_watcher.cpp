#include "provider/unconfirmed_watcher.h"

#include "provider/provider_container.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/rpc_setting_provider.h"
#include "provider/wallet_route.h"
#include "utils/run_journal.h"
#include "web3/json_rpc.h"

#include <QDateTime>
#include <QJsonObject>
#include <algorithm>
#include <map>
#include <set>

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

void UnconfirmedWatcher::setLostRule(int rounds, int minMs)
{
    m_lostRounds = std::max(1, rounds);
    m_lostMs = std::max(0, minMs);
}

namespace {
// Which way a request goes, as a key: directly, or through which proxy.
QString routeKey(const web3::Route& route)
{
    if (!route)
        return QString();
    return QStringLiteral("%1|%2|%3|%4").arg(int(route->type())).arg(route->hostName()).arg(route->port()).arg(route->user());
}
bool knowsNonce(const WatchedTransaction& t) { return t.nonce >= 0 && !t.from.isEmpty(); }
} // namespace

void UnconfirmedWatcher::round()
{
    if (!m_journal || roundRunning())
        return;
    const QList<WatchedTransaction> watched = m_journal->watchedTransactions();
    m_watched = int(watched.size());
    m_settled = 0;
    m_droppedThisRound.clear();
    m_absentThisRound.clear();
    if (watched.isEmpty()) {
        m_droppedSeen.clear();
        m_absent.clear();
        ++m_rounds;
        emit roundFinished(0, 0);
        return; // nothing to watch: the next unconfirmed job starts the rounds again
    }
    // By node: its RPC address and the way there (directly, or the wallet's proxy).
    std::map<QString, Node> nodes;
    QHash<QString, std::optional<web3::Route>> routes; // by wallet address
    for (const WatchedTransaction& t : watched) {
        const QString url = rpcUrlOf ? rpcUrlOf(t.chain) : QString();
        if (url.isEmpty())
            continue; // no RPC for that chain (any more): nothing can be asked
        web3::Route route;
        if (walletRoute::enabled()) {
            if (t.from.isEmpty())
                continue; // each wallet's through its proxy; a transaction that names no wallet is not asked about
            const QString from = t.from.toLower();
            if (!routes.contains(from))
                routes.insert(from, routeOf(from));
            const auto r = routes.value(from);
            if (!r)
                continue;
            route = *r;
        }
        Node& node = nodes[url + QLatin1Char('\n') + routeKey(route)];
        node.url = url;
        node.route = route;
        node.txs.append(t);
    }
    ++m_inFlight; // the round itself, until every request below has been sent
    for (const auto& [key, node] : nodes)
        askNode(node);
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

void UnconfirmedWatcher::askNode(const Node& node)
{
    // A wallet's transactions (with its nonce request) stay in one batch; transactions of unknown nonce
    // are asked on their own.
    std::map<QString, QList<WatchedTransaction>> byWallet;
    QList<WatchedTransaction> noNonce;
    for (const WatchedTransaction& t : node.txs) {
        if (knowsNonce(t))
            byWallet[t.from.toLower()].append(t);
        else
            noNonce.append(t);
    }
    QList<WatchedTransaction> chunk;
    int calls = 0;
    auto add = [&](const QList<WatchedTransaction>& txs, int cost) {
        if (!chunk.isEmpty() && calls + cost > maxBatchCalls) {
            askBatch(node, std::exchange(chunk, {}));
            calls = 0;
        }
        chunk += txs;
        calls += cost;
    };
    for (const auto& [from, txs] : byWallet)
        add(txs, int(txs.size()) + 1);
    for (const WatchedTransaction& t : noNonce)
        add({t}, 1);
    if (!chunk.isEmpty())
        askBatch(node, chunk);
}

void UnconfirmedWatcher::askBatch(const Node& node, QList<WatchedTransaction> txs)
{
    // The calls: each wallet's "latest" nonce, then each transaction (by hash, or its receipt when its
    // nonce is unknown).
    QStringList wallets;
    for (const WatchedTransaction& t : txs)
        if (knowsNonce(t) && !wallets.contains(t.from.toLower()))
            wallets << t.from.toLower();
    QList<web3::JsonRpcClient::Call> calls;
    for (const QString& from : wallets)
        calls << web3::JsonRpcClient::Call{QStringLiteral("eth_getTransactionCount"), {from, QStringLiteral("latest")}};
    for (const WatchedTransaction& t : txs)
        calls << web3::JsonRpcClient::Call{knowsNonce(t) ? QStringLiteral("eth_getTransactionByHash")
                                                         : QStringLiteral("eth_getTransactionReceipt"),
                                           {t.hash}};
    requestStarted();
    auto client = std::make_shared<web3::JsonRpcClient>(node.url, node.route);
    QPointer<UnconfirmedWatcher> self(this);
    client->batch(calls, [self, client, node, txs, wallets](Result<web3::JsonRpcClient::BatchEntries> r) {
        if (!self)
            return;
        if (!r.isOk() || r.value().size() != wallets.size() + txs.size()) {
            self->requestEnded(); // nothing learned this round; the next one asks again
            return;
        }
        const auto& entries = r.value();
        QHash<QString, qint64> latest; // by wallet; a nonce the node did not answer is missing
        for (int i = 0; i < wallets.size(); ++i)
            if (entries[i] && entries[i]->isOk())
                if (const qint64 n = web3::smallQuantity(entries[i]->value()); n >= 0)
                    latest.insert(wallets[i], n);
        // The nonces to look at closer: used up (each of their transactions is mined or dropped), or
        // with a transaction the node says is in a block.
        std::map<std::pair<QString, qint64>, QList<WatchedTransaction>> closer;
        std::set<std::pair<QString, qint64>> mined;
        for (int i = 0; i < txs.size(); ++i) {
            const WatchedTransaction& t = txs[i];
            const auto& e = entries[wallets.size() + i];
            if (!e || !e->isOk())
                continue; // not answered: nothing learned about it
            const QJsonValue v = e->value();
            if (!knowsNonce(t)) {
                if (v.isObject()) { // its receipt
                    const QJsonObject receipt = v.toObject();
                    const bool ok = receipt.value(QStringLiteral("status")).toString() == QLatin1String("0x1");
                    self->settle(t.hash, ok ? TxStatus::success : TxStatus::reverted,
                                 web3::smallQuantity(receipt.value(QStringLiteral("blockNumber"))));
                }
                continue;
            }
            const std::pair<QString, qint64> key{t.from.toLower(), t.nonce};
            const qint64 used = latest.value(key.first, -1);
            if (v.isObject()) {
                self->m_absent.remove(t.hash); // the node knows it
                if (web3::smallQuantity(v.toObject().value(QStringLiteral("blockNumber"))) >= 0)
                    mined.insert(key);
            } else if (used >= 0 && t.nonce >= used && !t.lost) {
                self->noteAbsent(t); // unknown to the node, its nonce still free
            }
            if (mined.count(key) || (used >= 0 && t.nonce < used))
                closer[key];
        }
        if (!closer.empty()) {
            for (const WatchedTransaction& t : txs)
                if (knowsNonce(t))
                    if (auto it = closer.find({t.from.toLower(), t.nonce}); it != closer.end())
                        it->second.append(t);
            self->askReceipts(node, std::move(closer));
        }
        self->requestEnded();
    });
}

void UnconfirmedWatcher::noteAbsent(const WatchedTransaction& t)
{
    m_absentThisRound.insert(t.hash);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Absence& a = m_absent[t.hash];
    if (a.rounds == 0)
        a.sinceMs = now;
    ++a.rounds;
    if (a.rounds >= m_lostRounds && now - a.sinceMs >= m_lostMs) {
        m_absent.remove(t.hash);
        m_droppedSeen.remove(t.hash);
        if (m_journal) {
            m_settled += int(m_journal->settleLostTransaction(t.hash).size());
            ++m_settled;
        }
    }
}

void UnconfirmedWatcher::askReceipts(const Node& node,
                                     std::map<std::pair<QString, qint64>, QList<WatchedTransaction>> nonces)
{
    QList<WatchedTransaction> txs;
    QList<web3::JsonRpcClient::Call> calls;
    for (const auto& [key, group] : nonces)
        for (const WatchedTransaction& t : group) {
            txs << t;
            calls << web3::JsonRpcClient::Call{QStringLiteral("eth_getTransactionReceipt"), {t.hash}};
        }
    if (calls.isEmpty())
        return;
    requestStarted();
    auto client = std::make_shared<web3::JsonRpcClient>(node.url, node.route);
    QPointer<UnconfirmedWatcher> self(this);
    client->batch(calls, [self, client, nonces, txs](Result<web3::JsonRpcClient::BatchEntries> r) {
        if (!self)
            return;
        if (!r.isOk() || r.value().size() != txs.size()) {
            self->requestEnded();
            return;
        }
        QHash<QString, std::optional<Result<QJsonValue>>> byHash;
        for (int i = 0; i < txs.size(); ++i)
            byHash.insert(txs[i].hash, r.value()[i]);
        for (const auto& [key, group] : nonces) {
            int mined = -1;
            bool allAnswered = true;
            for (int i = 0; i < group.size(); ++i) {
                const auto& e = byHash.value(group[i].hash);
                if (!e || !e->isOk()) {
                    allAnswered = false;
                    continue;
                }
                if (e->value().isObject() && mined < 0)
                    mined = i;
            }
            if (mined >= 0) {
                const QJsonObject receipt = byHash.value(group[mined].hash)->value().toObject();
                const bool ok = receipt.value(QStringLiteral("status")).toString() == QLatin1String("0x1");
                self->settle(group[mined].hash, ok ? TxStatus::success : TxStatus::reverted,
                             web3::smallQuantity(receipt.value(QStringLiteral("blockNumber"))));
                // one transaction of a nonce is mined: the others never will be
                for (int i = 0; i < group.size(); ++i)
                    if (i != mined)
                        self->settle(group[i].hash, TxStatus::dropped, -1);
            } else if (allAnswered) {
                // The nonce is used (or a receipt lags behind its block) and none of its transactions has
                // a receipt: dropped, or replaced by a transaction this program did not send. Taken so
                // only when a second round says the same.
                for (const WatchedTransaction& t : group) {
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
    // So is one the node knew again (or was not asked about).
    for (auto it = m_absent.begin(); it != m_absent.end();)
        it = m_absentThisRound.contains(it.key()) ? std::next(it) : m_absent.erase(it);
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
