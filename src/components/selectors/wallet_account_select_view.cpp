/*
 * Provides a wallet picker whose text field carries a count box at its left. The picker holds the
 * chosen wallets and turns them into text through textFor; when the field's text changes, the
 * field reads the count back from the picker.
 */
#include "components/selectors/wallet_account_select_view.h"

#include "components/selectors/wallet_range.h"

#include <QLabel>
#include <QVBoxLayout>

WalletAccountInput::WalletAccountInput(WalletPicker* picker, QWidget* parent) : PickerField(picker, parent)
{
    m_box = new QLabel(QStringLiteral("0"), this);
    m_box->setObjectName(QStringLiteral("walletCountBox"));
    m_box->setAlignment(Qt::AlignCenter);
    // The count comes from the picker's list, so that list must be up to date before the text is
    // set. A longer number widens the box, hence the new layout.
    connect(this, &QLineEdit::textChanged, this, [this] {
        m_box->setText(QString::number(count()));
        layoutDecorations();
    });
}

// The number of chosen wallets (the text only shows them).
int WalletAccountInput::count() const { return int(m_picker->chosen().size()); }

void WalletAccountInput::layoutDecorations()
{
    // Runs first, so the text margins set below are the ones that stay.
    PickerField::layoutDecorations();
    // The box is at least 28 wide and grows with the number: at 35 the left text margin becomes
    // 39.
    const int w = std::max(28, m_box->sizeHint().width());
    m_box->setGeometry(8, (height() - 24) / 2, w, 24);
    setTextMargins(w + 4, 0, 0, 0);
}

WalletAccountSelectView::WalletAccountSelectView(ChangeFn onChanged, bool dialogStyle, bool oneWallet,
                                                 QWidget* parent)
    : WalletPicker(std::move(onChanged), RowStyle::account, oneWallet, dialogStyle,
                   dialogStyle ? 480 : 520, parent)
{
    setObjectName(QStringLiteral("walletAccountSelectView"));
    auto* field = new WalletAccountInput(this, this);
    // oneWallet is tested first, so its hint applies whatever dialogStyle is.
    if (oneWallet)
        field->setPlaceholderText(QStringLiteral("请输入或选择一个account"));
    else if (!dialogStyle)
        field->setPlaceholderText(QStringLiteral("Enter number of accounts"));
    else
        field->setPlaceholderText(QStringLiteral("填写序号"));
    // input() casts m_field without a check, so the field has to be a WalletAccountInput.
    setField(field);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(field);
    setFocusProxy(field);
}

QString WalletAccountSelectView::textFor(const QList<Wallet>& chosen) const { return walletpick::accountText(chosen); }
