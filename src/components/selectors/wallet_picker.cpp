#include "components/selectors/wallet_picker.h"

#include "components/common/accessibility.h"
#include "components/common/icons.h"
#include "components/common/palette.h"
#include "components/selectors/wallet_alert_view.h"
#include "components/selectors/wallet_range.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "utils/global_ref.h"
#include "components/common/style_roles.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QSet>
#include <QToolButton>
#include <algorithm>
#include <limits>

PickerField::PickerField(WalletPicker* picker, QWidget* parent) : QLineEdit(parent), m_picker(picker)
{
    setObjectName(QStringLiteral("walletPickerField"));
    setFixedHeight(44);
    // The text shows every chosen wallet: no limit on its length (the default stops at 32767).
    setMaxLength(std::numeric_limits<int>::max());
    connect(this, &QLineEdit::textEdited, this, [this] { m_picker->markEdited(); });
    // Text put in by an assistive tool or a paste arrives without textEdited: any text that is not the
    // picker's own display is the user's too.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (t != m_picker->shownText())
            m_picker->markEdited();
    });
    m_arrow = new QToolButton(this);
    m_arrow->setObjectName(QStringLiteral("walletPickerArrow"));
    m_arrow->setFocusPolicy(Qt::NoFocus);
    m_arrow->setAccessibleName(QStringLiteral("选择钱包"));
    m_arrow->setCursor(Qt::PointingHandCursor);
    m_arrow->setIcon(icons::icon(QStringLiteral("arrow-down.svg"), QSize(18, 18), palette::kMuted));
    m_arrow->setIconSize(QSize(18, 18));
    style_role::set(m_arrow, style_role::kPlainButton);
    // The arrow opens the list, and closes it when it is open (a click elsewhere closes it too; an
    // assistive tool presses the arrow again).
    connect(m_arrow, &QToolButton::clicked, this, [this] {
        if (WalletAlertView* open = m_picker->dropDown(); open && open->isVisible())
            open->close();
        else
            m_picker->openDropDown();
    });
    connect(this, &QLineEdit::returnPressed, this, [this] {
        // Enter ends the editing: the focus leaves the field and the range entry runs.
        if (hasFocus())
            clearFocus();
        else
            m_picker->commitEdit();
    });
}

void PickerField::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    if (e->reason() != Qt::PopupFocusReason) // a context menu is not the end of editing
        m_picker->commitEdit();
}

void PickerField::keyPressEvent(QKeyEvent* e)
{
    // The list from the keyboard, as in a drop-down box.
    if (a11y::opensDropDown(e)) {
        m_picker->openDropDown();
        e->accept();
        return;
    }
    if ((e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) && m_picker->removeLast()) {
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
    // Enter ends the editing here; it must not reach a dialog's default button too.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        e->accept();
}

void PickerField::resizeEvent(QResizeEvent* e)
{
    QLineEdit::resizeEvent(e);
    layoutDecorations();
}

void PickerField::layoutDecorations()
{
    m_arrow->setGeometry(width() - 36, (height() - 28) / 2, 28, 28);
}

WalletPicker::WalletPicker(ChangeFn onChanged, RowStyle rowStyle, bool oneWallet, bool dialogStyle,
                           int dropDownWidth, QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)), m_rowStyle(rowStyle), m_oneWallet(oneWallet),
      m_dialogStyle(dialogStyle), m_dropDownWidth(dropDownWidth)
{
}

WalletPicker::~WalletPicker()
{
    if (m_alert)
        delete m_alert.data();
}

void WalletPicker::setField(PickerField* field)
{
    m_field = field;
    if (m_dialogStyle)
        style_role::set(field, style_role::kDialogField);
}

QList<Wallet> WalletPicker::allWallets() const
{
    if (m_source)
        return m_source();
    if (ProviderContainer* ref = GlobalRef::instance().ref)
        return importWalletDataProvider(*ref).state().wallets;
    return {};
}

WalletAlertView* WalletPicker::openDropDown()
{
    commitEdit(); // a range typed before opening the list shows there ticked
    if (m_alert)
        m_alert->close();
    m_alert = new WalletAlertView(this, window());
    return m_alert;
}

void WalletPicker::setChosenQuietly(QList<Wallet> chosen)
{
    m_chosen = std::move(chosen);
    showChosen();
}

void WalletPicker::showChosen()
{
    m_shown = textFor(m_chosen);
    m_edited = false;
    m_field->setText(m_shown);
}

void WalletPicker::changed()
{
    showChosen();
    if (m_onChanged)
        m_onChanged(m_chosen);
}

void WalletPicker::toggleWallet(const Wallet& w)
{
    const QString k = walletpick::key(w);
    const auto found = std::find_if(m_chosen.begin(), m_chosen.end(),
                                    [&](const Wallet& c) { return walletpick::key(c) == k; });
    const bool wasChosen = found != m_chosen.end();
    if (m_oneWallet) {
        // one wallet: a chosen wallet is unchosen, any other replaces the choice
        m_chosen.clear();
        if (!wasChosen)
            m_chosen.append(w);
    } else if (wasChosen) {
        m_chosen.erase(found);
    } else {
        m_chosen.append(w);
    }
    changed();
}

void WalletPicker::selectAll(const QList<Wallet>& all)
{
    QSet<QString> have;
    have.reserve(m_chosen.size() + all.size());
    for (const Wallet& c : m_chosen)
        have.insert(walletpick::key(c));
    m_chosen.reserve(m_chosen.size() + all.size());
    for (const Wallet& w : all) {
        QString k = walletpick::key(w);
        if (have.contains(k))
            continue;
        have.insert(std::move(k));
        m_chosen.append(w);
    }
    changed();
}

void WalletPicker::deselectAll()
{
    m_chosen.clear();
    changed();
}

void WalletPicker::commitEdit()
{
    if (!m_edited)
        return;
    m_edited = false;
    // Only what was put in after the picker's own text counts: the serial numbers and names it shows
    // are not an entry.
    QString text = m_field->text();
    if (!m_shown.isEmpty() && text.startsWith(m_shown)) {
        text = text.mid(m_shown.size());
        while (!text.isEmpty() && (text.front() == QChar(0x3001) || text.front().isSpace()))
            text.remove(0, 1); // the "、" a user may type before a further entry
    }
    if (m_oneWallet) {
        // one wallet: an account name chooses that wallet; a range or anything else chooses nothing
        const QString name = text.trimmed();
        const QList<Wallet> all = allWallets();
        const auto named = std::find_if(all.begin(), all.end(), [&](const Wallet& w) { return w.accountName == name; });
        if (named != all.end() && !name.isEmpty()
            && !(m_chosen.size() == 1 && walletpick::key(m_chosen.first()) == walletpick::key(*named))) {
            m_chosen = {*named};
            changed();
        } else {
            showChosen();
        }
        return;
    }
    const auto range = walletpick::parseRange(text);
    if (!range) {
        showChosen(); // no range: the field shows the chosen wallets again
        return;
    }
    walletpick::appendRange(m_chosen, allWallets(), *range);
    changed();
}

void WalletPicker::commitEdits(QWidget* root)
{
    if (!root)
        return;
    for (WalletPicker* p : root->findChildren<WalletPicker*>())
        p->commitEdit();
    if (auto* self = qobject_cast<WalletPicker*>(root))
        self->commitEdit();
}

bool WalletPicker::removeLast()
{
    if (m_oneWallet || m_chosen.isEmpty())
        return false;
    m_chosen.removeLast();
    changed();
    m_field->setCursorPosition(int(m_field->text().size()));
    return true;
}
