#include "pages/wallet_page.h"

#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/common/palette.h"
#include "components/history/history_dialog_widget.h"
#include "components/common/confirm_dialog.h"
#include "components/transfer/wallet_runner_install.h"
#include "components/wallet/wallet_balance_dialog.h"
#include "components/wallet/wallet_list_view.h"
#include "components/wallet/wallet_runner_hooks.h"
#include "provider/all_balance_provider.h"
#include "provider/app_init_info.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/proxy_check_provider.h"
#include "components/common/accessibility.h"
#include "components/common/chain_chooser.h"
#include "components/common/icons.h"
#include "utils/notices.h"
#include "utils/preferences.h"

#include <QAccessible>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {
CommonButtonOptions outlined(int width = 112)
{
    CommonButtonOptions o;
    o.background = palette::kField;
    o.border = palette::kBorder;
    o.width = width;
    return o;
}
}

WalletPage::WalletPage(ProviderContainer* ref, QWidget* parent) : QWidget(parent), m_ref(ref)
{
    installWalletRunnerHooks(); // the transfer and withdrawal dialogs, states and banners
    setObjectName(QStringLiteral("walletPage"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(32, 28, 32, 24);
    col->setSpacing(16);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    ImportWalletDataNotifier& wallets = importWalletDataProvider(*ref);
    m_search = new SearchInput(QStringLiteral("搜索钱包"), [ref](const QString& text) {
        importWalletDataProvider(*ref).filterWallet(text);
    }, this);
    m_search->setObjectName(QStringLiteral("walletSearch"));
    top->addWidget(m_search, 1);
    top->addWidget(_buildFailedProxyFilter());
    auto* del = new CommonButton(QStringLiteral("删除钱包"), [this] { _deleteTicked(); }, outlined(), this);
    del->setObjectName(QStringLiteral("deleteWalletsButton"));
    auto* clear = new CommonButton(QStringLiteral("取消选择"), [ref] { importWalletDataProvider(*ref).clearActive(); },
                                   outlined(), this);
    clear->setObjectName(QStringLiteral("clearSelectionButton"));
    m_import = new CommonButton(QStringLiteral("导入钱包"), [ref] { (void)importWalletDataProvider(*ref).importWallet(); },
                                {.width = 168}, this);
    m_import->setObjectName(QStringLiteral("importWalletButton"));
    top->addWidget(del);
    top->addWidget(clear);
    top->addWidget(m_import);
    top->addWidget(makeHistoryButton(this)); // the run journal
    col->addLayout(top);

    m_list = new WalletListView(ref, this);
    m_list->rows()->onTransfer = [this] { _transfer(); };
    col->addWidget(m_list, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(12);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("selectedCount"));
    bottom->addWidget(m_count);
    bottom->addStretch(1);
    auto* balance = new CommonButton(QStringLiteral("查询余额"), [this] { _openBalanceDialog(); }, {.width = 128}, this);
    balance->setObjectName(QStringLiteral("queryBalanceButton"));
    auto* proxies = new CommonButton(QStringLiteral("检查代理"), [this] { checkProxies(); }, {.width = 128}, this);
    proxies->setObjectName(QStringLiteral("checkProxyButton"));
    proxies->setToolTip(QStringLiteral("经选中钱包 ip 栏中的代理访问代理检查地址（设置页），显示延迟和出口 IP"));
    auto* transfer = new CommonButton(QStringLiteral("批量转账"), [this] { _transfer(); }, {.width = 128}, this);
    transfer->setObjectName(QStringLiteral("batchTransferButton"));
    auto* okx = new CommonButton(QStringLiteral("OKX API 提币"), [this] { _withdraw(true); }, {.width = 128}, this);
    okx->setObjectName(QStringLiteral("okxWithdrawButton"));
    auto* bn = new CommonButton(QStringLiteral("BN API提币"), [this] { _withdraw(false); }, {.width = 128}, this);
    bn->setObjectName(QStringLiteral("bnWithdrawButton"));
    for (auto* b : {balance, proxies, transfer, okx, bn})
        bottom->addWidget(b);
    col->addLayout(bottom);

    connect(&wallets, &NotifierBase::changed, this, &WalletPage::_redraw);
    connect(&proxyCheckProvider(*ref), &NotifierBase::changed, this, &WalletPage::_proxyChecksChanged);
    _redraw();
}

// "只看代理失败": a check option beside the filter field.
QWidget* WalletPage::_buildFailedProxyFilter()
{
    m_failedFilter = new QWidget(this);
    m_failedFilter->setObjectName(QStringLiteral("failedProxyFilter"));
    auto* r = new QHBoxLayout(m_failedFilter);
    r->setContentsMargins(4, 0, 4, 0);
    r->setSpacing(8);
    m_failedFilterIcon = new QLabel(m_failedFilter);
    m_failedFilterIcon->setFixedSize(20, 20);
    r->addWidget(m_failedFilterIcon);
    r->addWidget(new QLabel(QStringLiteral("只看代理失败"), m_failedFilter));
    m_failedFilter->setCursor(Qt::PointingHandCursor);
    m_failedFilter->setToolTip(QStringLiteral("只显示上次“检查代理”失败的钱包"));
    a11y::makePressable(m_failedFilter, {.name = QStringLiteral("只看代理失败"), .description = m_failedFilter->toolTip(),
                                         .checkBox = true, .checked = [this] { return m_onlyFailedProxies; }});
    m_failedFilter->installEventFilter(this);
    _redrawFailedFilter();
    return m_failedFilter;
}

bool WalletPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_failedFilter && event->type() == QEvent::MouseButtonRelease) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && m_failedFilter->rect().contains(e->position().toPoint()))
            setOnlyFailedProxies(!m_onlyFailedProxies);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void WalletPage::_redrawFailedFilter()
{
    m_failedFilterIcon->setPixmap(icons::pixmap(ChainChooser::checkboxIcon(m_onlyFailedProxies), QSize(20, 20)));
}

void WalletPage::setOnlyFailedProxies(bool on)
{
    m_onlyFailedProxies = on;
    ImportWalletDataNotifier& wallets = importWalletDataProvider(*m_ref);
    if (on)
        wallets.limitTo(proxyCheckProvider(*m_ref).failedAccounts());
    else
        wallets.limitTo(std::nullopt);
    _redrawFailedFilter();
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent ev(m_failedFilter, changed);
        QAccessible::updateAccessibility(&ev);
    }
}

void WalletPage::checkProxies()
{
    const WalletDataState& s = importWalletDataProvider(*m_ref).state();
    QHash<QString, qsizetype> shown;
    for (qsizetype i = s.filterWallets.size() - 1; i >= 0; --i)
        shown.insert(s.filterWallets.at(i).accountName, i);
    QList<Wallet> chosen;
    m_lastChecked.clear();
    for (const QString& name : s.selectAccounts)
        if (const auto it = shown.constFind(name); it != shown.constEnd()) {
            chosen << s.filterWallets.at(*it);
            m_lastChecked << name;
        }
    if (chosen.isEmpty()) {
        showToast(QStringLiteral("请先选择钱包"));
        return;
    }
    m_checking = true;
    proxyCheckProvider(*m_ref).check(chosen, QUrl(SharedPreferencesManager::sharedInstance().proxyCheckUrl()));
}

void WalletPage::_proxyChecksChanged()
{
    ProxyCheckNotifier& checks = proxyCheckProvider(*m_ref);
    if (m_onlyFailedProxies && !checks.running())
        importWalletDataProvider(*m_ref).limitTo(checks.failedAccounts());
    if (m_checking && !checks.running()) {
        m_checking = false;
        int ok = 0, failed = 0;
        for (const QString& name : std::as_const(m_lastChecked)) {
            const auto st = checks.state().byAccount.value(name).status;
            ok += st == ProxyCheckResult::Status::ok;
            failed += st == ProxyCheckResult::Status::failed;
        }
        showToast(QStringLiteral("代理检查完成：可用 %1 个，失败 %2 个").arg(ok).arg(failed));
    }
}

void WalletPage::_redraw()
{
    const WalletDataState& s = importWalletDataProvider(*m_ref).state();
    m_count->setText(QString::number(s.selectAccounts.size()) + QStringLiteral(" 选项"));
    m_import->setText(s.isLoading ? QStringLiteral("导入钱包(%1 / %2)").arg(s.progress).arg(s.total)
                                  : QStringLiteral("导入钱包"));
    m_import->update();
}

void WalletPage::_deleteTicked()
{
    ImportWalletDataNotifier& wallets = importWalletDataProvider(*m_ref);
    if (wallets.state().selectAccounts.isEmpty()) {
        showToast(QStringLiteral("请先选择钱包"));
        return;
    }
    const QString text = QStringLiteral("确定删除选中的 %1 个钱包吗？删除后无法恢复。").arg(wallets.state().selectAccounts.size());
    ProviderContainer* ref = m_ref;
    askConfirm(this, text, QStringLiteral("删除"), [ref] {
        auto r = importWalletDataProvider(*ref).clearAnyWallet();
        if (r) {
            showToast(QStringLiteral("删除成功"));
        } else {
            Notices::console(r.error());
            showToast(QStringLiteral("删除失败"));
        }
    });
}

void WalletPage::_openBalanceDialog()
{
    allBalanceSuccessProvider(*m_ref).reset();
    WalletBalanceDialogWidget::openOver(m_ref, this);
}

void WalletPage::_transfer()
{
    if (!appInitInfoProvider(*m_ref).state().rpc) {
        showToast(QStringLiteral("请选链查币余额再转账"));
        return;
    }
    if (auto& h = walletRunnerHook(WalletRunner::transfer); h.openDialog)
        h.openDialog(*m_ref, this);
}

void WalletPage::_withdraw(bool okx)
{
    const WalletRunnerHook& h = walletRunnerHook(okx ? WalletRunner::okx : WalletRunner::bn);
    const RunnerBannerState st = h.state ? h.state(*m_ref) : RunnerBannerState();
    if (!st.isDone) {
        showToast(okx ? QStringLiteral("okx 提币任务正在进行中") : QStringLiteral("bn 提币任务正在进行中"));
        return;
    }
    if (h.openDialog)
        h.openDialog(*m_ref, this);
}
