#pragma once
// The History view: every run of the journal, newest first, filtered by wallet, kind, outcome and
// date. The chosen run's transaction hashes are listed in full below the table: selectable, copied with
// "复制", and opened in the chain's block explorer. "导出CSV" writes the shown runs to a CSV file.
#include <QDialog>
#include <QTimer>
#include <QUrl>

#include "components/common/common_button.h"
class HistoryModel;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QListWidget;
class QTableView;
class QVBoxLayout;
class RunJournal;
struct RunRecord;
class SearchInput;

class HistoryDialogWidget : public QDialog {
    Q_OBJECT
public:
    explicit HistoryDialogWidget(RunJournal& journal, QWidget* parent = nullptr);

    // Opens a dialog over parent's window (modal, not blocking) and returns it.
    static HistoryDialogWidget* openOver(QWidget* parent, RunJournal* journal = nullptr);

    HistoryModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QListWidget* hashList() const { return m_hashes; }
    SearchInput* walletInput() const { return m_wallet; }
    QComboBox* kindBox() const { return m_kind; }
    QComboBox* outcomeBox() const { return m_outcome; }
    QCheckBox* dateCheck() const { return m_useDates; }
    QDateEdit* fromEdit() const { return m_from; }
    QDateEdit* toEdit() const { return m_to; }
    QLabel* details() const { return m_details; }
    // Whether the runs beyond the newest few are still being read.
    bool isLoading() const { return m_loading; }

    // Shows the run of the given table row below the table.
    void selectRow(int row);
    // Copies the selected hashes of the list (all of them when none is selected), one per line.
    void copyHashes();
    // Copies the text of a table cell (a run's hashes one per line).
    void copyCell(const QModelIndex& index);
    // The explorer page of a hash of the shown run; empty when its chain has none.
    QUrl explorerUrl(const QString& hash) const;
    void openExplorer(const QString& hash);
    // Writes the shown runs to path; false with a toast when the file cannot be written.
    bool exportCsv(const QString& path);
    // Speeds up (or cancels) the shown run's unconfirmed transaction after the user confirms, within the
    // gas cap typed beside the buttons; shown only for an unconfirmed run.
    void replaceShownRun(bool speedUp);
    QWidget* replaceBar() const { return m_replaceBar; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The parts of the view, built in reading order (which is the order Tab walks).
    void _buildFilterBar(QVBoxLayout* col);
    void _buildRunTable(QVBoxLayout* col);
    void _buildRunDetails(QVBoxLayout* col);
    void _loadRuns();
    void _connectFilters();
    void _followJournal();
    void _applyFilter();
    void _refreshKinds();
    void _showRun();
    void _export();
    void _mergeChanged();
    void _allLoaded(QList<RunRecord> runs);
    void _updateCount();

    RunJournal& m_journal;
    HistoryModel* m_model;
    QTableView* m_table;
    QListWidget* m_hashes;
    SearchInput* m_wallet;
    QComboBox* m_kind;
    QComboBox* m_outcome;
    QCheckBox* m_useDates;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QLabel* m_count;
    QLabel* m_details;
    QWidget* m_replaceBar = nullptr;
    class QLineEdit* m_gasCap = nullptr;
    CommonButton* m_speedUp = nullptr;
    CommonButton* m_cancelTx = nullptr;
    qint64 m_shownRun = 0;
    qsizetype m_shownHashes = -1;
    QString m_shownOutcome;
    QList<qint64> m_changed;
    QList<qint64> m_changedWhileLoading;
    bool m_loading = false;
    QTimer m_mergeTimer;
};

// The "历史记录" button of the Task and Wallet pages.
CommonButton* makeHistoryButton(QWidget* parent);
