/*
 * Decides from the chain whether a row whose last run sent transactions may run again.
 * worthChecking() and fromJournal() narrow the recorded transactions to those that matter, and
 * check() asks about them in one batch and folds the answers into a single Check for done. A
 * failed batch or an unanswered lookup gives a failure, so silence from the node is not taken as
 * leave to run.
 */
#include "provider/prior_transactions.h"

#include "utils/run_journal.h"

#include <QJsonObject>
#include <QSet>
#include <map>
#include <memory>

namespace priorTransactions {

namespace {
Check blocked(JobOutcome outcome, const QString& line, const JobTransaction& tx)
{
    Check c;
    c.outcome = outcome;
    c.line = line;
    c.transaction = tx;
    return c;
}
} // namespace

QList<JobTransaction> worthChecking(const QList<JobTransaction>& sent)
{
    QList<JobTransaction> out;
    QSet<QString> seen;
    for (const JobTransaction& t : sent) {
        // Hashes are compared in lower case, so one transaction recorded in two spellings is
        // looked up once; the first record is kept.
        if (!t.sentByThisJob || t.hash.isEmpty() || t.kind == QLatin1String("approval")
            || t.status == TxStatus::dropped || t.status == TxStatus::reverted || seen.contains(t.hash.toLower()))
            continue;
        seen.insert(t.hash.toLower());
        out << t;
    }
    return out;
}

QList<JobTransaction> fromJournal(const QList<RunTransaction>& sent)
{
    QList<JobTransaction> out;
    for (const RunTransaction& r : sent) {
        JobTransaction t = JobTransaction::sent(r.hash);
        t.kind = r.kind;
        t.nonce = r.nonce;
        t.chainId = r.chainId;
        t.from = r.from;
        t.replaces = r.replaces;
        t.fees = r.fees;
        // A status name that is not recognised counts as pending, which keeps the transaction in
        // the list to be checked.
        t.status = txStatusFromName(r.status).value_or(TxStatus::pending);
        t.block = r.block;
        out << t;
    }
    return worthChecking(out);
}

void check(const QString& url, const web3::Route& route, const QList<JobTransaction>& sent,
           std::function<void(const Check&)> done)
{
    // With nothing to look for, done runs before check() returns and no request is made.
    if (sent.isEmpty()) {
        Check c;
        c.clear = true;
        done(c);
        return;
    }
    if (url.isEmpty()) {
        done(blocked(JobOutcome::fail, kUncheckedLine + QStringLiteral("没有该链的 RPC"), {}));
        return;
    }
    QList<web3::JsonRpcClient::Call> calls;
    // Transaction i has its receipt at place 2*i and itself at 2*i+1; the nonce counts follow. Two
    // transactions of one sender fill places 0 to 3, and that sender's count is at 4.
    for (const JobTransaction& t : sent) {
        calls << web3::JsonRpcClient::Call{QStringLiteral("eth_getTransactionReceipt"), {t.hash}};
        calls << web3::JsonRpcClient::Call{QStringLiteral("eth_getTransactionByHash"), {t.hash}};
    }
    std::map<QString, int> countAt; // sender (lower case) -> its call's place
    for (const JobTransaction& t : sent)
        if (t.nonce >= 0 && !t.from.isEmpty() && !countAt.count(t.from.toLower())) {
            countAt[t.from.toLower()] = int(calls.size());
            calls << web3::JsonRpcClient::Call{QStringLiteral("eth_getTransactionCount"), {t.from, QStringLiteral("latest")}};
        }
    auto client = std::make_shared<web3::JsonRpcClient>(url, route);
    // The callback holds the client, which keeps it alive until the batch is answered.
    client->batch(calls, [client, sent, countAt, done](Result<web3::JsonRpcClient::BatchEntries> r) {
        if (!r) {
            done(blocked(JobOutcome::fail, kUncheckedLine + r.error(), {}));
            return;
        }
        const auto& e = r.value();
        // nullopt means the node gave no usable answer. That differs from answering null for an
        // unknown hash, which the isObject() tests below read as not found.
        auto answer = [&e](int i) -> std::optional<QJsonValue> {
            if (i >= e.size() || !e[i] || !e[i]->isOk())
                return std::nullopt;
            return e[i]->value();
        };
        std::optional<Check> mined, pending, nonceUsed;
        for (int i = 0; i < sent.size(); ++i) {
            const auto receipt = answer(2 * i), known = answer(2 * i + 1);
            if (!receipt || !known) {
                const auto& bad = e.value(!receipt ? 2 * i : 2 * i + 1);
                done(blocked(JobOutcome::fail,
                             kUncheckedLine + (bad && !bad->isOk() ? bad->error() : QStringLiteral("节点未回答")), {}));
                return;
            }
            JobTransaction t = sent[i];
            if (receipt->isObject()) {
                const QJsonObject o = receipt->toObject();
                if (o.value(QStringLiteral("status")).toString() != QLatin1String("0x1"))
                    continue; // reverted: it moved nothing, the row may run again
                t.status = TxStatus::success;
                t.block = web3::smallQuantity(o.value(QStringLiteral("blockNumber")));
                // The loop goes on after a mined transaction, so a missing answer further down
                // still ends the check as a failure.
                mined = blocked(JobOutcome::success, kMinedLine + t.hash, t);
            } else if (known->isObject()) {
                t.status = TxStatus::pending;
                if (!pending)
                    pending = blocked(JobOutcome::unconfirmed, kPendingLine + t.hash, t);
            } else if (t.nonce >= 0 && countAt.count(t.from.toLower())) {
                const auto count = answer(countAt.at(t.from.toLower()));
                const qint64 latest = count ? web3::smallQuantity(*count) : -1;
                if (latest < 0) {
                    done(blocked(JobOutcome::fail, kUncheckedLine + QStringLiteral("节点未给出 nonce"), {}));
                    return;
                }
                // The latest count is the sender's next free nonce. For nonce 7, a count of 8
                // means it is used up, while 7 means it is still free and the transaction does not
                // block the row.
                if (latest > t.nonce && !nonceUsed) {
                    t.status = TxStatus::dropped; // unknown with its nonce used: it can never be mined now
                    nonceUsed = blocked(JobOutcome::fail, kNonceUsedLine.arg(t.hash).arg(t.nonce), t);
                }
            }
        }
        // The order of these tests ranks the findings, whatever their order in sent. If a
        // transaction with nonce 7 is unknown but its replacement with the same nonce was mined,
        // both nonceUsed and mined are set, and the row ends as a success.
        if (mined)
            return done(*mined);
        if (pending)
            return done(*pending);
        if (nonceUsed)
            return done(*nonceUsed);
        Check c;
        c.clear = true;
        done(c);
    });
}

} // namespace priorTransactions
