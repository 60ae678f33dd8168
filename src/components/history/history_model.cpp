/*
 * Keeps the runs, one compact key per run and the list of shown rows in step for a table view.
 * setRuns and mergeRuns change the runs with their keys, setFilter changes the filter, and all
 * three end in refilter, which rebuilds m_rows inside a model reset. rowCount, run, data and
 * shownRuns go through m_rows, so a table row is not an index into m_all. The keys hold indexes
 * into three dictionaries, which lets refilter test a text once per dictionary entry instead of
 * once per run.
 */
#include "components/history/history_model.h"

#include "components/common/palette.h"

#include <QColor>
#include <QDateTime>
#include <QSet>
#include <QTimeZone>
#include <algorithm>

HistoryModel::HistoryModel(QObject* parent) : QAbstractTableModel(parent) {}

// Equal texts held in different buffers get separate entries; the filter result is the same, since
// refilter judges each entry by its text. Both addresses must match for a hit, so two wallets with
// the same name but different addresses stay apart.
int HistoryModel::Dict::of(const QString& a, const QString& b)
{
    const QPair<const void*, const void*> k(a.constData(), b.constData());
    auto it = index.constFind(k);
    if (it != index.constEnd())
        return it.value();
    const int i = int(texts.size());
    texts.emplace_back(a, b);
    index.insert(k, i);
    return i;
}

HistoryModel::Key HistoryModel::keyOf(const RunRecord& r)
{
    return Key{m_wallets.of(r.walletName, r.walletAddress), m_kinds.of(r.kind), m_outcomes.of(r.outcome), r.startedMs};
}

void HistoryModel::rebuildKeys()
{
    // Indexes from the old dictionaries mean nothing in fresh ones, so all keys are made again.
    // Texts that no run uses any more are dropped here; mergeRuns only adds entries.
    m_wallets = {};
    m_kinds = {};
    m_outcomes = {};
    m_keys.clear();
    m_keys.reserve(m_all.size());
    for (const RunRecord& r : m_all)
        m_keys.push_back(keyOf(r));
}

void HistoryModel::setRuns(QList<RunRecord> runs)
{
    m_all.clear();
    m_all.reserve(runs.size());
    // The list is taken by value and the non-const loop detaches it, so moving records out leaves
    // a list still held by the caller intact.
    for (RunRecord& r : runs)
        m_all.push_back(std::move(r));
    rebuildKeys();
    refilter();
}

void HistoryModel::mergeRuns(const QList<RunRecord>& runs)
{
    if (runs.isEmpty())
        return;
    // Points into runs, which outlives the map. When an id occurs twice, the later record wins.
    QHash<qint64, const RunRecord*> byId;
    for (const RunRecord& r : runs)
        byId.insert(r.id, &r);
    // Changed runs are recent: look from the newest end.
    for (size_t i = 0; i < m_all.size() && !byId.isEmpty(); ++i) {
        auto it = byId.find(m_all[i].id);
        if (it != byId.end()) {
            m_all[i] = **it;
            m_keys[i] = keyOf(m_all[i]);
            byId.erase(it);
        }
    }
    // What is left has an id not held yet. With 9, 8, 7 held and 10, 8, 11 given, 8 is replaced in
    // place and the sorted 11, 10 go in front: 11, 10, 9, 8, 7. The new block is not compared with
    // the held ids, so newest first relies on new ids being the higher ones.
    if (!byId.isEmpty()) {
        std::vector<RunRecord> fresh;
        for (const RunRecord* r : std::as_const(byId))
            fresh.push_back(*r);
        std::sort(fresh.begin(), fresh.end(), [](const RunRecord& a, const RunRecord& b) { return a.id > b.id; });
        // The keys are made before the records are moved into m_all, because a moved-from record
        // no longer has dependable texts.
        std::vector<Key> keys;
        for (const RunRecord& r : fresh)
            keys.push_back(keyOf(r));
        m_all.insert(m_all.begin(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        m_keys.insert(m_keys.begin(), keys.begin(), keys.end());
    }
    // Needed even if the filter is unchanged: runs put in front shift the indexes that m_rows
    // holds.
    refilter();
}

void HistoryModel::setFilter(const HistoryFilter& filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    refilter();
}

void HistoryModel::refilter()
{
    const auto [fromMs, toMs] = runhistory::dateRangeMs(m_filter);
    // Decide once per distinct wallet, kind and outcome; the pass over the runs only looks them up.
    std::vector<char> walletOk(m_wallets.texts.size(), 1), kindOk(m_kinds.texts.size(), 1),
        outcomeOk(m_outcomes.texts.size(), 1);
    if (!m_filter.wallet.isEmpty())
        for (size_t i = 0; i < walletOk.size(); ++i)
            walletOk[i] = m_wallets.texts[i].first.contains(m_filter.wallet, Qt::CaseInsensitive)
                || m_wallets.texts[i].second.contains(m_filter.wallet, Qt::CaseInsensitive);
    if (!m_filter.kind.isEmpty())
        for (size_t i = 0; i < kindOk.size(); ++i)
            kindOk[i] = m_kinds.texts[i].first == m_filter.kind;
    if (!m_filter.outcome.isEmpty())
        for (size_t i = 0; i < outcomeOk.size(); ++i) {
            // An unfinished run has an empty outcome, so it is matched under runningName();
            // otherwise choosing that name in the filter would find nothing.
            const QString& o = m_outcomes.texts[i].first;
            outcomeOk[i] = (o.isEmpty() ? runningName() : o) == m_filter.outcome;
        }
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(m_all.size());
    for (int i = 0; i < int(m_keys.size()); ++i) {
        const Key& k = m_keys[i];
        // The range includes its start and excludes its end: with 1000 to 2000, a run started at
        // 1000 is shown and one at 2000 is not.
        if (walletOk[k.wallet] && kindOk[k.kind] && outcomeOk[k.outcome] && k.started >= fromMs && k.started < toMs)
            m_rows.push_back(i);
    }
    endResetModel();
}

// The pointer leads into m_all, so it must not be kept across setRuns or mergeRuns.
const RunRecord* HistoryModel::run(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    return &m_all[m_rows[row]];
}

QStringList HistoryModel::kinds() const
{
    // The dictionary can hold one kind several times under different buffers; the set compares by
    // value and merges them.
    QSet<QString> set;
    for (const auto& k : m_kinds.texts)
        set.insert(k.first);
    QStringList out(set.begin(), set.end());
    out.removeAll(QString());
    out.sort();
    return out;
}

QList<RunRecord> HistoryModel::shownRuns() const
{
    QList<RunRecord> out;
    out.reserve(m_rows.size());
    for (int i : m_rows)
        out << m_all[i];
    return out;
}

int HistoryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int HistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    // An invalid index has row -1, for which run() gives null, so the cell stays empty.
    const RunRecord* r = run(index.row());
    if (!r)
        return {};
    // Gives the record's id, which stays the same when filtering or merging moves the run to
    // another row.
    if (role == RunIndexRole)
        return r->id;
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case colStarted: return timeText(r->startedMs);
        case colWallet: return r->walletName;
        case colAddress: return r->walletAddress;
        case colKind: return r->method.isEmpty() || role == Qt::DisplayRole ? r->kind : r->kind + QStringLiteral(" · ") + r->method;
        case colChain: return r->chain;
        case colOutcome: return outcomeText(*r);
        case colReason: return r->reason;
        case colHashes:
            // A run whose transaction was replaced (sped up, cancelled) shows its chain: original → replacements.
            if (!r->replacedBy.isEmpty())
                return r->chainText(role == Qt::DisplayRole ? QStringLiteral(" → ") : QStringLiteral("\n→ "));
            return r->hashes.join(role == Qt::DisplayRole ? QStringLiteral("  ") : QStringLiteral("\n"));
        }
    }
    if (role == Qt::ForegroundRole && index.column() == colOutcome) {
        // The whole shown text is compared, so any outcome text other than these four gets the
        // stopped colour.
        const QString o = outcomeText(*r);
        if (o == QLatin1String("success"))
            return palette::kStatusSuccess;
        if (o == QLatin1String("fail"))
            return palette::kStatusFail;
        if (o == QLatin1String("running") || o == QLatin1String("unconfirmed"))
            return palette::kStatusRunning;
        return palette::kStatusStopped;
    }
    return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case colStarted: return QStringLiteral("开始时间");
    case colWallet: return QStringLiteral("钱包名字");
    case colAddress: return QStringLiteral("钱包地址");
    case colKind: return QStringLiteral("类型");
    case colChain: return QStringLiteral("链");
    case colOutcome: return QStringLiteral("结果");
    case colReason: return QStringLiteral("原因");
    case colHashes: return QStringLiteral("交易哈希");
    }
    return {};
}
