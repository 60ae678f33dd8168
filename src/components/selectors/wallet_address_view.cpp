/*
 * Builds the picker around a single field and supplies the text for it; choosing, range entry and
 * the drop-down are left to the WalletPicker base, which calls textFor() whenever it rewrites the
 * field.
 */
#include "components/selectors/wallet_address_view.h"

#include "components/selectors/wallet_range.h"

#include <QVBoxLayout>

WalletAddressView::WalletAddressView(const QList<Wallet>& initial, ChangeFn onChanged, QWidget* parent)
    : WalletPicker(std::move(onChanged), RowStyle::address, false, false, 520, parent)
{
    setObjectName(QStringLiteral("walletAddressView"));
    auto* field = new PickerField(this, this);
    field->setPlaceholderText(QStringLiteral("Enter number of accounts"));
    // Has to run before selectAll(), which writes the text into this field without checking for
    // null.
    setField(field);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(field);
    setFocusProxy(field);

    m_chosen.clear();
    selectAll(initial); // each wallet once, in order; calls back

}

void WalletAddressView::setWallets(const QList<Wallet>& wallets)
{
    setChosenQuietly(wallets.isEmpty() ? QList<Wallet>() : wallets);
}

QString WalletAddressView::textFor(const QList<Wallet>& chosen) const { return walletpick::addressText(chosen); }
