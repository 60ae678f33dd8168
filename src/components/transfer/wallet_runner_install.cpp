#include "components/transfer/wallet_runner_install.h"

#include "components/transfer/wallet_transfer_dialog_widget.h"
#include "components/wallet/wallet_runner_hooks.h"
#include "components/withdraw/wallet_withdraw_dialog_widget.h"
#include "provider/provider_container.h"
#include "provider/wallet_bn_withdraw_provider.h"
#include "provider/wallet_okx_withdraw_provider.h"
#include "provider/wallet_tranfer_provider.h"

namespace {
template <typename State>
RunnerBannerState banner(const State& s)
{
    return RunnerBannerState{s.isOpen, s.successLength, int(s.errorList.size()), s.log, s.isDone};
}
}

void installWalletRunnerHooks()
{
    WalletRunnerHook& transfer = walletRunnerHook(WalletRunner::transfer);
    transfer.state = [](ProviderContainer& ref) { return banner(walletTransferProvider(ref).state()); };
    transfer.notifier = [](ProviderContainer& ref) -> NotifierBase* { return &walletTransferProvider(ref); };
    transfer.clear = [](ProviderContainer& ref) { walletTransferProvider(ref).clear(); };
    transfer.openDialog = [](ProviderContainer& ref, QWidget* parent) {
        WalletTransferDialogWidget::openOver(&ref, parent);
    };

    WalletRunnerHook& okx = walletRunnerHook(WalletRunner::okx);
    okx.state = [](ProviderContainer& ref) { return banner(okxWalletWithdrawProvider(ref).state()); };
    okx.notifier = [](ProviderContainer& ref) -> NotifierBase* { return &okxWalletWithdrawProvider(ref); };
    okx.clear = [](ProviderContainer& ref) { okxWalletWithdrawProvider(ref).clear(); };
    okx.openDialog = [](ProviderContainer& ref, QWidget* parent) {
        WalletWithdrawDialogWidget::openOver(&ref, QStringLiteral("okx"), parent);
    };

    WalletRunnerHook& bn = walletRunnerHook(WalletRunner::bn);
    bn.state = [](ProviderContainer& ref) { return banner(bnWalletWithdrawProvider(ref).state()); };
    bn.notifier = [](ProviderContainer& ref) -> NotifierBase* { return &bnWalletWithdrawProvider(ref); };
    bn.clear = [](ProviderContainer& ref) { bnWalletWithdrawProvider(ref).clear(); };
    bn.openDialog = [](ProviderContainer& ref, QWidget* parent) {
        WalletWithdrawDialogWidget::openOver(&ref, QStringLiteral("bn"), parent);
    };
}
