#pragma once
// Speed-up and cancel of a transaction that is still pending (a run the journal holds as unconfirmed):
// one job of the worker ("speedUpTx" / "cancelTx") that sends a replacement with the same nonce and
// higher fees, within the gas cap the user confirmed ("0": no cap beyond what a replacement needs). The
// worker reports the replacement with the hash it replaces, so the journal links the two and settles
// the original run by whichever of them is mined (a cancel mined: "已取消（替换交易 …）").
#include "provider/job_run.h"
#include "utils/entity.h"
#include "utils/run_journal.h"

class ProviderContainer;

namespace txreplacement {

enum class Kind { speedUp, cancel };

QString workerMethod(Kind kind); // "speedUpTx", "cancelTx"
QString kindName(Kind kind);     // "加速交易", "取消交易"

// The source this program's own runs of that kind carry: a replacement started here is this program's
// run, whoever sent the original ("cli-transfer" -> "transfer", "cli" -> "task").
QString windowSource(const QString& originalSource);

// The job (not started) replacing hash, a transaction of run, signed by wallet over rpcUrl.
JobRun::Ptr make(Kind kind, const RunRecord& run, const QString& hash, const Wallet& wallet, const QString& rpcUrl,
                 const QString& gasCapGwei);

// The same with the wallet of the run (by address, from the wallet list) and the RPC record of its
// chain from the settings; null with why set when either is missing or the run has no transaction.
JobRun::Ptr makeFor(ProviderContainer& ref, Kind kind, const RunRecord& run, const QString& gasCapGwei,
                    QString* why = nullptr);

} // namespace txreplacement
