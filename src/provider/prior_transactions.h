#pragma once
// Before a row runs again (resumed from a cut-off batch, or started again after it failed, stopped or
// stayed unconfirmed), what its last run sent is looked for on the chain, so that a run cut off while
// the node took its transaction never pays a second time. One JSON-RPC batch to the job's node (through
// the wallet's proxy when it has one): each transaction's receipt and the transaction itself, and each
// sender's "latest" transaction count.
//   - mined with status 1: the row is done; it ends "success" with that hash and does not run;
//   - known to the node, not mined: it may still land; "unconfirmed" with that hash;
//   - unknown, but its nonce is used up: "fail" without running (the nonce went to a transaction
//     this program cannot tell apart from its own);
//   - mined and reverted, or unknown with its nonce still free: nothing of it can land; the row runs.
// A node that cannot be asked keeps the row from running ("fail", with the reason).
#include "utils/job_events.h"
#include "web3/json_rpc.h"

#include <QList>
#include <QString>
#include <functional>

struct RunTransaction;

namespace priorTransactions {

struct Check {
    bool clear = false;          // nothing of the last run can land: the row may run
    JobOutcome outcome = JobOutcome::fail;
    QString line;                // what the row shows (and the job's reason unless it succeeded)
    JobTransaction transaction;  // the transaction that decided, as the chain shows it (none when the
                                 // node could not be asked)
};

// The transactions of a last run worth looking for: its own, not approvals (an approval moves nothing;
// the new run finds the allowance), and not those known to be gone or reverted.
QList<JobTransaction> worthChecking(const QList<JobTransaction>& sent);
QList<JobTransaction> fromJournal(const QList<RunTransaction>& sent);

// Asks the node at url; done runs once on the event loop.
void check(const QString& url, const web3::Route& route, const QList<JobTransaction>& sent,
           std::function<void(const Check&)> done);

inline const QString kMinedLine = QStringLiteral("上次运行的交易已上链，未再次执行，txHash:");
inline const QString kPendingLine = QStringLiteral("上次运行的交易仍在等待上链，未再次执行，txHash:");
inline const QString kNonceUsedLine = QStringLiteral("上次运行的交易 %1 的 nonce %2 已被使用，为免重复付款未再次执行");
inline const QString kUncheckedLine = QStringLiteral("无法在链上核对上次运行的交易，为免重复付款未执行: ");

} // namespace priorTransactions
