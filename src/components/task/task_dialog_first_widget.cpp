/*
 * Draws the task dialog as a layer over its parent window and swaps in the form that fits the
 * chosen kind. The constructor builds the fixed parts once; showForm() replaces the form below the
 * chooser when a pick leads to another position in the kinds table. Kind, option and edited row
 * are kept here and passed on to the form and the chooser. Save and Clear All are forwarded to the
 * current form, whose saved() signal closes the dialog. Closing runs through closeEvent(), which
 * gives back the focus, emits closed() and schedules deletion.
 */
#include "components/task/task_dialog_first_widget.h"

#include "components/common/accessibility.h"
#include "components/common/choice_item.h"
#include "components/common/common_button.h"
#include "components/common/dialog_header.h"
#include "components/common/palette.h"
#include "components/selectors/wallet_alert_view.h"
#include "components/selectors/wallet_picker.h"
#include "components/task/task_bridge_views.h"
#include "components/task/task_category_view.h"
#include "components/task/task_chain_view.h"
#include "components/task/task_stark_net_view.h"
#include "components/task/task_zksync_view.h"
#include "utils/notices.h"
#include "components/common/style_roles.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

TaskDialogFirstWidget::TaskDialogFirstWidget(ProviderContainer* ref, QStringList categories,
                                             std::optional<TaskItem> editorSender, QWidget* parent)
    : QWidget(parent), m_ref(ref), m_categories(std::move(categories)), m_editing(std::move(editorSender))
{
    setObjectName(QStringLiteral("taskDialog"));
    setAttribute(Qt::WA_StyledBackground, false);
    // Runs before anything is built: the kind chooser reads m_kind and m_option, and showForm()
    // reads m_position.
    _init();

    // Top to bottom, as drawn.
    QVBoxLayout* col = buildPanel();
    QWidget* content = col->parentWidget();
    addCloseIcon(content, col);
    addCategoryItems(content, col);
    addKindChooser(content, col);
    m_formSlot = new QVBoxLayout;
    m_formSlot->setContentsMargins(0, 12, 0, 0);
    col->addLayout(m_formSlot, 1);
    // The panel's layout is the QVBoxLayout made in buildPanel(), so the cast holds. Adding the
    // buttons there, not to the content column, puts them outside the scroll area.
    addButtons(static_cast<QVBoxLayout*>(m_panel->layout()));

    // Needs m_formSlot, m_clear and m_saveButton to exist: it fills the first and puts the other
    // two in the Tab order.
    showForm();
    coverParent(parent);
}

QVBoxLayout* TaskDialogFirstWidget::buildPanel()
{
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("taskDialogPanel"));
    m_panel->setFixedSize(1000, 725);
    m_panel->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(m_panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(m_panel);
    scroll->setObjectName(QStringLiteral("taskDialogScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    style_role::set(scroll, style_role::kClearScroll);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the controls inside, the scrolling follows them
    m_scroll = scroll;
    outer->addWidget(scroll);
    // Made without a parent because setWidget() takes ownership of it.
    auto* content = new QWidget;
    scroll->setWidget(content);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(48, 20, 24, 12);
    col->setSpacing(20);
    return col;
}

void TaskDialogFirstWidget::addCloseIcon(QWidget* content, QVBoxLayout* col)
{
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    QPushButton* close = makeCloseButton(content, QStringLiteral("taskDialogClose"), 24);
    a11y::closeOnEscape(this);
    connect(close, &QPushButton::clicked, this, &TaskDialogFirstWidget::close);
    top->addWidget(close);
    col->addLayout(top);
}

void TaskDialogFirstWidget::addCategoryItems(QWidget* content, QVBoxLayout* col)
{
    auto* items = new QHBoxLayout;
    items->setSpacing(16);
    items->addStretch(1);
    for (int i = 0; i < 3; ++i) {
        // value() gives an empty name when the list has fewer than three entries, and indexOf() is
        // then -1 unless the list holds an empty name. With an empty list the first item's pos is
        // -1, which differs from m_tab (0), so it starts unselected.
        const QString name = m_categories.value(i);
        const int pos = int(m_categories.indexOf(name));
        auto* item = new ChoiceItem(name, i == 0 && m_tab == pos,
                                    [this, i, pos] {
                                        if (i != 0)
                                            return; // only "项目交互" can be chosen
                                        m_tab = pos;
                                        m_items[0]->setSelected(true);
                                    },
                                    content);
        item->setObjectName(QStringLiteral("taskCategoryItem%1").arg(i));
        m_items << item;
        items->addWidget(item);
    }
    items->addStretch(1);
    col->addLayout(items);
}

void TaskDialogFirstWidget::addKindChooser(QWidget* content, QVBoxLayout* col)
{
    auto* heading = new QLabel(QStringLiteral("任务列表"), content);
    style_role::set(heading, style_role::kPanelTitle);
    col->addWidget(heading);
    m_chooser = new TaskCategoryView(
        m_kind.isEmpty() ? std::nullopt : std::optional<QString>(m_kind), [this](const QString& k) { _onKind(k); },
        [this](const QString& o) { _onOption(o); }, false,
        m_option.isEmpty() ? std::nullopt : std::optional<QString>(m_option), content);
    m_chooser->setObjectName(QStringLiteral("taskKindChooser"));
    col->addWidget(m_chooser);
}

void TaskDialogFirstWidget::addButtons(QVBoxLayout* outer)
{
    // The buttons stay below the scrolling part, so Save is in sight on any window size.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(48, 12, 24, 20);
    buttons->setSpacing(24);
    buttons->addStretch(1);
    auto* clear = new CommonButton(QStringLiteral("Clear All"), [this] { _clearAll(); },
                                   {.background = palette::kPanel, .border = palette::kAccent,
                                    .titleColor = palette::kAccent, .width = 180},
                                   m_panel);
    clear->setObjectName(QStringLiteral("taskClearAll"));
    m_clear = clear;
    auto* save = new CommonButton(QStringLiteral("Save"), [this] { _save(); }, {.width = 180}, m_panel);
    save->setObjectName(QStringLiteral("taskSave"));
    m_saveButton = save;
    buttons->addWidget(clear);
    buttons->addWidget(save);
    buttons->addStretch(1);
    outer->addLayout(buttons);
}

void TaskDialogFirstWidget::coverParent(QWidget* parent)
{
    // As a child the dialog is not resized by its parent's layout, so it watches the parent's
    // resize events and copies the size. Without a parent it is a window of its own with a
    // starting size.
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    } else {
        resize(1100, 800);
    }
}

TaskDialogFirstWidget* TaskDialogFirstWidget::openOver(ProviderContainer* ref, QStringList categories,
                                                       std::optional<TaskItem> editorSender, QWidget* anchor)
{
    // The dialog is a child of the whole window, not of the anchor, so its backdrop covers
    // everything in that window. A null anchor gives a separate window.
    QWidget* window = anchor ? anchor->window() : nullptr;
    auto* d = new TaskDialogFirstWidget(ref, std::move(categories), std::move(editorSender), window);
    // Read before focusFirstControl() moves the focus, or the dialog would remember one of its own
    // controls. The QPointer turns null if that widget is deleted while the dialog is open.
    d->m_returnFocus = QApplication::focusWidget();
    d->show();
    d->raise();
    d->focusFirstControl();
    return d;
}

void TaskDialogFirstWidget::_init()
{
    if (!m_editing)
        return;
    m_kind = m_editing->category;
    m_option = m_editing->method;
    // A category missing from the table has index -1 and falls back to position 0, the first
    // kind's form, while m_kind keeps the row's own text.
    m_position = std::max(0, taskKindIndex(m_kind));
}

void TaskDialogFirstWidget::showForm()
{
    // Deleted at once rather than later, so the old form has left the layout and the focus chain
    // before the new one enters them.
    if (m_form) {
        delete m_form;
        m_form = nullptr;
    }
    const int tab = m_tab;
    switch (jobKinds::formOf(taskKinds().value(m_position).name)) {
    case TaskForm::zksync: m_form = new TaskZksyncView(m_ref, tab, m_editing, m_option); break;
    case TaskForm::layerZero: m_form = new TaskLayerZeroView(m_ref, tab, m_editing); break;
    case TaskForm::layerswap: m_form = new TaskLayerSwapView(m_ref, tab, m_editing); break;
    case TaskForm::starkNet: m_form = new TaskStarkNetView(m_ref, tab, m_editing, m_option); break;
    case TaskForm::chain: m_form = new TaskChainView(m_ref, tab, m_editing, m_option); break;
    }
    m_formSlot->addWidget(m_form);
    // Each form is a new object, so the connection is made anew every time; the old one ended with
    // the old form.
    connect(m_form, &TaskFormBase::saved, this, &TaskDialogFirstWidget::close);
    // The form is made after the buttons below it: Tab reaches its fields first, then Clear All and Save.
    QWidget* last = m_form;
    // Follows the focus chain from the form for as long as it stays inside the form. The last
    // widget reached is the one that Clear All must come after.
    for (QWidget* w = m_form->nextInFocusChain(); w != m_form && m_form->isAncestorOf(w); w = w->nextInFocusChain())
        last = w;
    QWidget::setTabOrder(last, m_clear);
    QWidget::setTabOrder(m_clear, m_saveButton);
}

// Collects the controls from Qt's focus chain at each call, so fields shown, hidden or disabled
// since the last Tab are taken into account.
QList<QWidget*> TaskDialogFirstWidget::keyboardControls() const
{
    // A wallet picker's open list lies over the window, outside the dialog, and is part of it.
    auto inOpenList = [](QWidget* w) {
        for (QWidget* p = w; p; p = p->parentWidget())
            if (qobject_cast<WalletAlertView*>(p))
                return p->isVisible();
        return false;
    };
    QList<QWidget*> out;
    // The chain is a ring through all widgets of the window, including those behind the dialog.
    // The walk therefore ends when it is back at the dialog, and everything that lies outside is
    // filtered out. A widget with a focus proxy is skipped because its proxy takes the focus
    // instead.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        const bool inside = isAncestorOf(w) || inOpenList(w);
        if (!inside || w == m_clear || w == m_saveButton || !w->isVisible() || !w->isEnabled() ||
            !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        out << w;
    }
    out << m_clear << m_saveButton; // always last, below the form (also below fields a form adds later)
    return out;
}

void TaskDialogFirstWidget::focusFirstControl()
{
    if (QWidget* first = keyboardControls().value(0))
        first->setFocus(Qt::OtherFocusReason); // no focus ring until the keyboard is used
}

bool TaskDialogFirstWidget::focusNextPrevChild(bool next)
{
    // Tab goes round the dialog's own controls: the window behind it cannot be used while it is open.
    const QList<QWidget*> controls = keyboardControls();
    if (controls.isEmpty())
        return false;
    const qsizetype at = controls.indexOf(QApplication::focusWidget());
    const qsizetype n = controls.size();
    // Adding n - 1 steps back without a negative remainder. With 5 controls, Tab on the last gives
    // (4 + 1) % 5 = 0, and Backtab on the first gives (0 + 4) % 5 = 4. When the focus is on none
    // of them, Tab enters at the first and Backtab at the last.
    QWidget* to = at < 0 ? controls.value(next ? 0 : n - 1) : controls.value((at + (next ? 1 : n - 1)) % n);
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Clear All and Save lie outside the scroll area's content, so there is nothing to scroll for
    // them.
    if (m_scroll->widget()->isAncestorOf(to))
        m_scroll->ensureWidgetVisible(to);
    return true;
}

void TaskDialogFirstWidget::_onKind(const QString& kind)
{
    // Must happen before showForm(), which passes m_editing to the new form. Tapping the row's own
    // kind again keeps the edit going.
    if (m_editing && kind != m_editing->category)
        m_editing.reset(); // the forms start empty and "Save" adds new rows
    const int position = std::max(0, taskKindIndex(kind));
    // Compares positions, not names. A new dialog has no kind but already shows the form at
    // position 0, so picking the first kind keeps that form and what was typed. If an edit was
    // dropped without a change of position, setEditing() below empties the form instead.
    const bool newForm = position != m_position || !m_form;
    m_kind = kind;
    m_position = position;
    if (newForm)
        showForm();
    else if (m_form && !m_editing)
        m_form->setEditing(std::nullopt);
    m_chooser->setArgs(m_kind, m_option.isEmpty() ? std::nullopt : std::optional<QString>(m_option));
}

void TaskDialogFirstWidget::_onOption(const QString& option)
{
    m_option = option;
    if (m_form)
        m_form->setOption(option);
    m_chooser->setArgs(m_kind, m_option);
}

void TaskDialogFirstWidget::_save()
{
    // The form shows before anything is picked, so Save can be pressed without a kind or an
    // option. It then stops at the toast and the form is not asked.
    if (m_kind.isEmpty() || m_option.isEmpty()) {
        showToast(QStringLiteral("请选择任务类型"));
        return;
    }
    if (m_form && !m_closing) {
        // Has to come before the form's _save(), which reads the wallets as they stand at that
        // moment.
        WalletPicker::commitEdits(m_form); // an entry left unconfirmed in a picker's field counts (or goes)
        m_form->_save();
    }
}

void TaskDialogFirstWidget::_clearAll()
{
    if (m_form && !m_closing)
        m_form->_clear();
}

// Gives the signals a slot of this class; QWidget::close() then sends the close event, so the work
// is done in closeEvent().
void TaskDialogFirstWidget::close() { QWidget::close(); }

// Every way of closing (the close icon, Escape, a saved form) ends the dialog the same way.
void TaskDialogFirstWidget::closeEvent(QCloseEvent* e)
{
    e->accept();
    // The dialog lives on until the event loop deletes it, so a second close event can still
    // arrive. It must not emit closed() or move the focus again.
    if (m_closing)
        return;
    m_closing = true; // from now on "Save" and "Clear All" no longer reach the form
    // The keyboard goes back to where the user opened the dialog ("Create", a row's "Edit").
    if (m_returnFocus && m_returnFocus->isVisible())
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    emit closed();
    // Not deleted directly: the close may come from the form's saved() signal, and the form, a
    // child of this dialog, is then still inside its own submit().
    deleteLater();
}

void TaskDialogFirstWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette::kBackdrop);
}

bool TaskDialogFirstWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Only looks on: the event is passed to the base class, so the parent still handles its own
    // resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

// In an 800 x 600 window the panel becomes 760 x 576 and sits at (20, 12). Below the minimum of
// 480 x 360 it stops shrinking: at a width of 400 the centred x would be -40, and the max with 0
// keeps the left edge in view.
void TaskDialogFirstWidget::resizeEvent(QResizeEvent*)
{
    // 1000 x 725, or smaller on a smaller window (the form scrolls), with a margin around it.
    m_panel->setFixedSize(std::min(1000, std::max(480, width() - 40)), std::min(725, std::max(360, height() - 24)));
    m_panel->move(std::max(0, (width() - m_panel->width()) / 2), std::max(0, (height() - m_panel->height()) / 2));
}
