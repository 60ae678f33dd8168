/*
 * Fills the transfer, okx and bn entries of the shared hook table with lambdas, so that the Wallet
 * page can show and control these modules without including their headers. Each lambda finds its
 * provider through the container passed in at the call, so nothing here keeps a container. The
 * list panel asks for the notifiers once, while it is being built, so the hooks have to be in
 * place before that.
 */
#include "components/transfer/wallet_runner_install.h"

#include "components/transfer/wallet_transfer_dialog_widget.h"
#include "components/wallet/wallet_runner_hooks.h"
#include "components/withdraw/wallet_withdraw_dialog_widget.h"
#include "provider/provider_container.h"
#include "provider/wallet_bn_withdraw_provider.h"
#include "provider/wallet_okx_withdraw_provider.h"
#include "provider/wallet_transfer_provider.h"

namespace {
// A template, because the states need only share these member names, not a type. The braces fill
// RunnerBannerState by position, so the order here must follow its fields; the cast is there
// because braces refuse an implicit narrowing.
template <typename State>
RunnerBannerState banner(const State& s)
{
    return RunnerBannerState{s.isOpen,       s.successLength, int(s.errorList.size()), s.log, s.isDone,
                             s.errorDetails, s.updated,       s.unconfirmedDetails};
}
}

void installWalletRunnerHooks()
{
    // A reference, so that the assignments land in the shared table. Each slot is tested on its
    // own: a caller that preset only openDialog still gets the other three.
    WalletRunnerHook& transfer = walletRunnerHook(WalletRunner::transfer);
    if (!transfer.state)
        transfer.state = [](ProviderContainer& ref) { return banner(walletTransferProvider(ref).state()); };
    // The provider is handed out as its NotifierBase, whose changed signal the list panel connects
    // to redrawBanners.
    if (!transfer.notifier)
        transfer.notifier = [](ProviderContainer& ref) -> NotifierBase* { return &walletTransferProvider(ref); };
    if (!transfer.clear)
        transfer.clear = [](ProviderContainer& ref) { walletTransferProvider(ref).clear(); };
    if (!transfer.openDialog)
        transfer.openDialog = [](ProviderContainer& ref, QWidget* parent) {
            WalletTransferDialogWidget::openOver(&ref, parent);
        };

    WalletRunnerHook& okx = walletRunnerHook(WalletRunner::okx);
    if (!okx.state)
        okx.state = [](ProviderContainer& ref) { return banner(okxWalletWithdrawProvider(ref).state()); };
    if (!okx.notifier)
        okx.notifier = [](ProviderContainer& ref) -> NotifierBase* { return &okxWalletWithdrawProvider(ref); };
    if (!okx.clear)
        okx.clear = [](ProviderContainer& ref) { okxWalletWithdrawProvider(ref).clear(); };
    // One dialog class serves both withdrawal hooks; the string passed to openOver is what tells
    // them apart.
    if (!okx.openDialog)
        okx.openDialog = [](ProviderContainer& ref, QWidget* parent) {
            WalletWithdrawDialogWidget::openOver(&ref, QStringLiteral("okx"), parent);
        };

    WalletRunnerHook& bn = walletRunnerHook(WalletRunner::bn);
    if (!bn.state)
        bn.state = [](ProviderContainer& ref) { return banner(bnWalletWithdrawProvider(ref).state()); };
    if (!bn.notifier)
        bn.notifier = [](ProviderContainer& ref) -> NotifierBase* { return &bnWalletWithdrawProvider(ref); };
    if (!bn.clear)
        bn.clear = [](ProviderContainer& ref) { bnWalletWithdrawProvider(ref).clear(); };
    if (!bn.openDialog)
        bn.openDialog = [](ProviderContainer& ref, QWidget* parent) {
            WalletWithdrawDialogWidget::openOver(&ref, QStringLiteral("bn"), parent);
        };
}
