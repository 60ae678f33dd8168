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
#include "utils/notices.h"

#include <QHBoxLayout>
#include <QLabel>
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
    auto* transfer = new CommonButton(QStringLiteral("批量转账"), [this] { _transfer(); }, {.width = 128}, this);
    transfer->setObjectName(QStringLiteral("batchTransferButton"));
    auto* okx = new CommonButton(QStringLiteral("OKX API 提币"), [this] { _withdraw(true); }, {.width = 128}, this);
    okx->setObjectName(QStringLiteral("okxWithdrawButton"));
    auto* bn = new CommonButton(QStringLiteral("BN API提币"), [this] { _withdraw(false); }, {.width = 128}, this);
    bn->setObjectName(QStringLiteral("bnWithdrawButton"));
    for (auto* b : {balance, transfer, okx, bn})
        bottom->addWidget(b);
    col->addLayout(bottom);

    connect(&wallets, &NotifierBase::changed, this, &WalletPage::_redraw);
    _redraw();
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
