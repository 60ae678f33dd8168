#include "provider/all_balance_provider.h"

#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/wallet_route.h"
#include "provider/wallet_info_provider.h"
#include "utils/utils.h"
#include "web3/json_rpc.h"
#include "web3/qor_function.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <memory>

AllBalanceNotifier& allBalanceSuccessProvider(ProviderContainer& ref) { return ref.read<AllBalanceNotifier>(); }

namespace {
// One query run. The wallets wait in a queue; each request takes up to kBalanceBatchSize of them, and
// requests start at least kBalancePacingMs apart. The first way is a JSON-RPC batch. When a batch fails
// as a whole, its wallets go back to the front of the queue and the run asks once whether the chain has
// Multicall3: if so, the rest goes through aggregate3, else (or when that fails as a whole too) one
// wallet per request. A wallet that an answer left out goes back alone.
struct QueryRun : std::enable_shared_from_this<QueryRun> {
    QPointer<ProviderContainer> ref;
    QString chainName;
    QString rpcUrl;
    std::optional<QString> token;
    web3::Route route;  // the one way every request of this run takes
    QString routeShown; // its proxy without credentials, for the error texts; empty: direct
    std::deque<Wallet> queue;
    enum class Way { batch, multicall, single };
    Way way = Way::batch;
    bool needProbe = false; // ask whether the chain has Multicall3 before the next request
    bool probing = false;
    bool probed = false;
    // Wallets whose request has been sent and not yet answered (key: account name), with the ticket of
    // their read.
    QHash<QString, std::pair<Wallet, quint64>> inFlight;
    bool timerPending = false;
    QElapsedTimer sinceSend;
    std::function<void()> finished;

    // One deadline for the whole run: deadlineMs after its start, moved on by deadlineMs from each
    // answer of the node, but never past deadlineMs plus the pacing that the run's wallets need. When it
    // passes, every wallet still waiting fails with the reason and late answers are dropped.
    QElapsedTimer sinceStart;
    int deadlineMs = 0;
    qint64 deadlineAt = 0; // ms since the start
    qint64 latestDeadline = 0;
    bool expired = false;

    void startDeadline()
    {
        deadlineMs = web3::requestLimits().deadlineMs;
        sinceStart.start();
        deadlineAt = deadlineMs;
        latestDeadline = deadlineMs + qint64(kBalancePacingMs) * qint64(queue.size());
        armDeadline();
    }
    void armDeadline()
    {
        auto self = shared_from_this();
        QTimer::singleShot(int(qMax<qint64>(0, deadlineAt - sinceStart.elapsed())), ref.data(), [self] {
            if (self->expired || (self->queue.empty() && self->inFlight.isEmpty() && !self->probing))
                return;
            if (self->sinceStart.elapsed() < self->deadlineAt)
                self->armDeadline(); // moved on by an answer meanwhile
            else
                self->expire();
        });
    }
    void answered() { deadlineAt = qMin(latestDeadline, qMax(deadlineAt, sinceStart.elapsed() + deadlineMs)); }
    void expire()
    {
        expired = true;
        probing = false;
        const QString why = QStringLiteral("balance query timed out after %1 s: the node did not answer")
                                .arg(deadlineMs / 1000.0);
        QList<Wallet> waiting;
        for (const auto& [w, ticket] : std::as_const(inFlight))
            waiting << w;
        for (const Wallet& w : queue)
            waiting << w;
        inFlight.clear();
        queue.clear();
        for (const Wallet& w : std::as_const(waiting)) {
            if (ref)
                walletInfoProvider(*ref, w.address).fail(this->why(why));
            count(false);
        }
        maybeFinished();
    }

    QString why(const QString& error) const
    {
        return routeShown.isEmpty() ? error : QStringLiteral("经代理 %1: %2").arg(routeShown, error);
    }

    void maybeFinished()
    {
        if (queue.empty() && inFlight.isEmpty() && !probing && finished) {
            auto f = std::move(finished);
            finished = nullptr;
            f();
        }
    }

    void count(bool ok)
    {
        if (ref)
            ok ? allBalanceSuccessProvider(*ref).addSuccess() : allBalanceSuccessProvider(*ref).addFailure();
    }

    void pump()
    {
        if (!ref) {
            queue.clear();
            maybeFinished();
            return;
        }
        if (queue.empty()) {
            maybeFinished();
            return;
        }
        if (timerPending || probing)
            return;
        timerPending = true;
        // the pause comes before every request, the first one included
        const qint64 wait = sinceSend.isValid() ? qMax<qint64>(0, kBalancePacingMs - sinceSend.elapsed()) : kBalancePacingMs;
        auto self = shared_from_this();
        QTimer::singleShot(int(wait), ref.data(), [self] {
            self->timerPending = false;
            self->sendNext();
            self->pump();
        });
    }

    void sendNext()
    {
        if (!ref || queue.empty())
            return;
        ProviderContainer& r = *ref;
        if (needProbe) {
            _probe();
            return;
        }
        QList<Wallet> take;
        QStringList addresses;
        const qsizetype n = way == Way::single ? 1 : kBalanceBatchSize;
        while (!queue.empty() && take.size() < n) {
            Wallet w = std::move(queue.front());
            queue.pop_front();
            auto address = web3::parseAddress(w.address);
            if (!address) { // the wallet's own fault: no request for it
                walletInfoProvider(r, w.address).fail(address.error());
                count(false);
                continue;
            }
            addresses.append(address.value());
            take.append(std::move(w));
        }
        if (take.isEmpty())
            return;
        sinceSend.restart();
        QList<quint64> tickets;
        for (const Wallet& w : take) {
            tickets << walletInfoProvider(r, w.address).begin();
            inFlight.insert(w.accountName, {w, tickets.last()});
        }
        if (take.size() == 1 && (way == Way::single || queue.empty())) {
            _single(take.first(), tickets.first());
            return;
        }
        token ? _tokenBatch(take, addresses, tickets) : _gasBatch(take, addresses, tickets);
    }

    void _probe()
    {
        needProbe = false;
        probing = true;
        probed = true;
        sinceSend.restart();
        auto self = shared_from_this();
        QORfunction::hasMulticall3(rpcUrl, [self](Result<bool> has) {
            if (self->expired)
                return;
            if (has)
                self->answered();
            self->probing = false;
            self->way = has && has.value() ? Way::multicall : Way::single;
            self->pump();
        }, route);
    }

    // One wallet, one request (two for a token: balance, then decimals).
    void _single(const Wallet& w, quint64 ticket)
    {
        auto self = shared_from_this();
        auto settle = [self, w, ticket](const Result<std::pair<QString, QString>>& textAndExact, const std::optional<QString>& tokenKey) {
            if (self->expired || !self->inFlight.remove(w.accountName))
                return;
            if (textAndExact)
                self->answered();
            if (self->ref) {
                WalletInfoNotifier& rec = walletInfoProvider(*self->ref, w.address);
                if (textAndExact)
                    rec.succeed(self->chainName, textAndExact.value().first, textAndExact.value().second, tokenKey, ticket);
                else
                    rec.fail(self->why(textAndExact.error()));
            }
            self->count(textAndExact.isOk());
            self->maybeFinished();
        };
        using Texts = Result<std::pair<QString, QString>>;
        if (token) {
            const QString tokenKey = token->trimmed().toLower();
            QORfunction::checkTokenBalanceV2(rpcUrl, *token, w.address, [settle, tokenKey](Result<QORfunction::TokenBalance> r) {
                settle(r ? Texts::ok({shortestDoubleText(r.value().value), exactUnits(r.value().raw, r.value().decimals)})
                         : Texts::fail(r.error()),
                       tokenKey);
            }, route);
        } else {
            QORfunction::getGasBalanceWei(rpcUrl, w.address, [settle](Result<QString> wei) {
                settle(wei ? Texts::ok({gasBalanceText(wei.value()), exactUnits(wei.value(), 18)}) : Texts::fail(wei.error()),
                       std::nullopt);
            }, route);
        }
    }

    // Wallets that go back to the front of the queue; after a request that failed as a whole, the run
    // turns to the next way.
    void _requeue(const QList<Wallet>& wallets, bool wholeRequest, Way used)
    {
        if (wholeRequest && used == way && way == Way::batch && !probed) {
            needProbe = true;
            way = Way::single; // until the probe has answered
        } else if (wholeRequest && used == way) {
            way = Way::single;
        }
        for (auto it = wallets.crbegin(); it != wallets.crend(); ++it) {
            inFlight.remove(it->accountName);
            queue.push_front(*it);
        }
        pump();
    }

    void _gasBatch(const QList<Wallet>& wallets, const QStringList& addresses, const QList<quint64>& tickets)
    {
        auto self = shared_from_this();
        const Way used = way;
        auto read = used == Way::multicall ? &QORfunction::readGasBalancesMulticall : &QORfunction::readGasBalances;
        read(rpcUrl, addresses, [self, wallets, tickets, used](Result<QORfunction::RawEntries> r) {
            if (self->expired)
                return;
            if (!r) {
                self->_requeue(wallets, true, used);
                return;
            }
            self->answered();
            QList<Wallet> missing;
            for (qsizetype i = 0; i < wallets.size(); ++i) {
                const auto& e = r.value().at(i);
                if (!e) {
                    missing.append(wallets.at(i));
                    continue;
                }
                self->inFlight.remove(wallets.at(i).accountName);
                if (self->ref) {
                    WalletInfoNotifier& rec = walletInfoProvider(*self->ref, wallets.at(i).address);
                    if (*e)
                        rec.succeed(self->chainName, gasBalanceText(e->value()), exactUnits(e->value(), 18), std::nullopt,
                                    tickets.at(i));
                    else
                        rec.fail(self->why(e->error()));
                }
                self->count(e->isOk());
            }
            if (!missing.isEmpty())
                self->_requeue(missing, false, used);
            self->maybeFinished();
        }, route);
    }

    void _tokenBatch(const QList<Wallet>& wallets, const QStringList& addresses, const QList<quint64>& tickets)
    {
        auto self = shared_from_this();
        const Way used = way;
        auto read = used == Way::multicall ? &QORfunction::readTokenBalancesMulticall : &QORfunction::readTokenBalances;
        read(rpcUrl, *token, addresses, [self, wallets, tickets, used](Result<QORfunction::TokenBatch> r) {
            if (self->expired)
                return;
            if (!r) {
                self->_requeue(wallets, true, used);
                return;
            }
            self->answered();
            const QORfunction::TokenBatch& b = r.value();
            const QString tokenKey = self->token->trimmed().toLower();
            QList<Wallet> missing;
            for (qsizetype i = 0; i < wallets.size(); ++i) {
                const auto& e = b.raws.at(i);
                if (!e) {
                    missing.append(wallets.at(i));
                    continue;
                }
                self->inFlight.remove(wallets.at(i).accountName);
                const QString why = !*e ? e->error() : !b.decimals ? b.decimals.error() : QString();
                const bool ok = *e && b.decimals;
                if (self->ref) {
                    WalletInfoNotifier& rec = walletInfoProvider(*self->ref, wallets.at(i).address);
                    if (ok) {
                        const QORfunction::TokenBalance tb{e->value(), b.decimals.value(),
                                                           web3::shiftedToDouble(e->value(), b.decimals.value())};
                        QORfunction::logTokenBalance(tb);
                        rec.succeed(self->chainName, shortestDoubleText(tb.value), exactUnits(tb.raw, tb.decimals), tokenKey,
                                    tickets.at(i));
                    } else {
                        rec.fail(self->why(why));
                    }
                }
                self->count(ok);
            }
            if (!missing.isEmpty())
                self->_requeue(missing, false, used);
            self->maybeFinished();
        }, route);
    }
};
}

void startBalanceQuery(ProviderContainer& ref, const QString& chainName, const QString& rpcUrl,
                       const std::optional<QString>& token, std::function<void()> finished)
{
    // the ticked wallets that the filter shows, in ticking order (the first shown wallet of each name)
    const WalletDataState& s = importWalletDataProvider(ref).state();
    QHash<QString, qsizetype> shown;
    shown.reserve(s.filterWallets.size());
    for (qsizetype i = s.filterWallets.size() - 1; i >= 0; --i)
        shown.insert(s.filterWallets.at(i).accountName, i);
    QList<Wallet> picked;
    for (const QString& name : s.selectAccounts) {
        const auto it = shown.constFind(name);
        if (it != shown.constEnd())
            picked.append(s.filterWallets.at(*it));
    }
    // One run per route: directly, or (按钱包代理) one per proxy, its wallets batched together; a wallet
    // without a usable proxy fails at once and nothing is sent for it.
    struct Group {
        web3::Route route;
        QString shown;
        std::deque<Wallet> wallets;
    };
    QList<Group> groups;
    if (!walletRoute::enabled()) {
        if (!picked.isEmpty())
            groups.append(Group{std::nullopt, QString(), std::deque<Wallet>(picked.begin(), picked.end())});
    } else {
        QHash<QString, qsizetype> groupOf;
        for (const Wallet& w : std::as_const(picked)) {
            const auto proxy = walletRoute::proxyOf(w);
            const auto route = proxy ? web3::networkProxyOf(proxy.value()) : Result<QNetworkProxy>::fail(proxy.error());
            if (!route) {
                walletInfoProvider(ref, w.address).fail(route.error());
                allBalanceSuccessProvider(ref).addFailure();
                continue;
            }
            const QString key = proxy->url();
            if (!groupOf.contains(key)) {
                groupOf.insert(key, groups.size());
                groups.append(Group{route.value(), proxy->shown(), {}});
            }
            groups[groupOf.value(key)].wallets.push_back(w);
        }
    }
    if (groups.isEmpty()) {
        QTimer::singleShot(0, &ref, [finished] {
            if (finished)
                finished();
        });
        return;
    }
    auto left = std::make_shared<qsizetype>(groups.size());
    auto groupDone = [left, finished] {
        if (--*left == 0 && finished)
            finished();
    };
    for (Group& g : groups) {
        auto run = std::make_shared<QueryRun>();
        run->ref = &ref;
        run->chainName = chainName;
        run->rpcUrl = rpcUrl;
        run->token = token;
        run->route = std::move(g.route);
        run->routeShown = g.shown;
        run->queue = std::move(g.wallets);
        run->finished = groupDone;
        run->startDeadline();
        run->pump();
    }
}
