#pragma once
// The runs of the journal as a table, newest first, with the filter of the History view (wallet name or
// address, kind, outcome, date range). Holds every run in memory once; a filter change only rebuilds the
// list of shown rows.
#include "utils/run_history.h"
#include "utils/run_journal.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QHash>
#include <vector>

class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { colStarted, colWallet, colAddress, colKind, colChain, colOutcome, colReason, colHashes, colCount };
    enum Role { RunIndexRole = Qt::UserRole + 1 };
    static QString runningName() { return runhistory::runningName(); }

    explicit HistoryModel(QObject* parent = nullptr);

    // Replaces every run (newest first).
    void setRuns(QList<RunRecord> runs);
    // Adds new runs and replaces changed ones, keeping newest first.
    void mergeRuns(const QList<RunRecord>& runs);
    void setFilter(const HistoryFilter& filter);
    const HistoryFilter& filter() const { return m_filter; }

    int totalCount() const { return int(m_all.size()); }
    const RunRecord* run(int row) const;
    QStringList kinds() const; // the distinct kinds, sorted
    // The shown runs, in the order shown.
    QList<RunRecord> shownRuns() const;

    // The run's outcome; a dry run's is marked "演练·" (runhistory::outcomeText).
    static QString outcomeText(const RunRecord& r) { return runhistory::outcomeText(r); }
    static QString timeText(qint64 ms) { return runhistory::timeText(ms); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // Distinct texts of one field, found by the address of their (shared) characters; the dictionary
    // keeps each text alive, so an address is never reused for another text.
    struct Dict {
        QHash<QPair<const void*, const void*>, int> index;
        std::vector<std::pair<QString, QString>> texts;
        int of(const QString& a, const QString& b = QString());
    };
    struct Key {
        int wallet, kind, outcome;
        qint64 started;
    };
    Key keyOf(const RunRecord& r);
    void rebuildKeys();
    void refilter();

    std::vector<RunRecord> m_all; // newest first
    std::vector<Key> m_keys;      // one per run of m_all
    std::vector<int> m_rows;      // indexes into m_all
    Dict m_wallets, m_kinds, m_outcomes;
    HistoryFilter m_filter;
};
