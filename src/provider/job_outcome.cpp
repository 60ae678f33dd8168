#include "provider/job_outcome.h"

#include <cctype>
#include <utility>

namespace {
const QString kErrorInfo = QStringLiteral("error info:");
const QString kReverted = QStringLiteral("交易失败(reverted)");
const QString kNotMined = QStringLiteral("未被写入进区块");
const QString kDoneTx = QStringLiteral("完成tx");
const QString kDoneTransfer = QStringLiteral("完成转账");
const QString kApproving = QStringLiteral("正在授权");
const QString kExecFailed = QStringLiteral("脚本执行异常");

// The hash at the end of a "txHash:" line or of a reverted / unconfirmed line.
QString hashIn(const QString& line)
{
    const qsizetype at = line.lastIndexOf(QStringLiteral("0x"));
    if (at < 0)
        return {};
    qsizetype end = at + 2;
    while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end].toLatin1())))
        ++end;
    return line.mid(at, end - at);
}
} // namespace

bool JobOutcomeTracker::isOutcomeLine(OutcomeRule rule, const QString& raw, const QString& marker)
{
    const QString line = raw.trimmed();
    switch (rule) {
    case OutcomeRule::transaction: return line.contains(kDoneTx) || line.contains(kDoneTransfer);
    case OutcomeRule::withdrawal: return line == QLatin1String("1") || line == QLatin1String("0");
    case OutcomeRule::marker: return !marker.isEmpty() && line.contains(marker);
    }
    return false;
}

JobOutcomeTracker::JobOutcomeTracker(OutcomeRule rule, QString marker) : m_rule(rule), m_marker(std::move(marker)) {}

void JobOutcomeTracker::feed(const QString& raw)
{
    const QString line = raw.trimmed();
    if (line.isEmpty() || line == QLatin1String("None"))
        return;
    const QString previous = std::exchange(m_lastLine, line);
    if (line.startsWith(kErrorInfo) || line == QLatin1String("Invalid function name"))
        m_lastError = line;
    if (!m_marker.isEmpty() && line.contains(m_marker))
        m_markerSeen = true;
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
            addHash(hashIn(line));
        m_tx = state;
        m_decisive = line;
        m_lastAfterTx.clear();
    };
    if (line.contains(kApproving)) {
        m_nextIsApproval = true;
    } else if (line.startsWith(QStringLiteral("txHash:"))) {
        decide(Tx::pending, true);
        m_currentIsApproval = std::exchange(m_nextIsApproval, false);
        return;
    } else if (line.contains(kDoneTx) || line.contains(kDoneTransfer)) {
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
        decide(Tx::error, false);
        return;
    } else if (line.contains(QStringLiteral("hash:")) || line.contains(QStringLiteral("hash："))) {
        addHash(hashIn(line)); // a bridge's deposit and the like: kept, never a receipt
    }
    m_lastAfterTx = line;
}

JobVerdict JobOutcomeTracker::finish(bool stopped, const QString& result) const
{
    JobOutcomeTracker t = *this;
    const bool execFailed = result == kExecFailed;
    if (!execFailed)
        for (const QString& l : result.split(QLatin1Char('\n')))
            t.feed(l);
    JobVerdict v;
    v.txHashes = t.m_hashes;
    if (stopped) {
        v.outcome = JobOutcome::stopped;
        v.reason = kStoppedReason;
        return v;
    }
    auto fail = [&v](const QString& reason) {
        v.outcome = JobOutcome::fail;
        v.reason = reason;
        return v;
    };
    const QString fallback = execFailed ? kExecFailed : QString();
    switch (t.m_rule) {
    case OutcomeRule::marker:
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
    case Tx::unconfirmed:
    case Tx::error:
        return fail(t.m_decisive);
    case Tx::pending:
        return fail(!fallback.isEmpty() ? fallback
                                        : QStringLiteral("交易已发送但未确认，") + t.m_decisive);
    case Tx::approvalMined:
        if (!fallback.isEmpty())
            return fail(fallback);
        return fail(t.m_lastAfterTx.isEmpty() ? kApprovalOnly : t.m_lastAfterTx);
    case Tx::none:
        break;
    }
    if (!fallback.isEmpty())
        return fail(fallback);
    return fail(t.m_lastLine.isEmpty() ? kNoTransaction : t.m_lastLine);
}
