#pragma once
// Follows every transaction the journal holds as unconfirmed (a job ended before its transaction was
// seen mined) until the chain settles it, while the program runs and again at the next start:
//   - a receipt: mined, success or reverted;
//   - the wallet's "latest" nonce moved past the transaction's nonce and no transaction of that nonce
//     known to the journal has a receipt (seen in two rounds in a row, so that a node whose receipts lag
//     behind its blocks is not taken for a drop): dropped;
//   - the node does not know the transaction (several rounds in a row and for a while, see
//     setLostRule) and the wallet's nonce has not moved past it: lost. The run fails naming the hash,
//     and the transaction is still watched: mined later after all, its receipt decides the run.
// What it learns goes to the journal (RunJournal::settleTransaction, settleLostTransaction), which
// settles the runs and tells History and the task rows.
//
// Rounds: one at a time, on the event loop, never waited for. A round asks each node (each RPC address
// and way there) one batch request: every watched wallet's "latest" nonce and every watched
// transaction (eth_getTransactionByHash; its receipt when its nonce is unknown). Only when a
// transaction was mined or its nonce moved does a second batch ask the receipts of those nonces'
// transactions. A batch holds at most maxBatchCalls calls (a wallet's calls are never split). Rounds start
// every baseIntervalMs and back off (x1.5, up to maxIntervalMs) while nothing changes; a job that ends
// unconfirmed brings the next round near again. With nothing to watch no round runs.
//
// The RPC of a transaction is the settings record its job used (the run's chain name). With "按钱包代理"
// on, the requests about a wallet's transactions go through that wallet's proxy only (one batch per
// node and proxy); while the wallet has no usable proxy (or a transaction names no wallet) nothing is
// asked about it.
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
#include <map>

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
    // A transaction the node does not know is taken as lost once rounds rounds in a row and at least
    // minMs have said so (default: 5 rounds and 2 minutes, so that a node that learns of a transaction
    // late, or one of a pool of nodes behind one address that has not yet, is not taken for a loss).
    void setLostRule(int rounds, int minMs);
    static constexpr int maxBatchCalls = 200;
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
    struct Node {
        QString url;
        web3::Route route;
        QList<WatchedTransaction> txs;
    };
    // The round's batches to one node.
    void askNode(const Node& node);
    void askBatch(const Node& node, QList<WatchedTransaction> txs);
    // The receipts of the transactions of the nonces (by sender) that moved or whose transaction was mined.
    void askReceipts(const Node& node, std::map<std::pair<QString, qint64>, QList<WatchedTransaction>> nonces);
    void noteAbsent(const WatchedTransaction& t);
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
    struct Absence {
        int rounds = 0;
        qint64 sinceMs = 0;
    };
    QHash<QString, Absence> m_absent; // hash -> since when the node has not known it
    QSet<QString> m_absentThisRound;
    int m_lostRounds = 5;
    int m_lostMs = 120000;
};

UnconfirmedWatcher& unconfirmedWatcherProvider(ProviderContainer& ref);
