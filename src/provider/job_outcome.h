#pragma once
// The one place where a job's outcome and its transactions are decided. Every runner (task rows, batch
// transfers, exchange withdrawals) feeds a job's reports and lines in order and asks for the verdict
// only when the job's process has ended: nothing seen early decides a job that goes on sending.
//
// Reports: a run of the worker script reports on a channel of its own (WorkerReport) each transaction
// it sends, what became of it, and its verdict. Once a run has reported anything, the reports alone
// decide: its verdict, or, when it ended without one (killed, crashed), a failure naming what it left
// behind. Its output lines are only shown then, never read for the outcome.
//
// Text rules (OutcomeRule), only for a run that reported nothing: the StarkNet script, which is not
// part of the program and cannot report, and any script run without a report channel.
// - transaction: success only when the last transaction the job sent was mined with status 1
//   ("完成tx" after "txHash:", or "完成转账"); an approval ("正在授权…") is never the last transaction
//   of a swap. A receipt that never came ("未被写入进区块", or no word at all after "txHash:") makes
//   the job unconfirmed, naming the hash. A reverted receipt, an "error info: " after it, or no
//   transaction at all is a failure, with the line that says so as its reason.
//
// Unconfirmed: a job whose own last transaction (not an approval) was sent and neither mined nor known
// to be gone when the job ended, whatever its verdict said besides success, ends "unconfirmed" with the
// hash: the transaction may still land, so the job must not look failed (sent again, it would pay
// twice). The journal follows such a transaction to its end.
// - marker: a line containing the kind's marker means success.
// - withdrawal: the result line "1" or "0".
#include "utils/job_events.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct WorkerReport;

enum class OutcomeRule {
    transaction, // worker methods that send transactions and wait for their receipts
    marker,      // a fixed marker line means success (Layerswap arrival, the StarkNet script)
    withdrawal,  // the exchange withdrawals: the result line "1" or "0"
};

struct JobVerdict {
    JobOutcome outcome = JobOutcome::fail;
    QString reason;      // empty for a success
    QStringList txHashes; // every transaction hash of the job, in the order sent
    QString unconfirmedHash; // outcome unconfirmed: the hash of the transaction not seen mined

    // What the job's transactions paid for gas, as far as the job told: one entry per mined transaction
    // whose fee it reported (a reverted one pays too).
    struct Fee {
        qint64 chainId = 0; // 0: unknown
        QString wei;        // decimal text
    };
    QList<Fee> feesPaid;
    int feesUnknown = 0; // its transactions that were or may yet be mined without a fee told
};

class JobOutcomeTracker {
public:
    explicit JobOutcomeTracker(OutcomeRule rule = OutcomeRule::transaction, QString marker = {});

    // Feeds one output line (in the order they arrived).
    void feed(const QString& line);
    // Feeds one report of the job's report channel. Returns the transaction it told something new
    // about, as now known.
    std::optional<JobTransaction> report(const WorkerReport& report);
    // Whether the job has reported: then its reports decide, not its lines.
    bool reported() const { return m_reported; }
    // The job's transactions: as reported, or, for a job that reported nothing, the hashes its lines
    // named (status pending).
    QList<JobTransaction> transactions() const;

    // The transaction hashes one output line names: a 0x-hex value right after a "hash" label
    // ("txHash: 0x…", "tx hash：0x…", "转账hash：0x…", "hash:0x…"). Only for jobs that cannot report.
    static QStringList hashesInLine(const QString& line);
    // The verdict once the process has ended. stopped: the user stopped it; result: the run's final
    // output text (its lines count as output too; "脚本执行异常" when the run itself failed, "任务宿主进程已退出，
    // 任务已中止" when the warm host it ran in ended under it).
    JobVerdict finish(bool stopped, const QString& result = {}) const;

    OutcomeRule rule() const { return m_rule; }

    // True for a line that only says how a job of this rule ended (a mined transaction's "完成tx" or
    // "完成转账", a withdrawal's result "1" or "0", a marker line): runners do not show it as the
    // latest line of a batch.
    static bool isOutcomeLine(OutcomeRule rule, const QString& line, const QString& marker = {});
    const QStringList& txHashes() const { return m_hashes; }

    static inline const QString kStoppedReason = QStringLiteral("已被用户停止");
    static inline const QString kNoTransaction = QStringLiteral("未发送交易");
    static inline const QString kApprovalOnly = QStringLiteral("授权已完成，但后续交易未发送");
    static inline const QString kNoResult = QStringLiteral("未返回提币结果");
    static inline const QString kNoMarker = QStringLiteral("未见成功标记");
    static inline const QString kNoVerdict = QStringLiteral("任务未给出结果");
    static inline const QString kSentNotConfirmed = QStringLiteral("交易已发送但未确认，");

private:
    // runFailure: why the run itself failed (ScriptRuntime::kExecFailed, kHostEnded), or empty.
    JobVerdict decide(bool stopped, const QString& runFailure) const;
    void addFees(JobVerdict& v) const;
    JobVerdict reportedVerdict(const QString& runFailure) const;
    // The transaction that decides the job: its last one that is not an approval, or null.
    const JobTransaction* decidingTransaction() const;

    enum class Tx { none, pending, approvalMined, mined, reverted, unconfirmed, error };
    OutcomeRule m_rule;
    QString m_marker;
    Tx m_tx = Tx::none;
    bool m_nextIsApproval = false;
    bool m_currentIsApproval = false;
    bool m_markerSeen = false;
    int m_result = -1;      // withdrawal: 1, 0, or -1 (none yet)
    QString m_resultReason; // withdrawal: the line before the first result line
    QString m_decisive;     // the line behind the current transaction state
    QString m_lastError;    // the last "error info: " line
    QString m_lastLine;     // the last line that was not "None"
    QString m_lastAfterTx;  // the last line after the last transaction event
    QStringList m_hashes;
    // reports
    bool m_reported = false;
    QList<JobTransaction> m_transactions;
    struct Verdict {
        bool success = false;
        bool unconfirmed = false;
        QString reason;
    };
    std::optional<Verdict> m_verdict;
};
