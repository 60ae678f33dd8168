/*
 * Rehearses a batch of jobs on anvil forks and turns what they did into an outcome, gas, fee and
 * balance change per row. begin() makes one row per job and one fork per distinct RPC URL; once
 * the forks are ready, runJobs() gives the unsettled rows to a BatchRunner, which calls back into
 * makeJob() and jobEnded(). Results are then read in a fixed order: readReceipts(),
 * readBalances(), readRevertReason(), settle(). Rows and m_jobs share one index, and
 * finishIfDone() holds the end back while reads are pending. m_self keeps the object alive;
 * callbacks take weak pointers so that they do not.
 */
#include "provider/dry_run.h"

#include "provider/chain_fork.h"
#include "provider/provider_container.h"
#include "provider/rpc_info_provider.h"
#include "utils/notices.h"
#include "utils/preferences.h"
#include "web3/json_rpc.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QStandardPaths>
#include <algorithm>
#include <optional>

namespace {
using Wei = unsigned __int128;

// A JSON-RPC quantity ("0x…", at most 32 hex digits), or none.
std::optional<Wei> quantity(const QJsonValue& v)
{
    // A value that is not a JSON string (null, a missing field) becomes an empty string here and
    // is turned away by the length check.
    const QString s = v.toString();
    // 34 characters are the prefix and 32 digits, 128 bits in all, so the loop below cannot
    // overflow Wei. A bare "0x" has no digit and is refused.
    if (!s.startsWith(QLatin1String("0x")) || s.size() < 3 || s.size() > 34)
        return std::nullopt;
    Wei out = 0;
    for (qsizetype i = 2; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return std::nullopt;
        // "0x1f" gives 1, then 1 * 16 + 15 = 31.
        out = out * 16 + Wei(d);
    }
    return out;
}

std::optional<Wei> decimalWei(const QString& s)
{
    if (s.isEmpty())
        return std::nullopt;
    Wei out = 0;
    for (QChar c : s) {
        // isDigit() also accepts the digits of other scripts; the bound at 127 leaves '0' to '9',
        // for which the subtraction below holds.
        if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
        out = out * 10 + Wei(c.unicode() - u'0');
    }
    return out;
}

QString decimal(Wei v)
{
    // The loop below writes nothing for zero, so zero needs its own answer.
    if (v == 0)
        return QStringLiteral("0");
    QString out;
    while (v > 0) {
        // Digits come out lowest first and are therefore put in front: 120 builds "0", "20",
        // "120".
        out.prepend(QChar(u'0' + int(v % 10)));
        v /= 10;
    }
    return out;
}

QString signedDifference(Wei after, Wei before)
{
    // Wei is unsigned, so the smaller value is taken from the larger and the sign is written as
    // text: 100 before and 30 after gives "-70".
    return after >= before ? decimal(after - before) : QStringLiteral("-") + decimal(before - after);
}

QString symbolOf(const QString& chain)
{
    for (const AppRpcInfo& c : builtInChains())
        if (c.name == chain)
            return c.symbol;
    // A chain that is not built in is shown by its own name in place of a symbol.
    return chain.isEmpty() ? QStringLiteral("ETH") : chain;
}

// Negative numbers are clamped, so asking for the block before block 0 gives "0x0" and not a
// malformed quantity.
QString hexBlock(qint64 n) { return QStringLiteral("0x") + QString::number(std::max<qint64>(n, 0), 16); }
} // namespace

// ---- state ------------------------------------------------------------------------------------

int DryRunState::count(DryRunOutcome o) const
{
    return int(std::count_if(rows.begin(), rows.end(), [o](const DryRunRow& r) { return r.outcome == o; }));
}

QList<std::pair<QString, QString>> DryRunState::feeTotals() const
{
    // A list, not a map, keeps the symbols in the order of the rows: fees of 5 ETH, 3 BNB and 2
    // ETH wei give ETH 7, then BNB 3. A symbol whose fees are all zero or unreadable gets no
    // entry.
    QList<std::pair<QString, Wei>> sums;
    for (const DryRunRow& r : rows) {
        const Wei fee = decimalWei(r.feeWei).value_or(0);
        if (fee == 0)
            continue;
        auto it = std::find_if(sums.begin(), sums.end(), [&r](const auto& s) { return s.first == r.symbol; });
        if (it == sums.end())
            sums.append({r.symbol, fee});
        else
            it->second += fee;
    }
    QList<std::pair<QString, QString>> out;
    for (const auto& [symbol, wei] : sums)
        out.append({symbol, decimal(wei)});
    return out;
}

// ---- finding anvil, what can be rehearsed -----------------------------------------------------

QString DryRun::findAnvil()
{
    SharedPreferencesManager& prefs = SharedPreferencesManager::sharedInstance();
    const QString chosen = prefs.isLoaded() ? prefs.anvilPath() : QString();
    if (!chosen.isEmpty()) {
        const QFileInfo fi(chosen);
        // A path set in the preferences is final: when it is not an executable file the answer is
        // empty, with no fall back to the search path.
        return fi.isFile() && fi.isExecutable() ? fi.absoluteFilePath() : QString();
    }
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("anvil"));
    if (!onPath.isEmpty())
        return onPath;
    // Foundry's installer puts it here; a program started from the desktop often lacks it on its path.
    return QStandardPaths::findExecutable(QStringLiteral("anvil"), {QDir::homePath() + QStringLiteral("/.foundry/bin")});
}

QString DryRun::notRehearsedReason(const JobSpec& job)
{
    if (job.script != ExecEnum::task)
        return kNotForkable.arg(QStringLiteral("StarkNet 任务由外部脚本执行"));
    if (job.rule == OutcomeRule::withdrawal)
        return kNotForkable.arg(QStringLiteral("交易所提币需调用交易所的接口"));
    if (job.method == QLatin1String("layerswap"))
        return kNotForkable.arg(QStringLiteral("Layerswap 跨链需调用 Layerswap 的服务接口"));
    // Past this check rpcArg is a valid index with a non-blank value. begin(), makeJob() and
    // jobEnded() index args with it unchecked, so a job that fails here must never be queued.
    if (job.rpcArg < 0 || job.rpcArg >= job.args.size() || job.args[job.rpcArg].value.trimmed().isEmpty())
        return kNotForkable.arg(QStringLiteral("该任务不经由链的 RPC 执行"));
    // The fork reads the wallet's state from the node itself, not through the wallet's proxy.
    if (!job.proxy.isEmpty())
        return kNotForkable.arg(QStringLiteral("已开启按钱包代理，本地分叉会直接连接节点读取钱包数据"));
    return {};
}

// ---- the run ----------------------------------------------------------------------------------

std::shared_ptr<DryRun> DryRun::start(QList<JobSpec> jobs, Options options, const QString& title)
{
    // The constructor is private, which rules out std::make_shared.
    auto d = std::shared_ptr<DryRun>(new DryRun);
    // Set before begin(), which may already reach end(); from here the object owns itself until
    // the queued call in end() lets go.
    d->m_self = d;
    d->m_state.title = title;
    d->begin(std::move(jobs), std::move(options));
    return d;
}

DryRun::~DryRun()
{
    // stop() does nothing on a fork that no longer runs, so it may follow the one in end(). The
    // forks have no QObject parent and are deleted here.
    for (ChainFork* f : std::as_const(m_forks))
        f->stop();
    qDeleteAll(m_forks);
}

void DryRun::begin(QList<JobSpec> jobs, Options options)
{
    m_jobs = std::move(jobs);
    m_options = std::move(options);
    m_id = jobEvents::nextJobId();
    QStringList upstreams; // in the order first needed
    for (const JobSpec& spec : std::as_const(m_jobs)) {
        DryRunRow row;
        row.walletName = spec.info.walletName;
        row.walletAddress = spec.info.walletAddress;
        row.chain = spec.info.chain;
        row.kind = spec.info.kind;
        row.method = spec.info.method;
        row.symbol = symbolOf(spec.info.chain);
        if (!spec.refusal.isEmpty()) { // the real run would refuse it as well
            row.outcome = DryRunOutcome::wouldFail;
            row.reason = spec.refusal;
        } else if (const QString why = notRehearsedReason(spec); !why.isEmpty()) {
            row.outcome = DryRunOutcome::notRehearsed;
            row.reason = why;
        } else if (const QString url = spec.args[spec.rpcArg].value; !upstreams.contains(url)) {
            // URLs are compared as exact text: two jobs with the same string share a fork, two
            // spellings of one address get a fork each.
            upstreams << url;
        }
        // Refused and unrehearsed jobs get a row too, which keeps rows[i] in step with m_jobs[i].
        m_state.rows << row;
    }
    // With no URL collected, each row was settled in the loop above, so the run is done without
    // anvil being looked for.
    if (upstreams.isEmpty()) {
        end(DryRunState::Phase::done);
        return;
    }
    const QString anvil = m_options.anvil.isEmpty() ? findAnvil() : m_options.anvil;
    if (anvil.isEmpty()) {
        end(DryRunState::Phase::failed, kNoAnvil);
        return;
    }
    m_state.phase = DryRunState::Phase::forking;
    for (const QString& url : upstreams) {
        QString chain;
        // The fork takes its name for messages from the first job that uses the URL.
        for (const JobSpec& spec : std::as_const(m_jobs))
            if (spec.rpcArg >= 0 && spec.rpcArg < spec.args.size() && spec.args[spec.rpcArg].value == url) {
                chain = spec.info.chain;
                break;
            }
        auto* fork = new ChainFork(anvil, url, chain.isEmpty() ? QStringLiteral("RPC") : chain);
        fork->startTimeoutMs = m_options.forkStartTimeoutMs;
        m_forks << fork;
        m_forkOf.insert(url, fork);
        m_state.chains << fork->chain();
        connect(fork, &ChainFork::ready, this, &DryRun::forkReady);
        connect(fork, &ChainFork::failed, this, [this, fork](const QString& reason) { forkFailed(fork, reason); });
        connect(fork, &ChainFork::refused, this, [this, fork](const QString& reason) { forkRefused(fork, reason); });
    }
    emit changed(-1);
    // Started only now that m_forks is complete: forkReady() asks the whole list, and a fork that
    // was ready while it was still being filled could let the jobs begin too early.
    for (ChainFork* f : std::as_const(m_forks))
        f->start();
}

void DryRun::forkReady()
{
    // After a failed fork or a stop the phase has moved on, and a late ready() must not start
    // jobs.
    if (m_state.phase != DryRunState::Phase::forking)
        return;
    if (std::all_of(m_forks.begin(), m_forks.end(), [](ChainFork* f) { return f->isReady(); }))
        runJobs();
}

void DryRun::forkFailed(ChainFork* fork, const QString& reason)
{
    if (m_state.phase != DryRunState::Phase::forking)
        return; // a fork that dies while jobs run: its jobs fail on their own
    // One fork that fails ends the whole rehearsal, even if the others are ready.
    end(DryRunState::Phase::failed, kForkFailed.arg(fork->chain(), reason));
}

void DryRun::forkRefused(ChainFork* fork, const QString& reason)
{
    // The first refusal is the one reported; those that follow while the jobs are being stopped
    // are ignored.
    if (m_state.phase != DryRunState::Phase::running || !m_refusal.isEmpty() || m_stopping)
        return;
    // The rows would fail for the node's sake, not their own: the dry run ends with the reason.
    m_refusal = kForkRefused.arg(fork->chain(), reason);
    // m_refusal has to be set before this: end() gives it to the unsettled rows as their reason,
    // and finishIfDone() takes it as the sign to end as failed.
    stop();
}

QStringList DryRun::forkUrls() const
{
    QStringList out;
    for (ChainFork* f : m_forks)
        if (f->isReady())
            out << f->url();
    return out;
}

void DryRun::runJobs()
{
    m_state.phase = DryRunState::Phase::running;
    emit changed(-1);
    QList<BatchRunner::Item> items;
    // Settled rows are left out of items, so the two indexes differ: with row 0 settled and rows 1
    // and 2 queued this holds 1, 2, and the runner's item 0 is row 1.
    QList<int> rowOfItem;
    std::weak_ptr<DryRun> weak = m_self;
    for (int i = 0; i < m_state.rows.size(); ++i) {
        if (m_state.rows[i].settled())
            continue;
        BatchRunner::Item it;
        it.queueKey = m_jobs[i].lockKey; // one wallet's jobs in order, as in the real run
        it.walletName = m_state.rows[i].walletName;
        // The job is built when the runner asks for it, so makeJob() sees the stop flag and the
        // fork as they are at that moment.
        it.make = [weak, i]() -> JobRun::Ptr {
            auto self = weak.lock();
            return self ? self->makeJob(i) : nullptr;
        };
        items << std::move(it);
        rowOfItem << i;
    }
    BatchRunner::Callbacks cb;
    cb.counted = [weak, rowOfItem](int index, const BatchRunner::Item&, const JobVerdict& v) {
        // An index outside the list becomes row -1, which jobEnded() ignores.
        if (auto self = weak.lock())
            self->jobEnded(rowOfItem.value(index, -1), v);
    };
    // Holds the object until this function returns, should m_self be released meanwhile.
    auto keep = m_self;
    m_batch = BatchRunner::start(std::move(items), std::move(cb), m_options.limit);
    // m_batch is still null while BatchRunner::start() runs, so a finishIfDone() reached from its
    // callbacks returns early. This call catches a batch that ended within start().
    finishIfDone();
}

JobRun::Ptr DryRun::makeJob(int row)
{
    // A null return leaves no entry in m_running, by which jobEnded() knows that the row never
    // ran.
    if (m_stopping)
        return nullptr;
    // A copy: m_jobs must keep the chain's own URL, the key by which jobEnded() finds the fork
    // again.
    JobSpec spec = m_jobs[row];
    ChainFork* fork = m_forkOf.value(spec.args[spec.rpcArg].value);
    if (!fork || !fork->isReady())
        return nullptr;
    spec.args[spec.rpcArg] = ScriptArg(fork->url(), spec.args[spec.rpcArg].secret);
    // The wallet's key never goes to a rehearsal: the worker sends unsigned from the wallet's address.
    const QString sender = spec.info.walletAddress.isEmpty() ? spec.lockKey : spec.info.walletAddress;
    // Each argument marked secret is replaced, whatever its position. The RPC URL is spared
    // because it may be marked secret too and already points at the fork.
    for (int i = 0; i < spec.args.size(); ++i)
        if (i != spec.rpcArg && spec.args[i].secret)
            spec.args[i] = ScriptArg(kImpersonate + sender);
    if (spec.delayArg >= 0 && spec.delayArg < spec.args.size())
        spec.args[spec.delayArg] = ScriptArg(QStringLiteral("0")); // a rehearsal does not wait out delays
    spec.info.source = JobStart::kDryRunSource;
    spec.info.batchId = 0;
    spec.info.batchRow = -1;
    spec.info.arguments << QStringLiteral("dryRun=1");
    // Real jobs of the wallet need not wait for its rehearsal (nor it for them); its own rehearsed jobs
    // still run one after another.
    if (!spec.lockKey.isEmpty())
        spec.lockKey = QStringLiteral("dryrun/%1/").arg(m_id) + spec.lockKey;
    JobRun::Ptr job = JobRun::create(std::move(spec));
    std::weak_ptr<DryRun> weak = m_self;
    // The job owns the callbacks below; a strong pointer to itself inside one of them would keep
    // it from ever being freed.
    std::weak_ptr<JobRun> weakJob = job;
    job->onRunning = [weak, row] {
        if (auto self = weak.lock()) {
            self->m_state.rows[row].outcome = DryRunOutcome::running;
            emit self->changed(row);
        }
    };
    job->onLine = [weak, weakJob, row](const QString& line) {
        auto self = weak.lock();
        if (!self || line == QLatin1String("None"))
            return;
        self->m_state.rows[row].lastLine = line;
        // The row is marked before the job is stopped, because its verdict will then say "stopped"
        // and jobEnded() needs the mark to tell this from a user's stop. The mark also keeps
        // repeated lines from stopping the job again.
        if (line.contains(kGasWaitLine) && !self->m_waitsForGas.value(row)) {
            // The real job would wait here for the chain's price to fall: that is the answer.
            self->m_waitsForGas.insert(row, true);
            if (auto j = weakJob.lock())
                j->stop();
        }
        emit self->changed(row);
    };
    m_running.insert(row, job);
    return job;
}

// What is read from the fork after a job, step by step: its receipts (gas, fee, blocks), its wallet's
// gas-token balance before its first and after its last transaction, and for a transaction that reverted
// on the fork, the reason (the same call again at the block before it).
struct DryRun::Reading {
    int row = -1;
    DryRunOutcome outcome = DryRunOutcome::wouldFail;
    QString reason;
    QString wallet;
    std::shared_ptr<web3::JsonRpcClient> client;
    // The lowest and highest block with one of the job's transactions; -1 while no receipt has
    // given a block.
    qint64 first = -1, last = -1;
    QString reverted; // the hash of the first transaction that reverted
};

void DryRun::jobEnded(int row, const JobVerdict& v)
{
    if (row < 0 || row >= m_state.rows.size())
        return;
    // Taking the job out of m_running also drops this object's reference to it once the function
    // returns.
    const JobRun::Ptr job = m_running.take(row);
    if (!job) { // never started (the dry run was stopped first)
        settle(row, DryRunOutcome::stopped, v.reason);
        return;
    }
    DryRunOutcome outcome;
    QString reason = v.reason;
    // Asked before the verdict, which for these rows only reflects the stop() sent from onLine.
    if (m_waitsForGas.value(row)) {
        outcome = DryRunOutcome::wouldWaitForGas;
        reason = QStringLiteral("链上 gas 高于设定上限，真实执行时会等待");
    } else if (v.outcome == JobOutcome::success) {
        outcome = DryRunOutcome::wouldSucceed;
    } else if (v.outcome == JobOutcome::stopped) {
        outcome = DryRunOutcome::stopped;
    } else {
        outcome = DryRunOutcome::wouldFail;
    }
    QStringList hashes;
    // When the tracker has reports, just the transactions this job sent itself count, each hash
    // once; otherwise the verdict's hashes are used as they are.
    if (job->tracker().reported()) {
        for (const JobTransaction& tx : job->tracker().transactions())
            if (tx.sentByThisJob && !hashes.contains(tx.hash))
                hashes << tx.hash;
    } else {
        hashes = v.txHashes;
    }
    DryRunRow& r = m_state.rows[row];
    r.transactions = int(hashes.size());
    r.reason = reason;
    r.outcome = DryRunOutcome::running; // until its results are read from the fork
    const JobSpec& spec = m_jobs[row];
    ChainFork* fork = m_forkOf.value(spec.args[spec.rpcArg].value);
    // Without a transaction or a running fork there is nothing to read; gas, fee and balance
    // change keep their zero defaults.
    if (hashes.isEmpty() || !fork || !fork->isReady()) {
        settle(row, outcome, reason);
        return;
    }
    // Balanced by the one decrement in readRevertReason()'s done. Each step must therefore lead on
    // to the next even when its request fails, or the dry run would never finish.
    ++m_pendingReads;
    auto reading = std::make_shared<Reading>();
    reading->row = row;
    reading->outcome = outcome;
    reading->reason = reason;
    reading->wallet = r.walletAddress;
    reading->client = std::make_shared<web3::JsonRpcClient>(fork->url());
    readReceipts(reading, hashes);
}

void DryRun::readReceipts(const std::shared_ptr<Reading>& reading, const QStringList& hashes)
{
    QList<web3::JsonRpcClient::Call> calls;
    for (const QString& h : hashes)
        calls << web3::JsonRpcClient::Call{QStringLiteral("eth_getTransactionReceipt"), {h}};
    std::weak_ptr<DryRun> weak = m_self;
    reading->client->batch(calls, [weak, reading](Result<web3::JsonRpcClient::BatchEntries> res) {
        auto self = weak.lock();
        if (!self)
            return;
        Wei gas = 0, fee = 0;
        // A failed batch is not an error of the row: gas and fee become 0, first stays -1, and the
        // balance step is passed over.
        if (res) {
            for (const auto& e : res.value()) {
                // Entries that failed or hold no receipt object are skipped, so the sums cover the
                // receipts that could be read.
                if (!e || !*e || !e->value().isObject())
                    continue;
                const QJsonObject rc = e->value().toObject();
                const Wei used = quantity(rc.value(QStringLiteral("gasUsed"))).value_or(0);
                const Wei price = quantity(rc.value(QStringLiteral("effectiveGasPrice"))).value_or(0);
                gas += used;
                // Each transaction is priced on its own, as prices differ between blocks: 21000
                // gas at 1000000000 wei adds 21000000000000 wei.
                fee += used * price;
                if (const auto b = quantity(rc.value(QStringLiteral("blockNumber")))) {
                    const qint64 n = qint64(*b);
                    // Receipts in blocks 103 and 101 leave first = 101 and last = 103; the -1
                    // start needs the test here but not in the max below.
                    reading->first = reading->first < 0 ? n : std::min(reading->first, n);
                    reading->last = std::max(reading->last, n);
                }
                // A receipt without a readable status gives none, which is not equal to 0 and so
                // does not count as reverted.
                if (reading->reverted.isEmpty() && quantity(rc.value(QStringLiteral("status"))) == Wei(0))
                    reading->reverted = rc.value(QStringLiteral("transactionHash")).toString();
            }
        }
        DryRunRow& r = self->m_state.rows[reading->row];
        r.gasUsed = quint64(gas);
        r.feeWei = decimal(fee);
        self->readBalances(reading);
    });
}

void DryRun::readBalances(const std::shared_ptr<Reading>& reading)
{
    // No block is known or no address is given, so no balance can be asked for; the chain of reads
    // still goes on.
    if (reading->first < 0 || reading->wallet.isEmpty()) {
        readRevertReason(reading);
        return;
    }
    std::weak_ptr<DryRun> weak = m_self;
    // A block's balance is the one after its transactions, hence first - 1 for "before": blocks
    // 101 to 103 compare 100 with 103. Fees are part of the change, and so is anything else that
    // moved the wallet's balance in between.
    reading->client->batch(
        {{QStringLiteral("eth_getBalance"), {reading->wallet, hexBlock(reading->first - 1)}},
         {QStringLiteral("eth_getBalance"), {reading->wallet, hexBlock(reading->last)}}},
        [weak, reading](Result<web3::JsonRpcClient::BatchEntries> res) {
            auto self = weak.lock();
            if (!self)
                return;
            // Both balances are needed for a difference; if either is missing the row keeps "0".
            if (res && res.value().size() == 2 && res.value()[0] && *res.value()[0] && res.value()[1] && *res.value()[1]) {
                const auto before = quantity(res.value()[0]->value());
                const auto after = quantity(res.value()[1]->value());
                if (before && after)
                    self->m_state.rows[reading->row].balanceChangeWei = signedDifference(*after, *before);
            }
            self->readRevertReason(reading);
        });
}

void DryRun::readRevertReason(const std::shared_ptr<Reading>& reading)
{
    std::weak_ptr<DryRun> weak = m_self;
    // The single way out of the reads. The count goes down before settle(), whose finishIfDone()
    // would otherwise still see this read as pending and not end the run.
    auto done = [weak, reading] {
        if (auto self = weak.lock()) {
            --self->m_pendingReads;
            self->settle(reading->row, reading->outcome, reading->reason);
        }
    };
    // A job that succeeded in spite of a reverted transaction, was stopped or would wait for gas
    // keeps its outcome and reason as they are.
    if (reading->reverted.isEmpty() || reading->outcome != DryRunOutcome::wouldFail) {
        done();
        return;
    }
    reading->client->call(QStringLiteral("eth_getTransactionByHash"), {reading->reverted},
                          [weak, reading, done](Result<QJsonValue> tx) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!tx || !tx.value().isObject()) {
            done();
            return;
        }
        const QJsonObject t = tx.value().toObject();
        const qint64 block = qint64(quantity(t.value(QStringLiteral("blockNumber"))).value_or(1));
        // The transaction object calls its payload "input", while the call object takes it as
        // "data".
        QJsonObject call{{"from", t.value(QStringLiteral("from"))},
                         {"to", t.value(QStringLiteral("to"))},
                         {"value", t.value(QStringLiteral("value"))},
                         {"gas", t.value(QStringLiteral("gas"))},
                         {"data", t.value(QStringLiteral("input"))}};
        // A transaction mined in block 120 is tried again on block 119, "0x77", the state before
        // its block. Transactions ahead of it in the same block are not part of that state.
        reading->client->call(QStringLiteral("eth_call"), {call, hexBlock(block - 1)},
                              [reading, done](Result<QJsonValue> answer) {
            // If the call succeeds this time there is no error to quote, and the worker's own
            // reason stays.
            if (!answer) // the node's error names the revert ("execution reverted: …")
                reading->reason = kReverted.arg(answer.error(), reading->reason);
            done();
        });
    });
}

void DryRun::settle(int row, DryRunOutcome outcome, const QString& reason)
{
    DryRunRow& r = m_state.rows[row];
    r.outcome = outcome;
    // A reason is dropped for success, so a row that carries one has something to explain.
    r.reason = outcome == DryRunOutcome::wouldSucceed ? QString() : reason;
    emit changed(row);
    finishIfDone();
}

void DryRun::finishIfDone()
{
    // Called after each settled row and from stop(); whichever call comes last finds the
    // conditions met and ends the run. Pending reads still need the forks, which end() stops.
    if (m_state.phase != DryRunState::Phase::running || m_pendingReads > 0)
        return;
    // A batch that has not finished may still start jobs or report verdicts.
    if (!m_batch || !m_batch->finished())
        return;
    if (std::all_of(m_state.rows.begin(), m_state.rows.end(), [](const DryRunRow& r) { return r.settled(); }))
        end(m_refusal.isEmpty() ? DryRunState::Phase::done : DryRunState::Phase::failed, m_refusal);
}

void DryRun::end(DryRunState::Phase phase, const QString& message)
{
    // The first end counts; a second would emit finished() twice.
    if (m_state.finished())
        return;
    // Stopped but not deleted: forkFailed() comes here from within a fork's own signal, and
    // m_forkOf still points to the forks.
    for (ChainFork* f : std::as_const(m_forks))
        f->stop();
    if (phase == DryRunState::Phase::failed || m_stopping)
        for (DryRunRow& r : m_state.rows)
            if (!r.settled()) {
                // After a stop the open rows become stopped, with the node's refusal as reason if
                // that was the cause. When a fork or anvil was missing they go back to queued, as
                // they never ran.
                r.outcome = m_stopping ? DryRunOutcome::stopped : DryRunOutcome::queued;
                if (m_stopping)
                    r.reason = m_refusal.isEmpty() ? JobOutcomeTracker::kStoppedReason : m_refusal;
            }
    m_state.phase = phase;
    m_state.message = message;
    emit changed(-1);
    // finished() goes out from the event loop, so that whoever started the dry run can connect to it
    // first, even when it ended at once (no anvil).
    QMetaObject::invokeMethod(
        this,
        [this] {
            // m_self is emptied into a local, so the object outlives the signal and, if nobody
            // else holds it, is destroyed when this lambda returns.
            auto keep = std::exchange(m_self, nullptr);
            emit finished();
        },
        Qt::QueuedConnection);
}

void DryRun::stop()
{
    if (m_state.finished() || m_stopping)
        return;
    // Set before anything else: makeJob() refuses new jobs by it, and end() marks the open rows as
    // stopped.
    m_stopping = true;
    // No batch exists yet in this phase, so the run ends directly, as done and not as failed.
    if (m_state.phase == DryRunState::Phase::forking) {
        end(DryRunState::Phase::done);
        return;
    }
    auto keep = m_self;
    if (m_batch)
        m_batch->stop();
    // Ends the run now if nothing is left; otherwise the last jobEnded() or pending read does so
    // as the stopped jobs report in.
    finishIfDone();
}

// ---- the window's dry run ---------------------------------------------------------------------

bool DryRunNotifier::start(QList<JobSpec> jobs, const QString& title, DryRun::Options options)
{
    if (running()) {
        showToast(kBusy);
        return false;
    }
    // The previous run has finished but may still be held elsewhere; its signals must no longer
    // reach this view.
    if (m_current)
        m_current->disconnect(this);
    m_current = DryRun::start(std::move(jobs), std::move(options), title);
    const QPointer<DryRunNotifier> self(this);
    DryRun* run = m_current.get();
    // The state is taken over only while this run is the current one; run is a plain pointer, so
    // the comparison comes before its use.
    connect(run, &DryRun::changed, this, [self, run] {
        if (self && self->m_current.get() == run)
            self->setState(run->state());
    });
    // Changes emitted inside DryRun::start() came before the connection above, so the state
    // reached so far is copied by hand.
    setState(m_current->state());
    // Without anvil the run has already failed here. A batch with nothing to rehearse is done at
    // once instead, and counts as started.
    if (m_current->state().phase == DryRunState::Phase::failed) {
        showToast(m_current->state().message);
        return false;
    }
    return true;
}

void DryRunNotifier::stop()
{
    // m_current is kept, as the stopped jobs still have to report and their rows are shown through
    // it.
    if (m_current)
        m_current->stop();
}

DryRunNotifier& dryRunProvider(ProviderContainer& ref) { return ref.read<DryRunNotifier>(); }
