/*
 * Decides how a job ended, from two sources that are kept apart. report() stores structured
 * transactions and a verdict, while feed() moves a small state machine along the printed lines;
 * both depend on getting their input in order of arrival. finish() then works on a copy: it feeds
 * the run's final text, lets decide() choose between a user stop, the reports and the text rule,
 * and adds the fees to whichever verdict came out.
 */
#include "provider/job_outcome.h"

#include "config/script_runtime.h"
#include "config/worker_report.h"

#include <QRegularExpression>
#include <utility>

namespace {
// These texts must match the worker's output character for character, since the searches for them
// are case-sensitive. If the wording changes on one side only, the event is no longer recognised.
const QString kErrorInfo = QStringLiteral("error info:");
const QString kReverted = QStringLiteral("交易失败(reverted)");
const QString kNotMined = QStringLiteral("未被写入进区块");
const QString kDoneTx = QStringLiteral("完成tx");
const QString kDoneTransfer = QStringLiteral("完成转账");
const QString kApproving = QStringLiteral("正在授权");

} // namespace

bool JobOutcomeTracker::isOutcomeLine(OutcomeRule rule, const QString& raw, const QString& marker)
{
    const QString line = raw.trimmed();
    switch (rule) {
    case OutcomeRule::transaction: return line.contains(kDoneTx) || line.contains(kDoneTransfer);
    // The whole trimmed line must be the digit, so "10" or "id 1" is not taken for a result.
    case OutcomeRule::withdrawal: return line == QLatin1String("1") || line == QLatin1String("0");
    // Every string contains the empty string, so without the first test an unset marker would
    // match each line.
    case OutcomeRule::marker: return !marker.isEmpty() && line.contains(marker);
    }
    return false;
}

JobOutcomeTracker::JobOutcomeTracker(OutcomeRule rule, QString marker) : m_rule(rule), m_marker(std::move(marker)) {}

QStringList JobOutcomeTracker::hashesInLine(const QString& line)
{
    QStringList out;
    if (!line.contains(QLatin1String("hash"), Qt::CaseInsensitive))
        return out;
    // The value must follow the label directly, with at most spaces and one separator between:
    // "txHash: 0xab" matches, "hash is 0xab" does not. The lookahead refuses a value of more than
    // 64 hex digits instead of cutting it to its first 64.
    static const QRegularExpression re(QStringLiteral("hash\\s*[:：=]?\\s*(0x[0-9a-fA-F]{1,64})(?![0-9a-fA-F])"),
                                       QRegularExpression::CaseInsensitiveOption);
    auto it = re.globalMatch(line);
    while (it.hasNext()) {
        const QString h = it.next().captured(1);
        if (!out.contains(h))
            out << h;
    }
    return out;
}

std::optional<JobTransaction> JobOutcomeTracker::report(const WorkerReport& r)
{
    // Set for every kind of report, even a bare start, so one report is enough to switch the job
    // from the text rules to the reports for good.
    m_reported = true;
    switch (r.kind) {
    case WorkerReport::Kind::transaction:
        for (const JobTransaction& t : std::as_const(m_transactions))
            if (t.hash == r.tx.hash)
                return std::nullopt; // told twice: the first word stands
        // A newly sent transaction starts as pending with block -1, whatever the report carried;
        // only a later transactionStatus report moves it on.
        m_transactions << r.tx;
        m_transactions.last().status = TxStatus::pending;
        m_transactions.last().block = -1;
        return m_transactions.last();
    case WorkerReport::Kind::transactionStatus:
        for (JobTransaction& t : m_transactions)
            if (t.hash == r.tx.hash) {
                // A repeated status returns nothing, so the caller hears only of changes. A
                // differing fee alone counts as a change.
                if (t.status == r.tx.status && t.block == r.tx.block && t.fee == r.tx.fee)
                    return std::nullopt;
                t.status = r.tx.status;
                t.block = r.tx.block;
                t.fee = r.tx.fee; // what a transaction no longer mined paid is nothing
                return t;
            }
        // What became of the transaction one of this job's transactions replaces (a speed-up or cancel
        // reports the original too): passed on, as another job's transaction.
        for (const JobTransaction& t : std::as_const(m_transactions))
            if (!t.replaces.isEmpty() && t.replaces == r.tx.hash) {
                // The original is built for the caller and not added to m_transactions, so it
                // affects neither this job's verdict nor its fees.
                JobTransaction original = JobTransaction::sent(r.tx.hash);
                original.status = r.tx.status;
                original.block = r.tx.block;
                original.fee = r.tx.fee;
                original.sentByThisJob = false;
                return original;
            }
        return std::nullopt; // a status of a transaction never reported as sent
    case WorkerReport::Kind::verdict:
        // The first verdict stands; a later one is ignored.
        if (!m_verdict)
            m_verdict = Verdict{r.success, r.unconfirmed, r.reason};
        return std::nullopt;
    case WorkerReport::Kind::start:
    case WorkerReport::Kind::withdrawal:
        return std::nullopt;
    }
    return std::nullopt;
}

QList<JobTransaction> JobOutcomeTracker::transactions() const
{
    if (m_reported)
        return m_transactions;
    QList<JobTransaction> out;
    for (const QString& h : m_hashes) {
        JobTransaction t;
        t.hash = h;
        out << t;
    }
    return out;
}

// Searches from the end and skips approvals: for approval A, swap B, approval C it gives B, and
// for approvals alone null. The pointer refers into m_transactions and holds only until that list
// changes.
const JobTransaction* JobOutcomeTracker::decidingTransaction() const
{
    for (qsizetype i = m_transactions.size() - 1; i >= 0; --i)
        if (m_transactions[i].kind != QLatin1String("approval"))
            return &m_transactions[i];
    return nullptr;
}

JobVerdict JobOutcomeTracker::reportedVerdict(const QString& runFailure) const
{
    JobVerdict v;
    for (const JobTransaction& t : m_transactions)
        v.txHashes << t.hash;
    // The job's own transaction (not an approval before it) was sent and is neither mined nor known to be
    // gone: it may still land, so the job is not a failure but unconfirmed, until its receipt tells.
    const JobTransaction* deciding = decidingTransaction();
    // The deciding transaction must also be the very last one. With a pending swap followed by
    // another approval this is false, and only a verdict that itself says unconfirmed leads to
    // that outcome.
    const bool stillOut = deciding && !m_transactions.isEmpty() && &m_transactions.last() == deciding
                          && (deciding->status == TxStatus::pending || deciding->status == TxStatus::unconfirmed);
    // Needs a non-null deciding; both conditions that lead here ensure it. A reason that already
    // names the hash is kept, otherwise it is replaced, not extended: "timeout" becomes
    // "交易已发送但未确认，txHash:0x…".
    auto unconfirmed = [&](const QString& reason) {
        v.outcome = JobOutcome::unconfirmed;
        v.reason = reason.contains(deciding->hash, Qt::CaseInsensitive)
                       ? reason
                       : kSentNotConfirmed + QStringLiteral("txHash:") + deciding->hash;
        v.unconfirmedHash = deciding->hash;
        return v;
    };
    if (m_verdict) {
        // A reported success is final, even if a transaction's last known status is still pending.
        if (m_verdict->success) {
            v.outcome = JobOutcome::success;
            return v;
        }
        if (m_verdict->unconfirmed && deciding)
            return unconfirmed(m_verdict->reason);
        if (stillOut)
            return unconfirmed(m_verdict->reason);
        v.outcome = JobOutcome::fail;
        v.reason = m_verdict->reason.isEmpty() ? kNoTransaction : m_verdict->reason;
        return v;
    }
    // The run ended without its verdict (killed, crashed): what it left behind decides.
    if (stillOut)
        return unconfirmed(QString());
    // For a run that reported, this is the one place where a printed line still counts, and only
    // as the reason: the run's own failure comes first, then the last error line, then the fixed
    // text.
    v.outcome = JobOutcome::fail;
    if (!runFailure.isEmpty())
        v.reason = runFailure;
    else if (!m_lastError.isEmpty())
        v.reason = m_lastError;
    else
        v.reason = kNoVerdict;
    return v;
}

void JobOutcomeTracker::feed(const QString& raw)
{
    const QString line = raw.trimmed();
    // Skipped before m_lastLine is set, so that a trailing blank line or "None" cannot push out
    // the line that explains a failure.
    if (line.isEmpty() || line == QLatin1String("None"))
        return;
    const QString previous = std::exchange(m_lastLine, line);
    if (line.startsWith(kErrorInfo) || line == QLatin1String("Invalid function name"))
        m_lastError = line;
    if (!m_marker.isEmpty() && line.contains(m_marker))
        m_markerSeen = true;
    // Only the first result counts. For the lines "余额不足" and "0", m_result becomes 0 and the
    // reason "余额不足", which is why the previous line is saved before m_lastLine is overwritten.
    if (m_rule == OutcomeRule::withdrawal && m_result < 0 && (line == QLatin1String("1") || line == QLatin1String("0"))) {
        m_result = line == QLatin1String("1") ? 1 : 0;
        m_resultReason = previous; // the exchange's answer, printed just before the result
    }

    auto addHash = [this](const QString& h) {
        if (!h.isEmpty() && !m_hashes.contains(h))
            m_hashes << h;
    };
    // A line that decides the state of the current transaction; later lines only add to its reason.
    auto decide = [&](Tx state, bool withHash) {
        if (withHash)
            for (const QString& h : hashesInLine(line))
                addHash(h);
        m_tx = state;
        m_decisive = line;
        m_lastAfterTx.clear();
    };
    // An approval notice only marks the next "txHash:" line as an approval. "正在授权", "txHash:0x1",
    // "完成tx" therefore ends in approvalMined, and a following "txHash:0x2", "完成tx" in mined,
    // because the mark was used up by the first hash.
    if (line.contains(kApproving)) {
        m_nextIsApproval = true;
    } else if (line.startsWith(QStringLiteral("txHash:"))) {
        decide(Tx::pending, true);
        m_currentIsApproval = std::exchange(m_nextIsApproval, false);
        return;
    } else if (line.contains(kDoneTx) || line.contains(kDoneTransfer)) {
        // The flag must be read before it is cleared. The reverted and unconfirmed branches leave
        // it set, since decide() uses it to tell an approval that was not mined from the job's own
        // transaction.
        decide(m_currentIsApproval ? Tx::approvalMined : Tx::mined, false);
        m_currentIsApproval = false;
        return;
    } else if (line.contains(kReverted)) {
        decide(Tx::reverted, true);
        return;
    } else if (line.contains(kNotMined)) {
        decide(Tx::unconfirmed, true);
        return;
    } else if (line.startsWith(kErrorInfo) || line == QLatin1String("Invalid function name")) {
        // Replaces whatever state stood before, mined included, so an error printed after "完成tx"
        // still makes the job fail.
        decide(Tx::error, false);
        return;
    } else {
        for (const QString& h : hashesInLine(line))
            addHash(h); // a bridge's deposit and the like: kept, never a receipt
    }
    // Only lines that did not decide a state get here. After a mined approval, the last of them
    // serves as the reason why nothing followed.
    m_lastAfterTx = line;
}

JobVerdict JobOutcomeTracker::finish(bool stopped, const QString& result) const
{
    // Feeding a copy leaves the tracker unchanged, so finish() can stay const and be called again
    // with the same answer.
    JobOutcomeTracker t = *this;
    // The run itself failed (it could not start, or the host it ran in ended): that says why, unless the
    // job's own lines or reports say more.
    const bool runFailed = result == ScriptRuntime::kExecFailed || result == ScriptRuntime::kHostEnded;
    // A failure text of the run is not fed as output, or it would become m_lastLine and hide what
    // the job printed last. It goes to decide() separately.
    if (!runFailed)
        for (const QString& l : result.split(QLatin1Char('\n')))
            t.feed(l);
    JobVerdict v = t.decide(stopped, runFailed ? result : QString());
    t.addFees(v);
    return v;
}

void JobOutcomeTracker::addFees(JobVerdict& v) const
{
    if (!m_reported) {
        v.feesUnknown = int(m_hashes.size()); // a script that cannot report: its lines name no fee
        return;
    }
    // A fee that was told is listed whatever the status; without one, only a mined transaction,
    // successful or reverted, counts as unknown. One success with a fee, one without and one
    // pending without give one entry and feesUnknown 1.
    for (const JobTransaction& tx : m_transactions) {
        if (!tx.fee.isEmpty())
            v.feesPaid << JobVerdict::Fee{tx.chainId, tx.fee};
        else if (tx.status == TxStatus::success || tx.status == TxStatus::reverted)
            ++v.feesUnknown;
    }
}

JobVerdict JobOutcomeTracker::decide(bool stopped, const QString& runFailure) const
{
    const JobOutcomeTracker& t = *this;
    // A stop outranks everything, even a success already seen, but the hashes are still handed
    // over so that sent transactions can be found.
    if (stopped) {
        JobVerdict v;
        for (const JobTransaction& tx : t.transactions())
            v.txHashes << tx.hash;
        v.outcome = JobOutcome::stopped;
        v.reason = kStoppedReason;
        return v;
    }
    if (t.m_reported)
        return t.reportedVerdict(runFailure);
    JobVerdict v;
    v.txHashes = t.m_hashes;
    auto fail = [&v](const QString& reason) {
        v.outcome = JobOutcome::fail;
        v.reason = reason;
        return v;
    };
    const QString& fallback = runFailure;
    switch (t.m_rule) {
    case OutcomeRule::marker:
        // Checked before the errors: once the marker has appeared, an error line does not undo the
        // success.
        if (t.m_markerSeen) {
            v.outcome = JobOutcome::success;
            return v;
        }
        if (!t.m_lastError.isEmpty())
            return fail(t.m_lastError);
        if (!fallback.isEmpty())
            return fail(fallback);
        return fail(t.m_lastLine.isEmpty() ? kNoMarker : t.m_lastLine);
    case OutcomeRule::withdrawal:
        if (t.m_result == 1) {
            v.outcome = JobOutcome::success;
            return v;
        }
        // The reason goes from specific to general: the job's error line, then the run's failure,
        // then the answer printed before a "0", and last the final line or a fixed text.
        if (!t.m_lastError.isEmpty())
            return fail(t.m_lastError);
        if (!fallback.isEmpty())
            return fail(fallback);
        if (t.m_result == 0) {
            // The exchange's answer, when the worker printed one before its result.
            return fail(t.m_resultReason.isEmpty() ? QStringLiteral("交易所拒绝提币") : t.m_resultReason);
        }
        return fail(t.m_lastLine.isEmpty() ? kNoResult : t.m_lastLine);
    case OutcomeRule::transaction:
        break;
    }
    switch (t.m_tx) {
    case Tx::mined:
        v.outcome = JobOutcome::success;
        return v;
    case Tx::reverted:
    case Tx::error:
        return fail(t.m_decisive);
    case Tx::unconfirmed:
    case Tx::pending: {
        // Sent and not seen mined: it may still land. An approval that was not mined is a failure: the
        // job's own transaction was never sent.
        const QString reason = t.m_tx == Tx::unconfirmed ? t.m_decisive : kSentNotConfirmed + t.m_decisive;
        // Without any hash there is nothing to follow, for instance after a "txHash:" line with no
        // readable value, so that case fails like an approval that was not mined.
        if (t.m_currentIsApproval || t.m_hashes.isEmpty())
            return fail(t.m_tx == Tx::pending && !fallback.isEmpty() ? fallback : reason);
        v.outcome = JobOutcome::unconfirmed;
        v.reason = reason;
        // The hash in the deciding line is preferred; a "未被写入进区块" line may name none, and then the
        // last one collected is taken.
        const QStringList named = hashesInLine(t.m_decisive);
        v.unconfirmedHash = named.isEmpty() ? t.m_hashes.last() : named.last();
        return v;
    }
    case Tx::approvalMined:
        // A mined approval alone is not a success: the run's failure, or else the last line after
        // the approval, says why the real transaction did not follow.
        if (!fallback.isEmpty())
            return fail(fallback);
        return fail(t.m_lastAfterTx.isEmpty() ? kApprovalOnly : t.m_lastAfterTx);
    case Tx::none:
        break;
    }
    // No transaction event was seen. Hashes from other lines may still be in txHashes, but they do
    // not count as proof of a mined transaction.
    if (!fallback.isEmpty())
        return fail(fallback);
    return fail(t.m_lastLine.isEmpty() ? kNoTransaction : t.m_lastLine);
}
