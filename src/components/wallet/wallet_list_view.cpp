/*
 * Shows the wallet list panel: a header with a select-all box, self-painted rows and the result
 * banners beneath them. Painting, header captions, tooltips, cursor shape and clicks all take
 * their rectangles from WalletColumns::of, which keeps each picture and its click area together.
 * Clicks act on the providers, not on the widgets; the providers' changed signals then bring the
 * new state back to the model, the header and the banners. The transfer and withdrawal banners
 * know their modules only through walletRunnerHook, whose notifiers are connected during
 * construction.
 */
#include "components/wallet/wallet_list_view.h"

#include "components/common/confirm_dialog.h"
#include "components/common/copy_menu.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QToolTip>

#include "components/common/accessibility.h"
#include "components/common/chain_chooser.h"
#include "components/common/icons.h"
#include "components/common/line.h"
#include "components/common/palette.h"
#include "components/wallet/wallet_list_model.h"
#include "components/wallet/wallet_runner_hooks.h"
#include "provider/all_balance_provider.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "utils/notices.h"
#include "components/common/style_roles.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QHelpEvent>
#include <QToolTip>
#include <QVBoxLayout>

// Fixed columns from both sides, with the address taking what is left. A row from 0 to 999 gives
// tick 24, serial 54, name 134 and address 314 with a width of 999 - 424 - 314 = 261; then network
// 584, balance 714 and actions 864, where the delete icon stands at 920.
WalletColumns WalletColumns::of(const QRect& r)
{
    WalletColumns c;
    const int h = r.height();
    int x = r.left() + 24;
    c.tick = QRect(x, r.top() + (h - 20) / 2, 20, 20);
    c.serial = QRect(x + 30, r.top(), 70, h);
    x += 110;
    c.name = QRect(x, r.top(), 170, h);
    x += 180;
    // The steps taken by network, balance and actions plus the right margin; a change to one of
    // those widths below has to be made here too. The address keeps at least 120, so in a narrow
    // row the columns after it run past the right edge.
    const int rightFixed = 130 + 150 + 120 + 24;
    c.address = QRect(x, r.top(), qMax(120, r.right() - rightFixed - x), h);
    x = c.address.right() + 10;
    c.network = QRect(x, r.top(), 120, h);
    x += 130;
    c.balance = QRect(x, r.top(), 140, h);
    x += 150;
    c.actions = QRect(x, r.top(), 110, h);
    c.transfer = QRect(x, r.top() + (h - 24) / 2, 40, 24);
    c.remove = QRect(x + 56, r.top() + (h - 20) / 2, 20, 20);
    return c;
}

// ---- rows

WalletRowDelegate::WalletRowDelegate(ProviderContainer* ref, QObject* parent) : QStyledItemDelegate(parent), m_ref(ref) {}

// The same painter draws one row after another, so save and restore keep this row's pen, brush and
// font out of the next. The data comes through model roles only; the spinner's angle is the one
// thing the delegate holds itself.
void WalletRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (option.state & QStyle::State_MouseOver)
        p->fillRect(r, palette::kRowHover);
    const WalletColumns c = WalletColumns::of(r);
    const bool checked = index.data(WalletListModel::CheckedRole).toBool();
    p->drawPixmap(c.tick.topLeft(), icons::pixmap(ChainChooser::checkboxIcon(checked), c.tick.size()));
    const QFontMetrics fm(option.font);
    p->setFont(option.font);
    p->setPen(palette::kText);
    p->drawText(c.serial, Qt::AlignVCenter | Qt::AlignLeft, index.data(WalletListModel::SerialRole).toString());
    if (!index.data(WalletListModel::SecretErrorRole).toString().isEmpty()) { // secrets unreadable (tooltip says why)
        // The mark takes the right end of the serial column: with that column at 54 to 123 it
        // covers 105 to 120.
        const QRect mark(c.serial.right() - 18, c.serial.center().y() - 8, 16, 16);
        p->setPen(Qt::NoPen);
        p->setBrush(palette::kDanger);
        p->drawEllipse(mark);
        p->setPen(palette::kText);
        p->drawText(mark, Qt::AlignCenter, QStringLiteral("!"));
    }
    p->drawText(c.name, Qt::AlignVCenter | Qt::AlignLeft,
                fm.elidedText(index.data(WalletListModel::AccountNameRole).toString(), Qt::ElideRight, c.name.width()));
    const QString proxy = index.data(WalletListModel::ProxyRole).toString();
    if (proxy.isEmpty()) {
        p->drawText(c.address, Qt::AlignVCenter | Qt::AlignLeft,
                    fm.elidedText(index.data(WalletListModel::AddressRole).toString(), Qt::ElideMiddle, c.address.width()));
    } else { // the address above, the last proxy check of the wallet below it
        // In a row 60 high each half gets 60 / 2 - 6 = 24: the address ends at the middle of the
        // row and the proxy line starts there. Bottom and top alignment bring the two lines
        // together.
        const QRect upper(c.address.left(), c.address.top() + 6, c.address.width(), c.address.height() / 2 - 6);
        const QRect lower(c.address.left(), c.address.center().y(), c.address.width(), c.address.height() / 2 - 6);
        p->drawText(upper, Qt::AlignBottom | Qt::AlignLeft,
                    fm.elidedText(index.data(WalletListModel::AddressRole).toString(), Qt::ElideMiddle, upper.width()));
        QFont small = option.font;
        small.setPointSizeF(small.pointSizeF() * 0.85);
        p->setFont(small);
        p->setPen(index.data(WalletListModel::ProxyFailedRole).toBool() ? palette::kDanger : palette::kMuted);
        p->drawText(lower, Qt::AlignTop | Qt::AlignLeft, QFontMetrics(small).elidedText(proxy, Qt::ElideRight, lower.width()));
        // The columns that follow rely on the normal font and text colour.
        p->setFont(option.font);
        p->setPen(palette::kText);
    }
    p->drawText(c.network, Qt::AlignVCenter | Qt::AlignLeft, index.data(WalletListModel::NetworkRole).toString());
    // The order of the cases decides what is seen: a running query hides the last error, and an
    // error hides the out-of-date mark.
    if (index.data(WalletListModel::LoadingRole).toBool()) {
        const QRect spin(c.balance.left(), c.balance.center().y() - 8, 16, 16);
        p->setPen(QPen(palette::kAccent, 2, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree and anticlockwise, so the negative start turns
        // the spinner clockwise. At angle 12 it starts at -192 and spans 4320, three quarters of a
        // circle.
        p->drawArc(spin, -m_angle * 16, 270 * 16);
    } else if (index.data(WalletListModel::FailedRole).toBool()) {
        p->setPen(palette::kDanger);
        p->drawText(c.balance, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("FAIL"));
    } else if (index.data(WalletListModel::StaleRole).toBool()) { // out of date since a transfer
        p->setPen(palette::kMuted);
        p->drawText(c.balance, Qt::AlignVCenter | Qt::AlignLeft,
                    index.data(WalletListModel::BalanceRole).toString() + QStringLiteral(" (旧)"));
    } else {
        p->setPen(palette::kText);
        p->drawText(c.balance, Qt::AlignVCenter | Qt::AlignLeft, index.data(WalletListModel::BalanceRole).toString());
    }
    QFont u = option.font;
    u.setUnderline(true);
    p->setFont(u);
    p->setPen(palette::kAccent);
    p->drawText(c.transfer, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("转账"));
    p->drawPixmap(c.remove.topLeft(), icons::pixmap(QStringLiteral("delete.svg"), c.remove.size(), palette::kMuted));
    // bottom() is the last pixel row inside the rectangle. The line is drawn after the hover fill,
    // or the fill would cover it.
    p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), Line::color());
    p->restore();
}

// Reached only for points that viewportEvent has not answered itself, which it does for name and
// address. Outside the balance and network columns the base class shows the model's ToolTipRole,
// the reason why secrets could not be read.
bool WalletRowDelegate::helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    const WalletColumns c = WalletColumns::of(option.rect);
    if (e->type() == QEvent::ToolTip && (c.balance.contains(e->pos()) || c.network.contains(e->pos()))) {
        const QString tip = index.data(WalletListModel::BalanceTipRole).toString();
        // An empty tip also hides the one still open from another row or column. Returning true
        // keeps the base class from showing its own text here.
        tip.isEmpty() ? QToolTip::hideText() : QToolTip::showText(e->globalPos(), tip, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(e, view, option, index);
}

WalletRowsView::WalletRowsView(ProviderContainer* ref, WalletListModel* model, QWidget* parent)
    : QListView(parent), m_ref(ref), m_model(model)
{
    // Before anything can ask for this view's accessible interface: the row icons are buttons of their own.
    a11y::setRowActions(this, {{QStringLiteral("勾选"), [this](int r) { return columnsOf(r).tick; }},
                               {QStringLiteral("转账"), [this](int r) { return columnsOf(r).transfer; }},
                               {QStringLiteral("删除"), [this](int r) { return columnsOf(r).remove; }}});
    setObjectName(QStringLiteral("walletRows"));
    setAccessibleName(QStringLiteral("钱包列表"));
    setModel(model);
    m_delegate = new WalletRowDelegate(ref, this);
    setItemDelegate(m_delegate);
    // The view measures one row and takes its size for the rest, which keeps long lists quick;
    // rows must therefore not differ in height.
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    // Ticks are state of the import provider, not a selection of the view.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves arrive only while a button is held, and mouseMoveEvent could not
    // change the cursor over the icons.
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus); // arrow keys walk the rows; assistive tools read each row's text
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    style_role::set(this, style_role::kClearList);
    // Hover events let the view follow the row under the pointer, which the delegate sees as
    // State_MouseOver.
    viewport()->setAttribute(Qt::WA_Hover);

    m_spin = new QTimer(this);
    // 12 degrees every 40 ms is 30 steps, or 1.2 seconds, for a full turn.
    m_spin->setInterval(40);
    connect(m_spin, &QTimer::timeout, this, [this] {
        // Static, so the angle lasts from one tick to the next and a restarted timer goes on from
        // where it stopped.
        static int angle = 0;
        angle = (angle + 12) % 360;
        m_delegate->setSpinAngle(angle);
        viewport()->update();
    });
    // The timer runs only between the first query's start and the last one's end, so an idle list
    // is not repainted 25 times a second.
    connect(model, &WalletListModel::loadingChanged, this, [this](bool any) { any ? m_spin->start() : m_spin->stop(); });
}

// visualRect takes scrolling into account and uses viewport coordinates, as mouse and help events
// do, so positions can be compared with these rectangles directly.
WalletColumns WalletRowsView::columnsOf(int row) const { return WalletColumns::of(visualRect(m_model->index(row))); }

// The base class is left out on purpose: its press handling would make the row current. The icons
// act on release.
void WalletRowsView::mousePressEvent(QMouseEvent* e) { e->accept(); }

QMenu* WalletRowsView::rowMenu(int row, QPoint globalPos, bool popup)
{
    // A copy, because a reset of the model would leave a reference into its rows dangling.
    const Wallet w = m_model->wallet(row);
    return copyMenu(this,
                    {{QStringLiteral("name"), QStringLiteral("复制钱包名字"), w.accountName},
                     {QStringLiteral("address"), QStringLiteral("复制钱包地址"), w.address}},
                    globalPos, popup);
}

void WalletRowsView::contextMenuEvent(QContextMenuEvent* e)
{
    const QModelIndex idx = indexAt(e->pos());
    // The area below the last row has no index and gets no menu.
    if (!idx.isValid())
        return;
    rowMenu(idx.row(), e->globalPos());
    e->accept();
}

// Shows in full the name and address that the row may have shortened, with the last proxy check on
// a second line under the address. Other columns give an empty tip here and go on to the base
// class, which passes the event to the delegate's helpEvent.
bool WalletRowsView::viewportEvent(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        const QModelIndex idx = indexAt(he->pos());
        if (idx.isValid()) {
            const WalletColumns c = columnsOf(idx.row());
            const Wallet w = m_model->wallet(idx.row());
            const QString tip = c.name.contains(he->pos())      ? w.accountName
                                : c.address.contains(he->pos())
                                    ? w.address + (m_model->data(idx, WalletListModel::ProxyRole).toString().isEmpty()
                                                       ? QString()
                                                       : QLatin1Char('\n') + m_model->data(idx, WalletListModel::ProxyRole).toString())
                                    : QString();
            if (!tip.isEmpty()) {
                QToolTip::showText(he->globalPos(), tip, viewport());
                return true;
            }
        }
    }
    return QListView::viewportEvent(e);
}

void WalletRowsView::mouseMoveEvent(QMouseEvent* e)
{
    const QModelIndex idx = indexAt(e->position().toPoint());
    bool hand = false;
    if (idx.isValid()) {
        const WalletColumns c = columnsOf(idx.row());
        const QPoint pt = e->position().toPoint();
        // The same areas as in mouseReleaseEvent, and they must stay the same, or the hand would
        // promise a click that does nothing. The two 20 pixel icons get 4 more on each side,
        // making a target of 28.
        hand = c.tick.adjusted(-4, -4, 4, 4).contains(pt) || c.transfer.contains(pt) || c.remove.adjusted(-4, -4, 4, 4).contains(pt);
    }
    viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The base class still has to see the move for its own tracking of the pointer.
    QListView::mouseMoveEvent(e);
}

void WalletRowsView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pt = e->position().toPoint();
    const QModelIndex idx = indexAt(pt);
    if (!idx.isValid())
        return;
    const WalletColumns c = columnsOf(idx.row());
    // Copied now, because the confirmation below is answered later, when the rows may have moved.
    // The wallet is therefore deleted by account name, not by row number.
    const QString name = m_model->wallet(idx.row()).accountName;
    ImportWalletDataNotifier& wallets = importWalletDataProvider(*m_ref);
    if (c.tick.adjusted(-4, -4, 4, 4).contains(pt)) {
        wallets.setActive(name);
    } else if (c.transfer.contains(pt)) {
        // The callback may be unset, and it is not told which row was clicked.
        if (onTransfer)
            onTransfer();
    } else if (c.remove.adjusted(-4, -4, 4, 4).contains(pt)) {
        // The lambda holds the container and the name instead of this view, so running it does not
        // depend on the view still being there.
        ProviderContainer* ref = m_ref;
        askConfirm(this, QStringLiteral("确定删除 1 个钱包（%1）吗？删除后无法恢复。").arg(name), QStringLiteral("删除"),
                   [ref, name] {
                       auto r = importWalletDataProvider(*ref).clearWallet(name);
                       if (r) {
                           showToast(QStringLiteral("删除成功"));
                       } else {
                           // The cause goes to the console; the toast says only that the deletion
                           // failed.
                           Notices::console(r.error());
                           showToast(QStringLiteral("删除失败"));
                       }
                   });
    }
}

// ---- banners

namespace {
// Runs fn whenever w gets an event of the given type (a mouse release on a picture or caption that acts
// as a button, a resize); the event goes on to w as before.
void onEvent(QWidget* w, QEvent::Type type, std::function<void()> fn)
{
    // Overriding a virtual function needs no Q_OBJECT, which a class local to a function could not
    // have anyway.
    struct Hook : QObject {
        QEvent::Type type;
        std::function<void()> fn;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // fn runs before w handles the event. For a resize w already has its new size by then,
            // so fn may read width().
            if (e->type() == type && fn)
                fn();
            return false;
        }
    };
    auto* hook = new Hook;
    // As a child of w the hook is deleted along with it, so callers have nothing to keep or
    // remove.
    hook->setParent(w);
    hook->type = type;
    hook->fn = std::move(fn);
    w->installEventFilter(hook);
}
} // namespace

ResultBanner::ResultBanner(const QString& what, std::function<void()> onClose, QWidget* parent) : QWidget(parent)
{
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(10);
    auto* warn = new QLabel(this);
    warn->setPixmap(icons::pixmap(QStringLiteral("war.svg"), QSize(18, 18)));
    warn->setFixedSize(18, 18);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("bannerText"));
    m_text->setTextFormat(Qt::PlainText); // worker lines are never markup
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* close = new QLabel(this);
    close->setObjectName(QStringLiteral("bannerClose"));
    close->setPixmap(icons::pixmap(QStringLiteral("close-circle.svg"), QSize(18, 18), palette::kMuted));
    close->setFixedSize(18, 18);
    close->setCursor(Qt::PointingHandCursor);
    // The close pictures of the banners all have the same name, so the description has to tell
    // which result is being closed.
    a11y::makePressable(close, {.name = QStringLiteral("关闭"), .description = what});
    row->addWidget(warn, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    row->addWidget(close, 0, Qt::AlignTop);
    // The banner does not hide itself. Closing clears the provider's state, and the change that
    // follows makes redrawBanners hide it.
    onEvent(close, QEvent::MouseButtonRelease, std::move(onClose)); // a click on the close picture
}

void ResultBanner::setText(const QString& text) { m_text->setText(text); }
QString ResultBanner::text() const { return m_text->text(); }

// ---- panel

std::function<QString()>& WalletListView::clock()
{
    // One function shared by all panels and returned by reference, so a caller can assign another
    // clock, for instance one with a fixed time. redrawBanners uses it only for a state without a
    // valid time of its own.
    static std::function<QString()> fn = [] {
        return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    return fn;
}

WalletListView::WalletListView(ProviderContainer* ref, QWidget* parent) : QWidget(parent), m_ref(ref)
{
    setObjectName(QStringLiteral("walletListView"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 8, 0, 12);
    col->setSpacing(0);

    // The calls add to the layout from top to bottom. _connectState has to come last, since it
    // ends with a first redraw that uses the widgets made by the other three.
    _buildHeader(col);
    _buildBody(col);
    _buildBanners(col);
    _connectState();
}

// The header: the select-all box and "序号" (both tick every shown wallet), then the captions over the
// row columns.
void WalletListView::_buildHeader(QVBoxLayout* col)
{
    m_header = new QWidget(this);
    m_header->setFixedHeight(52);
    m_headerTick = new QLabel(m_header);
    m_headerTick->setObjectName(QStringLiteral("selectAllBox"));
    m_headerTick->setFixedSize(20, 20);
    m_headerTick->setCursor(Qt::PointingHandCursor);
    ProviderContainer* ref = m_ref;
    // The checked state is read from the provider whenever it is asked for, so there is no copy
    // that could fall out of step.
    a11y::makePressable(m_headerTick, {.name = QStringLiteral("全选"), .checkBox = true, .checked = [ref] {
                                           return importWalletDataProvider(*ref).state().isAllActive;
                                       }});
    auto* serial = new QLabel(QStringLiteral("序号"), m_header);
    serial->setObjectName(QStringLiteral("serialHeader"));
    serial->setCursor(Qt::PointingHandCursor);
    for (QLabel* l : {m_headerTick, serial})
        onEvent(l, QEvent::MouseButtonRelease, [this] { importWalletDataProvider(*m_ref).setAllActive(); });
    col->addWidget(m_header);
    col->addWidget(new Line(0, 0, this));
    // the header's captions sit over the row columns
    const char* titles[] = {"钱包名字", "钱包地址", "网络", "余额", "操作"};
    QList<QLabel*> heads;
    for (const char* t : titles) {
        auto* l = new QLabel(QString::fromUtf8(t), m_header);
        style_role::set(l, style_role::kCaption);
        heads.append(l);
    }
    style_role::set(serial, style_role::kCaption);
    // The header has no layout. Its labels are placed at each resize, the first of which arrives
    // when the panel is laid out, so they follow the address column as it grows. The 52 is the
    // header's fixed height.
    onEvent(m_header, QEvent::Resize, [this, serial, heads] {
        const WalletColumns c = WalletColumns::of(QRect(0, 0, m_header->width(), 52));
        m_headerTick->move(c.tick.topLeft());
        serial->setGeometry(c.serial);
        // In the same order and number as the titles above: a title added there needs its
        // rectangle here, or the loop would read past the array.
        const QRect rects[] = {c.name, c.address, c.network, c.balance, c.actions};
        for (int i = 0; i < heads.size(); ++i)
            heads[i]->setGeometry(rects[i]);
    });
}

// The rows, or "暂无数据" while no wallet is shown.
void WalletListView::_buildBody(QVBoxLayout* col)
{
    m_body = new QStackedWidget(this);
    auto* model = new WalletListModel(m_ref, this);
    m_rows = new WalletRowsView(m_ref, model, m_body);
    auto* empty = new QLabel(QStringLiteral("暂无数据"), m_body);
    empty->setObjectName(QStringLiteral("emptyText"));
    empty->setAlignment(Qt::AlignCenter);
    style_role::set(empty, style_role::kCaption);
    // The order of these two calls gives the page numbers, 0 for the rows and 1 for the empty
    // text, which _redrawHeader and showsEmptyText rely on.
    m_body->addWidget(m_rows);
    m_body->addWidget(empty);
    col->addWidget(m_body, 1);
}

// The four result banners under the list: balance query, OKX, Binance, transfer.
void WalletListView::_buildBanners(QVBoxLayout* col)
{
    auto* banners = new QVBoxLayout;
    banners->setContentsMargins(16, 8, 16, 0);
    banners->setSpacing(8);
    m_balanceBanner = new ResultBanner(QStringLiteral("关闭余额查询结果"), [this] { allBalanceSuccessProvider(*m_ref).reset(); }, this);
    m_balanceBanner->setObjectName(QStringLiteral("balanceBanner"));
    // The hook is looked up at the click, not now, so a clear function installed later is still
    // found, and a missing one makes the click do nothing. The kind is captured by value because
    // the parameter is gone by then.
    auto hookClear = [this](WalletRunner k) {
        return [this, k] {
            if (auto& h = walletRunnerHook(k); h.clear)
                h.clear(*m_ref);
        };
    };
    m_okxBanner = new ResultBanner(QStringLiteral("关闭OKX提币结果"), hookClear(WalletRunner::okx), this);
    m_okxBanner->setObjectName(QStringLiteral("okxBanner"));
    m_bnBanner = new ResultBanner(QStringLiteral("关闭币安提币结果"), hookClear(WalletRunner::bn), this);
    m_bnBanner->setObjectName(QStringLiteral("bnBanner"));
    m_transferBanner = new ResultBanner(QStringLiteral("关闭转账结果"), hookClear(WalletRunner::transfer), this);
    m_transferBanner->setObjectName(QStringLiteral("transferBanner"));
    for (ResultBanner* b : {m_balanceBanner, m_okxBanner, m_bnBanner, m_transferBanner})
        banners->addWidget(b);
    col->addLayout(banners);
}

void WalletListView::_connectState()
{
    connect(&importWalletDataProvider(*m_ref), &NotifierBase::changed, this, &WalletListView::_redrawHeader);
    connect(&allBalanceSuccessProvider(*m_ref), &NotifierBase::changed, this, &WalletListView::redrawBanners);
    // This happens once. A notifier hook set afterwards would not be connected, and its banner
    // would change only when something else causes a redraw. A hook may be missing or may return
    // null; both are passed over.
    for (WalletRunner k : {WalletRunner::transfer, WalletRunner::okx, WalletRunner::bn})
        if (auto& h = walletRunnerHook(k); h.notifier)
            if (NotifierBase* n = h.notifier(*m_ref))
                connect(n, &NotifierBase::changed, this, &WalletListView::redrawBanners);
    // The providers may already hold wallets or results from before this panel existed, and no
    // signal would announce them.
    _redrawHeader();
    redrawBanners();
}

bool WalletListView::showsEmptyText() const { return m_body->currentIndex() == 1; }

void WalletListView::_redrawHeader()
{
    const WalletDataState& s = importWalletDataProvider(*m_ref).state();
    m_headerTick->setPixmap(icons::pixmap(ChainChooser::checkboxIcon(s.isAllActive), QSize(20, 20)));
    // The test is on the shown wallets, so a filter that matches nothing brings up the empty text
    // just as an empty list does.
    m_body->setCurrentIndex(s.filterWallets.isEmpty() ? 1 : 0);
}

// Rebuilds all the banners from the providers' present state, whichever of them changed, so it can
// be called at any time and keeps no memory of earlier calls.
void WalletListView::redrawBanners()
{
    const AllBalanceState& b = allBalanceSuccessProvider(*m_ref).state();
    // With both counts at zero there is no result to show, and the banner stays hidden.
    m_balanceBanner->setVisible(b.success != 0 || b.fail != 0);
    QString text = QStringLiteral("成功钱包数 %1 个，失败钱包数 %2 个 ").arg(b.success).arg(b.fail);
    if (b.fail >= 1)
        text += QStringLiteral("（失败可能是超出查询限额，稍后重试）");
    m_balanceBanner->setText(text);

    // lead stands before the number of successes and errors between the two numbers. Both hold
    // UTF-8 bytes and so have to go through fromUtf8.
    struct Runner { WalletRunner kind; ResultBanner* banner; const char* lead; const char* errors; };
    const Runner runners[] = {
        {WalletRunner::okx, m_okxBanner, "OKX 提币账户成功", " 个，失败钱包数 "},
        {WalletRunner::bn, m_bnBanner, "BN 提币账户成功", " 个，失败钱包数 "},
        {WalletRunner::transfer, m_transferBanner, "当前转账成功", " 个，交易异常 "},
    };
    for (const Runner& r : runners) {
        const WalletRunnerHook& h = walletRunnerHook(r.kind);
        // Without a state hook the banner follows a default-constructed state.
        const RunnerBannerState st = h.state ? h.state(*m_ref) : RunnerBannerState();
        r.banner->setVisible(st.isOpen);
        if (!st.isOpen)
            continue;
        // The time of the state's last change, not of this redraw; then each failed wallet and why.
        const QString when = st.time.isValid() ? st.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : clock()();
        // For a transfer with 3 successes and 1 error this starts "当前转账成功3 个，交易异常 1 个. 日志:",
        // followed directly by the time and the log.
        QString text = QString::fromUtf8(r.lead) + QString::number(st.successLength) + QString::fromUtf8(r.errors)
                       + QString::number(st.errorCount) + QStringLiteral(" 个. 日志:") + when + st.log;
        // The limit keeps a large batch from pushing the rows off the panel, and it applies to
        // failures and unconfirmed entries separately. With 8 failures, five get a line each and
        // the last line counts the other 3.
        constexpr int kShown = 5;
        for (int i = 0; i < st.errorDetails.size() && i < kShown; ++i)
            text += QStringLiteral("\n失败 ") + st.errorDetails[i];
        if (st.errorDetails.size() > kShown)
            text += QStringLiteral("\n… 另有 %1 个失败（悬停查看全部）").arg(st.errorDetails.size() - kShown);
        // Sent but not seen mined: neither success nor failure; History follows them to their end.
        for (int i = 0; i < st.unconfirmedDetails.size() && i < kShown; ++i)
            text += QStringLiteral("\nunconfirmed ") + st.unconfirmedDetails[i];
        if (st.unconfirmedDetails.size() > kShown)
            text += QStringLiteral("\n… 另有 %1 个未确认（悬停查看全部）").arg(st.unconfirmedDetails.size() - kShown);
        r.banner->setText(text);
        // The tip carries both lists without the limit. With nothing to list it is empty, which
        // also removes the tip of an earlier result.
        QStringList tip;
        if (!st.errorDetails.isEmpty())
            tip << QStringLiteral("失败详情:\n") + st.errorDetails.join('\n');
        if (!st.unconfirmedDetails.isEmpty())
            tip << QStringLiteral("未确认（已发送，尚未上链，结果见历史记录）:\n") + st.unconfirmedDetails.join('\n');
        r.banner->setToolTip(tip.join(QStringLiteral("\n\n")));
    }
}

// The panel is painted before its children, which lie on top of it, so the rounded background
// shows wherever they leave theirs clear.
void WalletListView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::kPanel);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}
