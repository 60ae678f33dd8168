/*
 * Implements the three transfer forms over a shared base that owns the token, amount, gas and
 * delay rows and both buttons. Input callbacks write each edit into the base's members, while
 * wallets are read from the pickers when _save runs. Both buttons first commit pending picker
 * edits and then call the subclass's _save, which gathers the wallets, runs check and hands the
 * batch to walletTransferProvider. With m_dryRun set it makes the dry-run call instead and returns
 * false, so the form stays open. A subclass constructor calls buildRest after adding its own
 * pickers, since the remaining rows are appended to the same column.
 */
#include "components/transfer/transfer_forms.h"

#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/common/labelled_field.h"
#include "components/selectors/wallet_account_select_view.h"
#include "components/task/dry_run_dialog_widget.h"
#include "components/transfer/transfer_choose_coin_view.h"
#include "components/transfer/wallet_transfer_input.h"
#include "provider/dry_run.h"
#include "provider/provider_container.h"
#include "provider/rpc_info_provider.h"
#include "provider/rpc_setting_provider.h"
#include "provider/wallet_transfer_provider.h"
#include "utils/input_check.h"
#include "utils/notices.h"
#include "components/common/style_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString kPickerTip = QStringLiteral(
    "可以在下拉菜单中勾选账户，也可以输入指定序号范围。例如输入1-10并按下回车，则为钱包列表中1-10号钱包。注意，可多次输入，但不要有序号重叠。");
const QString kAmountTip = QStringLiteral(
    "可输入具体数量、百分比、指定起始的范围。例如，输入 0.23，数量即为0.23;输入 40%则数量为账户中该代币余额的 40%;输入 0.5-0.8，则数量为 0.5到 0.8中的随机数");
const QString kGasTip = QStringLiteral("可输入具体的gas值，单位为gwei，或不填写，不填写则默认为当前链上gas。");
const QString kDelayTip = QStringLiteral(
    "可输入具体值或指定起始范围，单位为秒。例如输入10，则任务执行延迟为10秒；输入10-100，则任务执行延迟为10秒到100秒之间的某个随机数。");
const QString kNote = QStringLiteral(
    "请确保您输入的地址准确无误。如果地址不正确，您的转账可能会失败或转入错误的地址，这可能导致资金的丢失或无法恢复。");

// The single sender or receiver follows its picker: a wallet unticked there (the picker empty) is no
// longer the one the form sends from or to, and the submit asks for one again.
std::optional<Wallet> firstOf(const QList<Wallet>& chosen)
{
    return chosen.isEmpty() ? std::nullopt : std::optional<Wallet>(chosen.first());
}
}

// With followsChain false, m_chain keeps its initial ETH whatever the chooser reports. With
// spinner false, the button shows no loading state, though m_busy is still set and still blocks a
// second start.
TransferForm::TransferForm(ProviderContainer* ref, bool followsChain, bool spinner, std::function<void()> onClose,
                           QWidget* parent)
    : QWidget(parent), m_ref(ref), m_followsChain(followsChain), m_spinner(spinner), m_onClose(std::move(onClose))
{
}

QWidget* TransferForm::box(QWidget* content)
{
    auto* frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("transferBox"));
    frame->setAttribute(Qt::WA_StyledBackground);
    auto* lay = new QVBoxLayout(frame);
    lay->setContentsMargins(16, 12, 16, 16);
    lay->addWidget(content);
    return frame;
}

QWidget* TransferForm::titled(const QString& title, const QString& tip, QWidget* field)
{
    return labelledField(this, title, tip, field, {.captionGap = 6, .helpGap = 8, .helpWidth = 300});
}

WalletAccountSelectView* TransferForm::picker(bool oneWallet, const QString& name)
{
    auto* p = new WalletAccountSelectView({}, true, oneWallet, this);
    p->setObjectName(name);
    return p;
}

void TransferForm::buildRest(QVBoxLayout* col, const QString& chainNote)
{
    // The chooser reports from inside its constructor, so onCoin can run before m_coin is assigned
    // and must not use it.
    m_coin = new TransferChooseCoinView(m_ref, [this](const QString& c, const QString& t) { onCoin(c, t); }, this);
    col->addWidget(m_coin);
    if (!chainNote.isEmpty()) {
        auto* note = new QLabel(chainNote, this);
        note->setObjectName(QStringLiteral("chainNote"));
        note->setWordWrap(true);
        style_role::set(note, style_role::kNote);
        col->addWidget(note);
    }
    // A cleared field is empty: what the user sees is what is sent.
    auto* amount = new WalletTransferInput([this](const QString& t) { m_amount = inputcheck::entered(t); });
    col->addWidget(titled(QStringLiteral("转账数量"), kAmountTip, amount));
    auto* gas = new CommonInput(QStringLiteral("默认"), [this](const QString& t) { m_gas = inputcheck::entered(t); }, CommonInput::Kind::number);
    gas->setObjectName(QStringLiteral("gasInput"));
    col->addWidget(titled(QStringLiteral("网络费用"), kGasTip, gas));
    auto* delay = new CommonInput(QStringLiteral("设置转账延迟"), [this](const QString& t) { m_delay = inputcheck::entered(t); });
    delay->setObjectName(QStringLiteral("delayInput"));
    col->addWidget(titled(QStringLiteral("转账延迟"), kDelayTip, delay));
    m_button = new CommonButton(QStringLiteral("转账"), [this] { submit(); }, {.width = 224}, this);
    m_button->setObjectName(QStringLiteral("transferButton"));
    m_dryRunButton = new CommonButton(QStringLiteral("演练"), [this] { dryRun(); },
                                      {.background = palette::kField, .border = palette::kWarning,
                                       .titleColor = palette::kWarning, .width = 112},
                                      this);
    m_dryRunButton->setObjectName(QStringLiteral("transferDryRunButton"));
    m_dryRunButton->setAccessibleName(QStringLiteral("演练"));
    m_dryRunButton->setAccessibleDescription(QStringLiteral("在本地分叉上演练这批转账，不会上链"));
    m_dryRunButton->setToolTip(m_dryRunButton->accessibleDescription());
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    row->addWidget(m_button);
    row->addWidget(m_dryRunButton);
    row->addStretch(1);
    col->addLayout(row);
    auto* note = new QLabel(kNote, this);
    note->setWordWrap(true);
    style_role::set(note, style_role::kNote);
    col->addWidget(note);
}

void TransferForm::onCoin(const QString& chain, const QString& token)
{
    if (m_followsChain)
        m_chain = chain;
    if (transferchecks::hasUrl(*m_ref, chain)) {
        m_token = token;
        // Forgetting the told chain lets the warning come again later: chain A without an address
        // tells once, a switch to B with one clears the memory, and going back to A tells again.
        m_toldUrlMissing.clear();
        return;
    }
    // One toast per cause: edits of the token field while the chain still has no address repeat nothing.
    if (m_toldUrlMissing == chain)
        return;
    m_toldUrlMissing = chain;
    // The chooser's first report comes while the dialog is still being built, before it is on screen: a
    // toast then would be drawn under it. It is shown once the dialog is up, on top of it.
    if (!isVisible()) {
        // The form is the timer's context object, so the toast is dropped if the form is destroyed
        // first. The lambda copies chain, because the reference may no longer be valid when the
        // event loop runs it.
        QTimer::singleShot(0, this, [chain] { showToast(transferchecks::urlMissing(chain)); });
        return;
    }
    showToast(transferchecks::urlMissing(chain));
}

bool TransferForm::check(transferchecks::Mode mode, const QList<Wallet>& senders, const QList<Wallet>& receivers)
{
    transferchecks::Draft d{mode, m_chain, m_token, m_amount, m_gas, m_delay, senders, receivers};
    const QString refusal = transferchecks::refusal(*m_ref, d);
    // The checks may fill in the draft's gas and delay, so both are copied back, even when the
    // draft is refused. _save passes these members to the provider; without the copy the batch
    // would get the raw entries. The text in the fields is not changed here.
    m_gas = d.gas;
    m_delay = d.delay;
    if (refusal.isEmpty())
        return true;
    showToast(refusal);
    return false;
}

void TransferForm::setBusy(bool busy)
{
    m_busy = busy;
    if (m_spinner && m_button)
        m_button->setLoading(busy);
}

void TransferForm::submit()
{
    if (m_busy)
        return;
    // Must come before _save, which reads the wallets from the pickers: a range such as 1-10 typed
    // without Enter could otherwise be missing from the batch.
    WalletPicker::commitEdits(this);
    QPointer<TransferForm> self(this);
    // The order of the conditions matters: the form may be gone once _save returns, so self is
    // tested before the member m_onClose is read. A refused batch gives false and leaves the
    // dialog open.
    if (_save() && self && m_onClose)
        m_onClose();
}

void TransferForm::dryRun()
{
    if (m_busy)
        return;
    WalletPicker::commitEdits(this);
    // While a dry run is already going, its dialog is just shown again: no checks run and no
    // second batch starts.
    if (dryRunProvider(*m_ref).running()) {
        DryRunDialogWidget::openOver(m_ref, this);
        return;
    }
    // The flag covers this one _save and is cleared straight after; left set, the next real
    // transfer would be started as a dry run. The result is not needed, since a failed check and
    // dryRunStarted both give false.
    m_dryRun = true;
    _save();
    m_dryRun = false;
}

bool TransferForm::dryRunStarted(bool started)
{
    if (started)
        DryRunDialogWidget::openOver(m_ref, this);
    return false;
}

// ---- many-to-one

TransferMoreOne::TransferMoreOne(ProviderContainer* ref, std::function<void()> onClose, QWidget* parent)
    : TransferForm(ref, true, true, std::move(onClose), parent)
{
    setObjectName(QStringLiteral("transferMoreOne"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(9);
    auto* inner = new QWidget(this);
    auto* bcol = new QVBoxLayout(inner);
    bcol->setContentsMargins(0, 0, 0, 0);
    m_senderPicker = picker(false, QStringLiteral("senderPicker"));
    m_receiverPicker = picker(true, QStringLiteral("receiverPicker"));
    bcol->addWidget(titled(QStringLiteral("Send"), kPickerTip, m_senderPicker));
    bcol->addWidget(titled(QStringLiteral("To"), QString(), m_receiverPicker));
    col->addWidget(box(inner));
    buildRest(col);
}

QList<Wallet> TransferMoreOne::senders() const { return m_senderPicker->chosen(); }
std::optional<Wallet> TransferMoreOne::receiver() const { return firstOf(m_receiverPicker->chosen()); }

bool TransferMoreOne::_save()
{
    const QList<Wallet> from = senders();
    const std::optional<Wallet> to = receiver();
    // The optional receiver becomes a list of one or none, so a missing receiver reaches check as
    // an empty list. *to is read only after check has passed.
    if (!check(transferchecks::Mode::manyToOne, from, to ? QList<Wallet>{*to} : QList<Wallet>()))
        return false;
    // This branch returns before setBusy, so a dry run leaves the form ready for a real transfer.
    if (m_dryRun)
        return dryRunStarted(
            walletTransferProvider(*m_ref).dryRunMoreOne(m_amount, m_chain, m_delay, from, m_gas, m_token, *to));
    setBusy(true);
    walletTransferProvider(*m_ref).transferMoreOne(m_amount, m_chain, m_delay, from, m_gas, m_token, *to);
    return true;
}

// ---- one-to-many

TransferOneMore::TransferOneMore(ProviderContainer* ref, std::function<void()> onClose, QWidget* parent)
    : TransferForm(ref, true, true, std::move(onClose), parent)
{
    setObjectName(QStringLiteral("transferOneMore"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(9);
    auto* inner = new QWidget(this);
    auto* bcol = new QVBoxLayout(inner);
    bcol->setContentsMargins(0, 0, 0, 0);
    m_senderPicker = picker(true, QStringLiteral("senderPicker"));
    m_receiverPicker = picker(false, QStringLiteral("receiverPicker"));
    bcol->addWidget(titled(QStringLiteral("Send"), QString(), m_senderPicker));
    bcol->addWidget(titled(QStringLiteral("To"), kPickerTip, m_receiverPicker));
    col->addWidget(box(inner));
    buildRest(col);
}

std::optional<Wallet> TransferOneMore::sender() const { return firstOf(m_senderPicker->chosen()); }
QList<Wallet> TransferOneMore::receivers() const { return m_receiverPicker->chosen(); }

bool TransferOneMore::_save()
{
    const std::optional<Wallet> from = sender();
    const QList<Wallet> to = receivers();
    // The mirror of the many-to-one form: here the sender is the side wrapped as a list of one or
    // none, and *from waits for the check to pass.
    if (!check(transferchecks::Mode::oneToMany, from ? QList<Wallet>{*from} : QList<Wallet>(), to))
        return false;
    if (m_dryRun)
        return dryRunStarted(
            walletTransferProvider(*m_ref).dryRunOneMore(m_amount, m_chain, m_delay, *from, m_gas, to, m_token));
    setBusy(true);
    // The receivers come before the token here, while transferMoreOne takes the token before its
    // receiver. Amount, chain and delay are all QString members, so the compiler may not notice a
    // mix-up among them.
    walletTransferProvider(*m_ref).transferOneMore(m_amount, m_chain, m_delay, *from, m_gas, to, m_token);
    return true;
}

// ---- many-to-many

TransferMoreMore::TransferMoreMore(ProviderContainer* ref, std::function<void()> onClose, QWidget* parent)
    : TransferForm(ref, false, false, std::move(onClose), parent)
{
    setObjectName(QStringLiteral("transferMoreMore"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(9);
    m_picker = picker(false, QStringLiteral("senderPicker"));
    col->addWidget(box(titled(QStringLiteral("Send"), QStringLiteral("转入账户为导入钱包的CSV文件中的toAdd项"), m_picker)));
    // The chooser is built here too and still updates m_token, but this form passes false for
    // followsChain, so m_chain stays ETH for the checks, and _save hands over neither chain nor
    // token.
    buildRest(col, QStringLiteral("多对多转账总是通过ETH链的RPC地址发送ETH，此处选择的链和代币不会被使用。"));
}

QList<Wallet> TransferMoreMore::wallets() const { return m_picker->chosen(); }

bool TransferMoreMore::_save()
{
    const QList<Wallet> chosen = wallets();
    // No receivers are passed, as each wallet is sent to its own toAdd.
    if (!check(transferchecks::Mode::manyToMany, chosen, {}))
        return false;
    if (m_dryRun)
        return dryRunStarted(walletTransferProvider(*m_ref).dryRunMoreMore(m_amount, m_delay, chosen, m_gas));
    // This sets m_busy alone: the form was made with spinner false, so the button keeps its look.
    setBusy(true);
    walletTransferProvider(*m_ref).transferMoreMore(m_amount, m_delay, chosen, m_gas);
    return true;
}
