/*
 * Builds a modal withdrawal form and starts the batch on one of two exchange providers, chosen by
 * the kind string. The input callbacks keep the token, chain, amount, delay and wallets in
 * members, so submitting works from these members and not from the widgets. submit() first settles
 * pending picker edits, then checks the values, then has the handle for the kind fetch the
 * credentials and start the provider. A refusal at either check shows a toast and leaves the form
 * open.
 */
#include "components/withdraw/wallet_withdraw_dialog_widget.h"
#include "components/common/dialog_frame.h"

#include "components/common/dialog_header.h"
#include "components/common/toast_layer.h"
#include "provider/withdraw_checks.h"
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/common/hover_tip_widget.h"
#include "components/selectors/wallet_account_select_view.h"
#include "components/selectors/wallet_picker.h"
#include "provider/provider_container.h"
#include "provider/rpc_setting_provider.h"
#include "provider/wallet_bn_withdraw_provider.h"
#include "provider/wallet_okx_withdraw_provider.h"
#include "utils/input_check.h"
#include "utils/notices.h"
#include "components/common/style_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kAmountTip = QStringLiteral(
    "可输入具体数量、百分比、指定起始的范围。例如，输入 0.23，数量即为0.23;输入 40%则数量为账户中该代币余额的 40%;输入 0.5-0.8，则数量为 0.5到 0.8中的随机数");
const QString kPickerTip = QStringLiteral(
    "可以在下拉菜单中勾选账户，也可以输入指定序号范围。例如输入1-10并按下回车，则为钱包列表中1-10号钱包。注意，可多次输入，但不要有序号重叠。");
const QString kDelayTip = QStringLiteral(
    "可输入具体值或指定起始范围，单位为秒。例如输入10，则任务执行延迟为10秒；输入10-100，则任务执行延迟为10秒到100秒之间的某个随机数。");

// The returned row has no parent yet; the caller must put it in a layout, which takes ownership.
// The label and the tip icon belong to parent from the start.
QHBoxLayout* heading(QWidget* parent, const QString& title, const QString& tip)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new QLabel(title, parent));
    row->addWidget(new HoverTipWidget(QStringLiteral("what.svg"), tip, 300, parent));
    row->addStretch(1);
    return row;
}
}

WalletWithdrawDialogWidget::WalletWithdrawDialogWidget(ProviderContainer* ref, const QString& kind, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_ref(ref), m_kind(kind)
{
    setObjectName(QStringLiteral("walletWithdrawDialog"));
    // With no native frame and a translucent background, the dialog's own surface is what
    // paintEvent() has dialogframe::paint() draw.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setFixedWidth(600);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(40, 28, 40, 32);
    col->setSpacing(10);
    addTitleRow(col);
    addTokenFields(col);
    addWalletPicker(col);
    addDelayField(col);
    addSubmitButton(col);
    // The dialog is a window of its own, over the main window and its toasts: it shows the toasts too,
    // or the messages of its checks would stay hidden behind it.
    new ToastLayer(this);
    // The layout has to be activated after the last row is added, so that the size hints cover all
    // of them. The larger hint then becomes the fixed height: a hint of 540 with a minimum of 560
    // gives 560. A row added after this point would have to fit into the height already fixed.
    layout()->activate();
    setFixedHeight(std::max(sizeHint().height(), minimumSizeHint().height()));
}

void WalletWithdrawDialogWidget::addTitleRow(QVBoxLayout* col)
{
    // Any kind other than "okx" gets the second title, and submit() splits the same way, so title
    // and provider agree. A third kind would need a branch in both places.
    const DialogHeader header = makeDialogHeader(
        this, m_kind == QLatin1String("okx") ? QStringLiteral("OKX API提币") : QStringLiteral("BA API提币"),
        QStringLiteral("withdrawClose"));
    header.title->setObjectName(QStringLiteral("withdrawTitle"));
    col->addLayout(header.row);
    col->addSpacing(6);
}

// The token, the exchange's chain name and the amount.
void WalletWithdrawDialogWidget::addTokenFields(QVBoxLayout* col)
{
    col->addLayout(heading(this, QStringLiteral("1.代币名称"), QStringLiteral("请输入完整的代币名称,不区分大小写")));
    // Upper-cased on entry, which is what makes the field case-insensitive as its tip promises:
    // "usdt" is kept as "USDT". The chain name below is treated the same way.
    auto* token = new CommonInput(QStringLiteral("输入代币名称"), [this](const QString& t) { m_token = inputcheck::entered(t).toUpper(); }, CommonInput::Kind::text, this);
    token->setObjectName(QStringLiteral("tokenInput"));
    col->addWidget(token);

    col->addLayout(heading(this, QStringLiteral("2.提币链名称"), QStringLiteral("具体链名称参考帮助文档")));
    auto* chain = new CommonInput(QStringLiteral("输入提币链名称"), [this](const QString& t) { m_chainName = inputcheck::entered(t).toUpper(); }, CommonInput::Kind::text, this);
    chain->setObjectName(QStringLiteral("chainInput"));
    col->addWidget(chain);

    col->addLayout(heading(this, QStringLiteral("3.提币数量"), kAmountTip));
    // Kept as text and not converted to a number, since a percentage such as 40% or a range such
    // as 0.5-0.8 is also a valid amount.
    auto* amount = new CommonInput(QStringLiteral("输入提币数量"), [this](const QString& t) { m_amount = inputcheck::entered(t); }, CommonInput::Kind::number, this);
    amount->setObjectName(QStringLiteral("amountInput"));
    col->addWidget(amount);
}

void WalletWithdrawDialogWidget::addWalletPicker(QVBoxLayout* col)
{
    col->addLayout(heading(this, QStringLiteral("4.收款账号"), kPickerTip));
    // Each callback brings the whole selection and replaces m_wallets, so wallets that were
    // unticked drop out without separate handling.
    auto* picker = new WalletAccountSelectView([this](const QList<Wallet>& w) { m_wallets = w; }, false, false, this);
    picker->setObjectName(QStringLiteral("withdrawPicker"));
    col->addWidget(picker);
}

void WalletWithdrawDialogWidget::addDelayField(QVBoxLayout* col)
{
    col->addLayout(heading(this, QStringLiteral("5.执行延迟"), kDelayTip));
    auto* note = new QLabel(QStringLiteral("*不输入延迟为0，输入10-30，即为10-30s的随机数，建议输入1-180"), this);
    style_role::set(note, style_role::kNote);
    col->addWidget(note);
    // Text for the same reason as the amount: 10 is a fixed delay in seconds, 10-30 a random one
    // within that range.
    auto* delay = new CommonInput(QStringLiteral("输入延迟数值"), [this](const QString& t) { m_delay = inputcheck::entered(t); },
                                  CommonInput::Kind::number, this);
    delay->setObjectName(QStringLiteral("delayInput"));
    col->addWidget(delay);
    col->addSpacing(10);
}

void WalletWithdrawDialogWidget::addSubmitButton(QVBoxLayout* col)
{
    auto* button = new CommonButton(QStringLiteral("提币"), [this] { submit(); }, {.width = 224}, this);
    button->setObjectName(QStringLiteral("withdrawButton"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    row->addStretch(1);
    col->addLayout(row);
}

void WalletWithdrawDialogWidget::submit()
{
    WalletPicker::commitEdits(this); // an entry left unconfirmed in the picker's field counts (or goes)
    // Runs after commitEdits() because settling the picker's entry can still change m_wallets. An
    // empty string means there is no objection; otherwise the text is shown and nothing is
    // started.
    const QString error = withdrawchecks::refusal({m_chainName, m_token, m_amount, m_delay, m_wallets});
    if (!error.isEmpty()) {
        showToast(error);
        return;
    }
    // A refusal of the handle (no or incomplete API credentials) keeps the dialog and what was typed in
    // it, with the toast on top; the dialog closes once the batch has started.
    if (m_kind == QLatin1String("okx") ? okxWithdrawHandle() : bnWithdrawHandle())
        accept();
}

// Returns the credential parts in the order the handles index them, or nullopt once the reason has
// been shown as a toast. Callers therefore only need to stop and must not report the failure
// again.
std::optional<QStringList> WalletWithdrawDialogWidget::credentials(bool okx)
{
    QString refusal;
    auto parts = withdrawchecks::credentials(*m_ref, okx, &refusal);
    if (!parts)
        showToast(refusal);
    return parts;
}

bool WalletWithdrawDialogWidget::bnWithdrawHandle()
{
    const auto parts = credentials(false);
    if (!parts)
        return false;
    // The exchange needs two parts here, at(0) and at(1). They sit between the form's own strings
    // in the argument list, so a swapped pair would still compile; keep the order in step with
    // withdraw().
    bnWalletWithdrawProvider(*m_ref).withdraw(m_amount, parts->at(0), m_chainName, m_delay, parts->at(1), m_token,
                                              m_wallets);
    return true;
}

bool WalletWithdrawDialogWidget::okxWithdrawHandle()
{
    const auto parts = credentials(true);
    if (!parts)
        return false;
    // Like bnWithdrawHandle(), but with a third credential part, passed just before the token.
    okxWalletWithdrawProvider(*m_ref).withdraw(m_amount, parts->at(0), m_chainName, m_delay, parts->at(1),
                                               parts->at(2), m_token, m_wallets);
    return true;
}

WalletWithdrawDialogWidget* WalletWithdrawDialogWidget::openOver(ProviderContainer* ref, const QString& kind,
                                                                 QWidget* parent)
{
    // The top-level window is used instead of the widget that asked, so the dialog belongs to and
    // is centred over the whole window. Without a parent, both calls get nullptr.
    QWidget* window = parent ? parent->window() : nullptr;
    auto* d = new WalletWithdrawDialogWidget(ref, kind, window);
    dialogframe::openCentred(d, window);
    return d;
}

void WalletWithdrawDialogWidget::paintEvent(QPaintEvent*)
{
    dialogframe::paint(this);
}
