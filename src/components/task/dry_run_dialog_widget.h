#pragma once
// What the window's dry run ("演练") did, live: a banner that says it is a dry run on local forks (nothing
// reaches the chain) with its phase and totals, and one row per job: wallet, chain, job, its dry-run
// outcome, gas used, fee at the fork's prices, the wallet's gas-token change and the reason. It observes
// DryRunNotifier and offers to stop the dry run.
#include <QDialog>

class ProviderContainer;
class QLabel;
class QTableWidget;
class CommonButton;
struct DryRunState;
struct DryRunRow;

class DryRunDialogWidget : public QDialog {
    Q_OBJECT
public:
    explicit DryRunDialogWidget(ProviderContainer* ref, QWidget* parent = nullptr);

    // Opens the dialog over parent's window (one at a time: an open one is raised) and returns it.
    static DryRunDialogWidget* openOver(ProviderContainer* ref, QWidget* parent);

    QLabel* banner() const { return m_banner; }
    QTableWidget* table() const { return m_table; }

    // The banner's text for a state, and a row's outcome text ("演练·可成功", …).
    static QString bannerText(const DryRunState& s);
    static QString outcomeText(const DryRunRow& r);
    // An amount in wei (signed decimal text) in whole units of symbol, exactly ("-0.0021 ETH").
    static QString amountText(const QString& wei, const QString& symbol);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void redraw();

    ProviderContainer* m_ref;
    QLabel* m_banner;
    QTableWidget* m_table;
    CommonButton* m_stop;
};
