#pragma once
// The Setting tab: one RPC URL per built-in chain, the shared record of service and exchange keys
// (masked fields), the most jobs run at once, and the wallet import banner while no wallet exists.
#include <QStringList>
#include <QWidget>
#include <utility>

class ProviderContainer;
class CommonInput;
class CommonButton;
class ChainChooser;
class QLabel;
class QVBoxLayout;
class QScrollArea;

class SettingPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingPage(ProviderContainer* ref, QWidget* parent = nullptr);

    QString currentChain() const { return m_current; }
    // Makes name the current chain and shows its stored URL (the chain chooser's menu calls this).
    void switchChain(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;

private:
    // The parts of the page, top to bottom.
    std::pair<QWidget*, QVBoxLayout*> _buildScrollBody();
    void _buildBanner(QWidget* body, QVBoxLayout* col);
    void _buildKeyRows(QWidget* body, QVBoxLayout* col);
    void _buildRpcRow(QWidget* body, QVBoxLayout* col);
    void _buildBrowserOptions(QWidget* body, QVBoxLayout* col);
    QWidget* _buildWorkerHostOption(QWidget* parent);
    void _buildSaveRow(QWidget* body, QVBoxLayout* col);
    void _buildProxySection(QWidget* body, QVBoxLayout* col);
    void _buildDryRunRow(QWidget* body, QVBoxLayout* col);
    void _connectState();

    void _initData();
    void _save();
    void _taskMaxNumLeft();
    void _importWallet();
    void _refreshBanner();
    void _redrawOptions();
    // Turns the warm worker process on or off (stored at once; the next job follows it).
    void _toggleWorkerHost();

    ProviderContainer* m_ref;
    QStringList m_chainNames;
    QString m_current;
    bool m_hasWallets = false;
    bool m_initialized = false;
    int m_keepCache = 0;
    QString m_browserName;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_banner = nullptr;
    CommonInput* m_capmonster = nullptr;
    CommonInput* m_cap2 = nullptr;
    CommonInput* m_anticap = nullptr;
    CommonInput* m_yescap = nullptr;
    CommonInput* m_okx = nullptr;
    CommonInput* m_bn = nullptr;
    CommonInput* m_url = nullptr;
    CommonInput* m_taskMax = nullptr;
    CommonInput* m_anvilPath = nullptr;
    ChainChooser* m_chooser = nullptr;
    CommonButton* m_saveButton = nullptr;
    QLabel* m_keepCacheIcon = nullptr;
    QLabel* m_keepCacheText = nullptr;
    QWidget* m_workerHostOption = nullptr;
    QLabel* m_workerHostIcon = nullptr;
    QLabel* m_workerHostText = nullptr;
};
