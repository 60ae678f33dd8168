#pragma once
// Follows every transaction the journal holds as unconfirmed (a job ended before its transaction was
// seen mined) until the chain settles it, while the program runs and again at the next start:
//   - a receipt: mined, success or reverted;
//   - the wallet's "latest" nonce moved past the transaction's nonce and no transaction of that nonce
//     known to the journal has a receipt (seen in two rounds in a row, so that a node whose receipts lag
//     behind its blocks is not taken for a drop): dropped.
// What it learns goes to the journal (RunJournal::settleTransaction), which settles the runs and tells
// History and the task rows.
//
// Rounds: one at a time, on the event loop, never waited for. A round asks each chain once per wallet
// for its nonce and, only for the nonces that moved, the receipts of that nonce's transactions in one
// batch request; a transaction whose nonce is unknown is asked for its receipt each round. Rounds start
// every baseIntervalMs and back off (x1.5, up to maxIntervalMs) while nothing changes; a job that ends
// unconfirmed brings the next round near again. With nothing to watch no round runs.
//
// The RPC of a transaction is the settings record its job used (the run's chain name). With "按钱包代理"
// on, the requests about a wallet's transactions go through that wallet's proxy only; while the wallet
// has no usable proxy (or a transaction names no wallet) nothing is asked about it.
#include "utils/job_events.h"
#include "web3/json_rpc.h"
#include "utils/run_journal.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>

class ProviderContainer;

class UnconfirmedWatcher : public QObject {
    Q_OBJECT
public:
    explicit UnconfirmedWatcher(ProviderContainer* ref = nullptr);

    // The journal watched (the program's by default).
    void setJournal(RunJournal* journal);
    // The RPC URL of a chain name; by default the settings record of that name.
    std::function<QString(const QString& chain)> rpcUrlOf;

    void setIntervals(int baseMs, int maxMs);
    // Starts watching: the first round after firstDelayMs.
    void start(int firstDelayMs = 2000);
    void stop();
    // A round as soon as the current one (if any) has ended.
    void checkSoon();

    bool roundRunning() const { return m_inFlight > 0; }
    int rounds() const { return m_rounds; }
    int currentIntervalMs() const { return m_interval; }
    // JSON-RPC requests sent so far (a batch counts once).
    int requestsSent() const { return m_requests; }

signals:
    void roundFinished(int watched, int settled);

private:
    void round();
    void roundDone();
    void schedule(int ms);
    void askNonce(const QString& url, const QString& from, QList<WatchedTransaction> txs, const web3::Route& route);
    void askReceipts(const QString& url, QList<WatchedTransaction> txs, bool nonceMoved, const web3::Route& route);
    // The way of the requests about wallet from's transactions; none when nothing may be asked.
    std::optional<web3::Route> routeOf(const QString& from) const;
    void settle(const QString& hash, TxStatus status, qint64 block);
    void requestStarted() { ++m_inFlight, ++m_requests; }
    void requestEnded();

    ProviderContainer* m_ref;
    QPointer<RunJournal> m_journal;
    QTimer m_timer;
    bool m_started = false;
    bool m_again = false;
    int m_base = 5000;
    int m_max = 15000;
    int m_interval = 5000;
    int m_inFlight = 0;
    int m_rounds = 0;
    int m_requests = 0;
    int m_watched = 0;
    int m_settled = 0;
    QHash<QString, int> m_droppedSeen; // hash -> rounds in a row it looked dropped
    QSet<QString> m_droppedThisRound;
};

UnconfirmedWatcher& unconfirmedWatcherProvider(ProviderContainer& ref);
