#include "provider/wallet_info_provider.h"

#include "provider/provider_container.h"
#include "utils/notices.h"
#include "utils/utils.h"
#include "web3/qor_function.h"

#include <QPointer>

WalletInfoNotifier::WalletInfoNotifier(const QString& address, QObject* parent)
    : StateNotifier(WalletBalanceState{false, address, std::nullopt, QStringLiteral("--"), QStringLiteral("ETH")}, parent)
{
}

void WalletInfoNotifier::_start()
{
    WalletBalanceState s = state();
    s.isLoading = true;
    s.error.reset();
    setState(std::move(s));
}

void WalletInfoNotifier::_finish(const QString& chainName, const QString& balance)
{
    WalletBalanceState s = state();
    s.isLoading = false;
    s.error.reset();
    s.rpc = chainName;
    s.balance = balance;
    setState(std::move(s));
}

void WalletInfoNotifier::_fail(const QString& error)
{
    Notices::console(error);
    WalletBalanceState s = state();
    s.isLoading = false;
    s.error = error;
    setState(std::move(s));
}

void WalletInfoNotifier::getBalance(const QString& chainName, const QString& rpcUrl, const QString& walletAddress,
                                    Done done)
{
    _start();
    QPointer<WalletInfoNotifier> self(this);
    QORfunction::getGasBalance(rpcUrl, walletAddress, [self, chainName, done](Result<QString> r) {
        if (self)
            r ? self->_finish(chainName, r.value()) : self->_fail(r.error());
        if (done)
            done(r ? std::optional<QString>(r.value()) : std::nullopt);
    });
}

void WalletInfoNotifier::getTokenBalance(const QString& walletAddress, const QString& token, const QString& rpcUrl,
                                         const QString& chainName, Done done)
{
    _start();
    QPointer<WalletInfoNotifier> self(this);
    QORfunction::checkTokenBalanceV2(rpcUrl, token, walletAddress,
                                     [self, chainName, done](Result<QORfunction::TokenBalance> r) {
                                         const std::optional<QString> text =
                                             r ? std::optional<QString>(shortestDoubleText(r.value().value)) : std::nullopt;
                                         if (self)
                                             text ? self->_finish(chainName, *text) : self->_fail(r.error());
                                         if (done)
                                             done(text);
                                     });
}

WalletInfoNotifier& WalletInfoFamily::of(const QString& address)
{
    auto it = m_records.constFind(address);
    if (it != m_records.constEnd())
        return **it;
    auto* n = new WalletInfoNotifier(address, this);
    m_records.insert(address, n);
    connect(n, &NotifierBase::changed, this, [this, address] { emit recordChanged(address); });
    return *n;
}

WalletInfoFamily& walletInfoFamily(ProviderContainer& ref) { return ref.read<WalletInfoFamily>(); }

WalletInfoNotifier& walletInfoProvider(ProviderContainer& ref, const QString& address)
{
    return walletInfoFamily(ref).of(address);
}
