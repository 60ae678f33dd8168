/*
 * Draws a picker's wallets as a tickable list over the window and passes taps back to the picker.
 * The choice lives in the picker; the model holds only a set of keys copied from it. A tap by
 * mouse, keyboard or assistive tool ends in tapRow() or tapSelectAll(), which change the picker's
 * list and then call refresh() to copy the choice back and update ticks and count. eventFilter()
 * routes mouse and key input to them and calls place() when the window is resized.
 */
#include "components/selectors/wallet_alert_view.h"

#include "components/common/accessibility.h"
#include "components/common/icons.h"
#include "components/common/palette.h"
#include "components/selectors/wallet_picker.h"
#include "components/selectors/wallet_range.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr int kHeaderHeight = 44;
constexpr int kAccountRowHeight = 44;
constexpr int kAddressRowHeight = 35;

// One row: the wallet text at the left, the tick picture at the right; chosen account rows get a light
// grey background.
class WalletRowDelegate : public QStyledItemDelegate {
public:
    WalletRowDelegate(bool accountRows, QObject* parent) : QStyledItemDelegate(parent), m_accountRows(accountRows) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(m_accountRows ? 400 : option.rect.width(), m_accountRows ? kAccountRowHeight : kAddressRowHeight);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool chosen = index.data(WalletAlertModel::ChosenRole).toBool();
        const QRect r = option.rect;
        p->save();
        if (chosen && m_accountRows)
            p->fillRect(r, palette::kLightHover);
        QFont f = option.font;
        f.setPixelSize(14);
        p->setFont(f);
        p->setPen(palette::kLightText);
        // The text starts 16 in and stops 48 short of the right edge, leaving room for the 20 wide
        // tick and its 16 margin; a 400 wide row has 336 for text.
        p->drawText(r.adjusted(16, 0, -48, 0), Qt::AlignVCenter | Qt::AlignLeft,
                    option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                  r.width() - 64));
        // "un-checkbox.svg" draws the checked look, "on-checkbox.svg" the unchecked one.
        const QString tick = chosen ? QStringLiteral("un-checkbox.svg") : QStringLiteral("on-checkbox.svg");
        p->drawPixmap(QRect(r.right() - 16 - 20, r.center().y() - 10, 20, 20), icons::pixmap(tick, QSize(20, 20)));
        if (option.state & QStyle::State_HasFocus) { // the row the keyboard is on
            p->setPen(QPen(palette::kFocusRing, 2));
            p->setBrush(Qt::NoBrush);
            p->drawRect(QRectF(r).adjusted(2, 1, -2, -1));
        }
        p->restore();
    }

private:
    bool m_accountRows;
};

} // namespace

WalletAlertModel::WalletAlertModel(QList<Wallet> all, bool accountRows, QObject* parent)
    : QAbstractListModel(parent), m_all(std::move(all)), m_accountRows(accountRows)
{
}

int WalletAlertModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_all.size()); }

QVariant WalletAlertModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_all.size())
        return {};
    const Wallet& w = m_all[index.row()];
    // Serial number 3 named Main reads "3    Main" in account rows and "3 - Main" in address rows.
    if (role == Qt::DisplayRole)
        return QString::number(w.serialNum) + (m_accountRows ? QStringLiteral("    ") : QStringLiteral(" - "))
               + w.accountName;
    if (role == ChosenRole)
        return isChosen(index.row());
    return {};
}

bool WalletAlertModel::isChosen(int row) const
{
    return row >= 0 && row < m_all.size() && m_chosen.contains(walletpick::key(m_all[row]));
}

void WalletAlertModel::setChosen(const QList<Wallet>& chosen)
{
    // Keys go into a set because isChosen() is asked for each painted row; a lookup there does not
    // slow down as the choice grows.
    m_chosen.clear();
    m_chosen.reserve(chosen.size());
    for (const Wallet& w : chosen)
        m_chosen.insert(walletpick::key(w));
    // One signal covers the whole list, since a single tap can change many rows. An empty model
    // has no index to name, so it sends none.
    if (!m_all.isEmpty())
        emit dataChanged(index(0), index(int(m_all.size()) - 1), {ChosenRole});
}

WalletAlertView::WalletAlertView(WalletPicker* picker, QWidget* window)
    : QWidget(window), m_picker(picker)
{
    setObjectName(QStringLiteral("walletAlertView"));
    setAttribute(Qt::WA_NoSystemBackground);
    const bool accountRows = picker->rowStyle() == WalletPicker::RowStyle::account;
    m_model = new WalletAlertModel(picker->allWallets(), accountRows, this);

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("walletAlertPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    auto* col = new QVBoxLayout(m_panel);
    col->setContentsMargins(0, 0, 0, 8);
    col->setSpacing(0);
    auto* header = new QWidget(m_panel);
    header->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(6);
    row->addWidget(new QLabel(QStringLiteral("已选择"), header));
    m_count = new QLabel(header);
    m_count->setObjectName(QStringLiteral("walletAlertCount"));
    row->addWidget(m_count);
    row->addWidget(new QLabel(QStringLiteral("钱包地址"), header));
    row->addStretch(1);
    // In one-wallet mode the label is not created and m_selectAll stays null, which refresh() and
    // tapSelectAll() test for.
    if (!picker->isOneWallet()) {
        m_selectAll = new QLabel(QStringLiteral("全选"), header);
        m_selectAll->setObjectName(QStringLiteral("walletSelectAll"));
        m_selectAll->setCursor(Qt::PointingHandCursor);
        m_selectAll->installEventFilter(this);
        a11y::makePressable(m_selectAll, {});
        row->addWidget(m_selectAll);
    }
    col->addWidget(header);

    m_list = new QListView(m_panel);
    m_list->setObjectName(QStringLiteral("walletAlertList"));
    m_list->setAccessibleName(QStringLiteral("钱包地址"));
    // For assistive tools each row is a checkable item whose toggle is a tap on the row.
    a11y::setCheckableRows(m_list, {.checked = [this](int row) { return m_model->isChosen(row); },
                                    .toggle = [this](int row) { tapRow(row); }});
    m_list->setModel(m_model);
    m_list->setItemDelegate(new WalletRowDelegate(accountRows, m_list));
    m_list->setUniformItemSizes(true);
    // A tick is the picker's choice, not a view selection; the view's current index serves only as
    // the keyboard position.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::TabFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // An item view gets mouse presses on its viewport but keys and focus on itself, so both are
    // filtered.
    m_list->viewport()->installEventFilter(this);
    col->addWidget(m_list, 1);

    m_list->installEventFilter(this);
    // From the keyboard: Tab goes from the field into the open list (select-all, then the rows), where
    // Space or Enter ticks the current row.
    if (QWidget* field = picker->field()) {
        QWidget* first = m_selectAll ? static_cast<QWidget*>(m_selectAll) : m_list;
        QWidget::setTabOrder(field, first);
        if (m_selectAll)
            QWidget::setTabOrder(m_selectAll, m_list);
    }
    window->installEventFilter(this);
    a11y::closeOnEscape(this, false);
    refresh();
    place();
    raise();
    show();
}

void WalletAlertView::place()
{
    QWidget* w = parentWidget();
    setGeometry(w->rect());
    if (!m_picker)
        return;
    const bool accountRows = m_picker->rowStyle() == WalletPicker::RowStyle::account;
    QWidget* field = m_picker->field();
    const QPoint below = field->mapTo(w, QPoint(0, field->height() + 10));
    const int rowH = accountRows ? kAccountRowHeight : kAddressRowHeight;
    const int width = accountRows ? m_picker->dropDownWidth() : std::clamp(field->width(), 400, 920);
    // Header, bottom margin, rows and 2 spare: five address rows give 44 + 8 + 175 + 2 = 229. No
    // rows give 54, raised to 100; eight give 334, cut to 300, and the list scrolls.
    int height = std::clamp(kHeaderHeight + 8 + int(m_model->rowCount()) * rowH + 2, 100, 300);
    // Moves the panel left when it would pass the right edge: a 400 wide panel for a field at 700
    // in a 1000 wide window starts at 600.
    int x = std::min(below.x(), std::max(0, w->width() - width));
    // Below the field when it fits there, else above it, else on the roomier side, shorter: the panel
    // never covers its field and never leaves the window.
    const int roomBelow = w->height() - below.y() - 4;
    const int roomAbove = field->mapTo(w, QPoint(0, 0)).y() - 10 - 4;
    int y = below.y();
    if (height > roomBelow) {
        if (height <= roomAbove) {
            // The added 4 takes back the edge margin, so the panel ends 10 above the field. With
            // the field's top at 500, roomAbove is 486 and a 229 high panel runs from 261 to 490.
            y = roomAbove + 4 - height;
        } else if (roomAbove > roomBelow) {
            height = std::max(100, roomAbove);
            y = std::max(0, roomAbove + 4 - height);
        } else {
            height = std::max(100, roomBelow);
            y = std::min(y, std::max(0, w->height() - height));
        }
    }
    m_panel->setGeometry(x, y, std::min(width, w->width()), height);
}

void WalletAlertView::refresh()
{
    const QList<Wallet> chosen = m_picker ? m_picker->chosen() : QList<Wallet>();
    m_model->setChosen(chosen);
    // Counts the picker's whole choice, including chosen wallets that are not in this list.
    m_count->setText(QString::number(chosen.size()));
    if (m_selectAll)
        m_selectAll->setText(m_allUsed ? QStringLiteral("取消全选") : QStringLiteral("全选"));
}

QRect WalletAlertView::rowRect(int row) const
{
    const QRect r = m_list->visualRect(m_model->index(row));
    return QRect(m_list->viewport()->mapTo(const_cast<WalletAlertView*>(this), r.topLeft()), r.size());
}

void WalletAlertView::tapRow(int row)
{
    if (!m_picker || row < 0 || row >= m_model->rowCount())
        return;
    // The picker rewrites its field and calls the form back before this returns. In one-wallet
    // mode it also drops the former choice, so all ticks are refreshed, not just this row's.
    m_picker->toggleWallet(m_model->wallet(row));
    refresh();
}

void WalletAlertView::tapSelectAll()
{
    if (!m_picker || !m_selectAll)
        return;
    // The flag records the label's own last use, not whether all rows are ticked: unticking a row
    // by hand leaves it set. With two of five wallets chosen, the first tap gives five and the
    // second none, not the earlier two.
    if (m_allUsed)
        m_picker->deselectAll();
    else
        m_picker->selectAll(m_model->wallets());
    m_allUsed = !m_allUsed;
    refresh();
}

void WalletAlertView::close() { QWidget::close(); }

// Hands the focus back only if it is still inside the layer, so that closing does not take it from
// another widget.
void WalletAlertView::closeEvent(QCloseEvent* e)
{
    e->accept();
    // the keyboard goes back to the picker's field
    if (isAncestorOf(QApplication::focusWidget()) && m_picker && m_picker->field())
        m_picker->field()->setFocus(Qt::OtherFocusReason);
    // Deferred because close() is also called from inside eventFilter() and mousePressEvent(),
    // while Qt is still delivering an event to this layer or its list.
    deleteLater();
}

void WalletAlertView::mousePressEvent(QMouseEvent* e)
{
    // anything that is neither a row nor the select-all text
    e->accept();
    // Presses on the panel's header land here as well, because plain labels and widgets pass an
    // unhandled press up to their parent.
    close();
}

bool WalletAlertView::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == parentWidget()) {
        if (e->type() == QEvent::Resize)
            place();
        return false;
    }
    if (watched == m_list && e->type() == QEvent::FocusIn && !m_list->currentIndex().isValid() &&
        m_model->rowCount() > 0)
        m_list->setCurrentIndex(m_model->index(0));
    if (watched == m_list && e->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(e);
        const bool press = k->key() == Qt::Key_Space || k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        if (press && k->modifiers() == Qt::NoModifier) {
            // Holding the key down must not flip the tick again and again; repeats are swallowed
            // without a tap.
            if (!k->isAutoRepeat())
                tapRow(m_list->currentIndex().isValid() ? m_list->currentIndex().row() : 0);
            return true;
        }
        return false;
    }
    if (e->type() != QEvent::MouseButtonPress)
        return false;
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() != Qt::LeftButton)
        return false;
    if (watched == m_selectAll) {
        tapSelectAll();
        return true;
    }
    if (watched == m_list->viewport()) {
        // The position is already in the viewport's coordinates. The empty space below the last
        // row has no index and closes the layer.
        const QModelIndex idx = m_list->indexAt(me->position().toPoint());
        if (idx.isValid())
            tapRow(idx.row());
        else
            close();
        return true;
    }
    return false;
}

void WalletAlertView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette::kPopupShade);
}
