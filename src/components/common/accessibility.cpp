/*
 * Makes custom controls, icon rows, tabs and text fields usable from assistive tools and the
 * keyboard. Callers register widgets in maps keyed by object pointer; factory() reads those maps
 * to choose an accessible interface, and the interfaces and key handling look the callbacks up
 * again at each use. Entries go when the widget is destroyed. Actions asked for by a tool first
 * pass blockedByModal(), then end in a click, a toggle or another change of the widget. install()
 * adds the application-wide event filter for keys, names and the focus ring; it needs an existing
 * QApplication, as does setUp().
 */
#include "components/common/accessibility.h"

#include "components/common/palette.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QRegularExpression>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTabBar>
#include <QValidator>
#include <QToolButton>

#include <algorithm>

namespace a11y {
namespace {

// The windows a modal dialog blocks now, as Qt tells each window when it is blocked and unblocked.
QSet<const QObject*>& blockedWindows()
{
    static QSet<const QObject*> set;
    return set;
}

class ModalityWatch : public QObject {
public:
    using QObject::QObject;

protected:
    // Watches the whole application from the filter setUp() installs, and lets each event go on by
    // returning false. Only windows are recorded, because blockedByModal() looks up a control's
    // window(), not the control.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        const QEvent::Type t = e->type();
        if ((t == QEvent::WindowBlocked || t == QEvent::WindowUnblocked) && o->isWidgetType() &&
            static_cast<QWidget*>(o)->isWindow()) {
            if (t == QEvent::WindowBlocked) {
                // A window destroyed while still blocked might never send WindowUnblocked; without
                // this its address would stay in the set, and a later window at the same address
                // would count as blocked.
                if (!blockedWindows().contains(o))
                    connect(o, &QObject::destroyed, this, [o] { blockedWindows().remove(o); });
                blockedWindows().insert(o);
            } else {
                blockedWindows().remove(o);
            }
        }
        return false;
    }
};

// The factory of this file's interfaces and the modality watch, set up once (the first control that
// needs either sets them up).
QAccessibleInterface* factory(const QString& className, QObject* object);
void setUp()
{
    static bool done = false;
    // done stays false while there is no application object, so a call made too early does nothing
    // and a later one still sets up.
    if (done || !qApp)
        return;
    done = true;
    QAccessible::installFactory(factory);
    qApp->installEventFilter(new ModalityWatch(qApp));
}

QHash<const QObject*, Pressable>& pressables()
{
    static QHash<const QObject*, Pressable> map;
    return map;
}

// Overlays that close on Escape, and whether showing one moves the focus into it.
QHash<const QObject*, bool>& escapeClosers()
{
    static QHash<const QObject*, bool> map;
    return map;
}

// What assistive tools see of a pressable control.
class PressableInterface : public QAccessibleWidget {
public:
    PressableInterface(QWidget* w, bool checkBox)
        : QAccessibleWidget(w, checkBox ? QAccessible::CheckBox : QAccessible::Button)
    {
    }

    // The widget's own accessible name or description, when set, wins over the registered one; the
    // question then falls through to Qt's answer.
    QString text(QAccessible::Text t) const override
    {
        const auto it = pressables().constFind(object());
        if (it != pressables().constEnd()) {
            if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
                // No registered name on a label means its current text is the name, so a label
                // whose text changes needs no new registration.
                if (it->name.isEmpty())
                    if (auto* l = qobject_cast<QLabel*>(widget()))
                        return l->text();
                return it->name;
            }
            if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty())
                return it->description;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        const auto it = pressables().constFind(object());
        if (it != pressables().constEnd() && it->checkBox) {
            s.checkable = true;
            s.checked = it->checked && it->checked();
        }
        return s;
    }

    // The picture and label inside are part of the control, not controls of their own.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QStringList actionNames() const override
    {
        const auto it = pressables().constFind(object());
        const bool box = it != pressables().constEnd() && it->checkBox;
        return {box ? toggleAction() : pressAction(), setFocusAction()};
    }
    void doAction(const QString& name) override
    {
        if (blockedByModal(widget()))
            return;
        if (name == pressAction() || name == toggleAction())
            press(widget());
        else
            QAccessibleWidget::doAction(name);
    }
};

QHash<const QObject*, QList<RowAction>>& rowActions()
{
    // The place of an action in its list is its number: RowInterface::child(i) stands for action
    // i, and Space on the list runs action 0.
    static QHash<const QObject*, QList<RowAction>> map;
    return map;
}

QHash<const QObject*, RowCheck>& rowChecks()
{
    static QHash<const QObject*, RowCheck> map;
    return map;
}

// An interface made for w before it was given its own (the standard one, made as soon as the widget
// announced something, e.g. a label its text) would stand for w for as long as it lives: drop it, so
// the next question gets the right one, and tell assistive tools.
void dropEarlierInterface(QWidget* w, bool (*isOwn)(QAccessibleInterface*))
{
    // This query makes an interface when there is none yet, and factory() chooses its kind from
    // the maps. The caller must therefore have put w into its map before, or the standard kind
    // would be made again here.
    QAccessibleInterface* old = QAccessible::queryAccessibleInterface(w);
    if (!old || isOwn(old))
        return;
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    if (QWidget* parent = w->parentWidget()) {
        QAccessibleEvent ev(parent, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&ev);
    }
}

// Plays a left click at pos, in target's own coordinates, by sending press and release directly.
// The widget's own mouse code then runs as for a user, so mouse, keyboard and tools share one
// path.
void clickAt(QWidget* target, const QPoint& pos)
{
    // The press may delete the target; the guard turns null then, and the release is not sent to a
    // dead widget.
    QPointer<QWidget> guard(target);
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(pos), QPointF(target->mapToGlobal(pos)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &down);
    if (!guard)
        return;
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(pos), QPointF(target->mapToGlobal(pos)), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &up);
}

bool rowExists(const QAbstractItemView* view, int row)
{
    return view && view->model() && row >= 0 && row < view->model()->rowCount();
}

// Clicks icon number action of a row, for both the Space key and a tool's press. Numbers outside
// the list or the model do nothing, since a tool may still ask about a row removed meanwhile.
void pressRowAction(QAbstractItemView* view, int row, int action)
{
    const auto list = rowActions().value(view);
    if (action < 0 || action >= list.size() || row < 0 || !view->model() || row >= view->model()->rowCount())
        return;
    // The scroll comes first because rect() gives viewport coordinates: asked before it, the
    // rectangle would name the old place, or one outside the visible part.
    view->scrollTo(view->model()->index(row, 0));
    clickAt(view->viewport(), list[action].rect(row).center());
}

// One icon of one row.
class RowActionInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Has no QObject behind it (object() is null), so Qt cannot find or free it by object:
    // RowInterface::child() registers it and RowInterface's destructor deletes it by id.
    RowActionInterface(QAbstractItemView* view, int row, int action) : m_view(view), m_row(row), m_action(action) {}
    bool isValid() const override { return rowExists(m_view, m_row); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    // The row's name follows the label, so equal icons of different rows can be told apart: label
    // "Edit" on a row named "Main" reads "Edit Main". kRowNameRole wins; without it the row's
    // display text is used.
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        const RowAction action = rowActions().value(m_view).value(m_action);
        const QString label = action.labelAt ? action.labelAt(m_row) : action.label;
        const QModelIndex index = m_view->model()->index(m_row, 0);
        const QVariant name = index.data(kRowNameRole);
        return label + QLatin1Char(' ') + (name.isValid() ? name : index.data(Qt::DisplayRole)).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = rowActions().value(m_view).value(m_action).rect(m_row);
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !m_view || !m_view->isVisible() || !m_view->viewport()->rect().intersects(
                                                                rowActions().value(m_view).value(m_action).rect(m_row));
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && isValid() && !blockedByModal(m_view))
            pressRowAction(m_view, m_row, m_action);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QPointer<QAbstractItemView> m_view;
    int m_row, m_action;
};

// One row: its text, and its icons as children; in a list of ticked rows, a checkable item with a toggle.
class RowInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowInterface(QAbstractItemView* view, int row) : m_view(view), m_row(row) {}
    ~RowInterface() override
    {
        for (QAccessible::Id id : std::as_const(m_actions))
            QAccessible::deleteAccessibleInterface(id);
    }
    bool isValid() const override { return rowExists(m_view, m_row); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    int childCount() const override { return isValid() ? int(rowActions().value(m_view).size()) : 0; }
    QAccessibleInterface* child(int i) const override
    {
        if (i < 0 || i >= childCount())
            return nullptr;
        // Each icon's interface is made once, on the first question, and found again by id, so a
        // tool that keeps it sees the same object for as long as the row lives.
        if (!m_actions.contains(i))
            m_actions.insert(i, QAccessible::registerAccessibleInterface(
                                    new RowActionInterface(m_view, m_row, i)));
        return QAccessible::accessibleInterface(m_actions.value(i));
    }
    int indexOfChild(const QAccessibleInterface* c) const override
    {
        for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == c)
                return it.key();
        return -1;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        const QModelIndex idx = m_view->model()->index(m_row, 0);
        const QString text = idx.data(Qt::AccessibleTextRole).toString();
        return text.isEmpty() ? idx.data(Qt::DisplayRole).toString() : text;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_view->visualRect(m_view->model()->index(m_row, 0));
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !isValid() || !m_view->isVisible() ||
                      !m_view->viewport()->rect().intersects(m_view->visualRect(m_view->model()->index(m_row, 0)));
        s.focusable = true;
        // The list holds the keyboard focus, never a row: a row counts as focused when the list
        // has the focus and its current index is on this row.
        s.focused = isValid() && m_view->hasFocus() && m_view->currentIndex().row() == m_row;
        const auto check = rowChecks().constFind(m_view.data());
        if (check != rowChecks().constEnd()) {
            s.checkable = true;
            s.checked = isValid() && check->checked && check->checked(m_row);
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The toggle is offered only for views with a RowCheck. Rows of a view that has icons
        // alone expose no action themselves; their icons do.
        return t == QAccessible::ActionInterface && rowChecks().contains(m_view.data())
                   ? static_cast<QAccessibleActionInterface*>(this)
                   : nullptr;
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& name) override
    {
        const auto check = rowChecks().constFind(m_view.data());
        if (name != toggleAction() || !isValid() || check == rowChecks().constEnd() || !check->toggle ||
            blockedByModal(m_view))
            return;
        m_view->scrollTo(m_view->model()->index(m_row, 0));
        // toggle() may change the model, which makes RowListInterface drop its rows, this one
        // among them. So the id is taken before, and afterwards neither this object nor its
        // members may be used: the row is looked up again by id, and the change is told only if it
        // still lives.
        const QAccessible::Id self = QAccessible::uniqueId(this);
        check->toggle(m_row);
        if (QAccessibleInterface* still = QAccessible::accessibleInterface(self)) {
            // In a state change event a set flag means that this flag changed, not its new value;
            // tools then read state() for whether the row is ticked now.
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent ev(still, changed);
            QAccessible::updateAccessibility(&ev);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QPointer<QAbstractItemView> m_view;
    int m_row;
    mutable QHash<int, QAccessible::Id> m_actions;
};

// An icon's parent is its row (the row lists it among its children at the same index).
QAccessibleInterface* RowActionInterface::parent() const
{
    QAccessibleInterface* list = m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
    return list && isValid() ? list->child(m_row) : nullptr;
}

// The list: one child per row. Rows are made when asked for and dropped whenever the rows change.
class RowListInterface : public QAccessibleWidget {
public:
    explicit RowListInterface(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~RowListInterface() override
    {
        // The model's signals call dropRows() on this object but are tied to the view, which can
        // outlive it: they are cut first, then the rows go.
        disconnectModel();
        dropRows();
    }
    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }
    int childCount() const override
    {
        // child() comes through here as well, so the rows kept in m_rows are checked against the
        // view's present model before one of them is handed out.
        watchModel();
        return view()->model() ? view()->model()->rowCount() : 0;
    }
    QAccessibleInterface* child(int i) const override
    {
        if (i < 0 || i >= childCount())
            return nullptr;
        if (!m_rows.contains(i))
            m_rows.insert(i, QAccessible::registerAccessibleInterface(new RowInterface(view(), i)));
        return QAccessible::accessibleInterface(m_rows.value(i));
    }
    int indexOfChild(const QAccessibleInterface* c) const override
    {
        for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == c)
                return it.key();
        return -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void doAction(const QString& name) override
    {
        if (!blockedByModal(widget()))
            QAccessibleWidget::doAction(name);
    }

private:
    // The row interfaces stand for row numbers: whenever the rows move, they are made again when asked for.
    // The model is looked at when the rows are asked for, so a model set (or replaced) later is followed too.
    void watchModel() const
    {
        QAbstractItemModel* m = view()->model();
        if (m == m_model)
            return;
        disconnectModel();
        dropRows();
        m_model = m;
        if (!m)
            return;
        // dataChanged is not among these: a row reads its texts and tick at each question, so only
        // changed positions need new interfaces, not changed contents. After an insertion at row
        // 2, for example, the old interface 2 would suddenly speak for the new row.
        auto drop = [this] { dropRows(); };
        m_connections = {QObject::connect(m, &QAbstractItemModel::modelReset, view(), drop),
                         QObject::connect(m, &QAbstractItemModel::rowsInserted, view(), drop),
                         QObject::connect(m, &QAbstractItemModel::rowsRemoved, view(), drop),
                         QObject::connect(m, &QAbstractItemModel::rowsMoved, view(), drop),
                         QObject::connect(m, &QAbstractItemModel::layoutChanged, view(), drop)};
    }
    void disconnectModel() const
    {
        for (const QMetaObject::Connection& c : std::exchange(m_connections, {}))
            QObject::disconnect(c);
    }
    void dropRows() const
    {
        const auto ids = std::exchange(m_rows, {});
        for (QAccessible::Id id : ids)
            QAccessible::deleteAccessibleInterface(id);
    }
    mutable QHash<int, QAccessible::Id> m_rows;
    mutable QPointer<QAbstractItemModel> m_model;
    mutable QList<QMetaObject::Connection> m_connections;
};

// A button that opens a pop-up list (the chain chooser, the choice buttons): the open pop-up is shown
// as its child, since assistive tools find no pop-up window among the program's windows.
class PopupButtonInterface : public QAccessibleWidget {
public:
    explicit PopupButtonInterface(QAbstractButton* b) : QAccessibleWidget(b, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        s.hasPopup = true;
        // Open or closed is worked out from the child windows at each question; nothing is stored,
        // so a pop-up closed in whatever way is seen at once.
        const bool open = !popups().isEmpty();
        s.expanded = open;
        s.collapsed = !open;
        return s;
    }
    int childCount() const override { return int(popups().size()); }
    QAccessibleInterface* child(int i) const override
    {
        const QList<QWidget*> p = popups();
        return i >= 0 && i < p.size() ? QAccessible::queryAccessibleInterface(p[i]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override
    {
        return c ? int(popups().indexOf(qobject_cast<QWidget*>(c->object()))) : -1;
    }
    QStringList actionNames() const override { return {pressAction(), showMenuAction(), setFocusAction()}; }
    void doAction(const QString& name) override
    {
        if (blockedByModal(widget()))
            return;
        if (name == pressAction() || name == showMenuAction())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QList<QWidget*> popups() const
    {
        QList<QWidget*> out;
        for (QObject* o : widget()->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && w->isWindow() && w->isVisible() && w->windowType() == Qt::Popup)
                out.append(w);
        return out;
    }
};

// A plain button (no menu of its own) as Qt shows it to assistive tools, but pressed or toggled only while
// its window takes input.
class ButtonInterface : public QAccessibleWidget {
public:
    explicit ButtonInterface(QAbstractButton* b) : QAccessibleWidget(b, QAccessible::Button) {}
    // Asked each time: a button made checkable after it announced its text is a check box.
    QAccessible::Role role() const override
    {
        return button()->isCheckable() || qobject_cast<QCheckBox*>(widget()) ? QAccessible::CheckBox
                                                                              : QAccessible::Button;
    }
    // Tells factory() which buttons this interface takes. Radio buttons, push buttons with a menu,
    // and tool buttons with a menu or a pop-up mode other than delayed are left to Qt's own
    // interfaces, as this class offers no menu action.
    static bool serves(QObject* o)
    {
        auto* b = qobject_cast<QAbstractButton*>(o);
        if (!b || qobject_cast<QRadioButton*>(o))
            return false;
        if (auto* p = qobject_cast<QPushButton*>(o); p && p->menu())
            return false;
        if (auto* t = qobject_cast<QToolButton*>(o); t && (t->menu() || t->popupMode() != QToolButton::DelayedPopup))
            return false;
        return true;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            QString s = button()->text();
            // Removes the shortcut marks: "&Save" becomes "Save", and "Save && Close" becomes
            // "Save & Close", since the pattern takes the second & as the character to keep.
            s.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1")); // mnemonics
            if (!s.isEmpty())
                return s;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = button()->isDown();
        if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        if (auto* p = qobject_cast<QPushButton*>(widget()); p && p->isDefault())
            s.defaultButton = true;
        return s;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        if (!widget()->isEnabled() || blockedByModal(widget()))
            return;
        // animateClick() shows the button down and fires the click a moment later from a timer, so
        // the tool's call returns before the handler runs, even when that opens a dialog with its
        // own event loop. toggle() switches at once and emits toggled(), not clicked().
        if (name == pressAction())
            button()->animateClick();
        else if (name == toggleAction())
            button()->toggle();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A text field as Qt shows it to assistive tools (its text, caret and selection, editable through the
// text interfaces), but changed only while its window takes input, and never past its own rules: a
// read-only field takes no text, and its validator refuses what it would refuse from the keyboard. A
// field that hides what is typed (a password or key) shows tools only its mask.
class LineEditInterface : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
public:
    explicit LineEditInterface(QLineEdit* e) : QAccessibleWidget(e, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return shownText();
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty() && !edit()->placeholderText().isEmpty())
            return edit()->placeholderText();
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override
    {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        putText(text);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !edit()->isReadOnly();
        s.readOnly = edit()->isReadOnly();
        s.selectableText = true;
        s.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        s.focusable = edit()->focusPolicy() != Qt::NoFocus;
        return s;
    }
    void doAction(const QString& name) override
    {
        if (!blockedByModal(widget()))
            QAccessibleWidget::doAction(name);
    }

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = edit()->selectionEnd();
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0 && !blockedByModal(widget()))
            edit()->deselect();
    }
    // Selecting also moves the caret, hence the check for a blocking dialog. Both ends are
    // clamped, and the end may lie before the start: with 5 characters, 7 to 3 becomes start 5 and
    // length -2, which QLineEdit takes as a selection towards the left.
    void setSelection(int index, int start, int end) override
    {
        if (index != 0 || blockedByModal(widget()))
            return;
        const int n = characterCount();
        start = std::clamp(start, 0, n);
        end = std::clamp(end, 0, n);
        edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override
    {
        if (!blockedByModal(widget()))
            edit()->setCursorPosition(std::clamp(position, 0, characterCount()));
    }
    // The end is clamped to lie at or after the start: for "hello", 3 to 99 gives "lo" and 4 to 2
    // gives an empty text.
    QString text(int start, int end) const override
    {
        const QString s = shownText();
        start = std::clamp(start, 0, int(s.size()));
        end = std::clamp(end, start, int(s.size()));
        return s.mid(start, end - start);
    }
    int characterCount() const override { return int(shownText().size()); }
    QRect characterRect(int offset) const override
    {
        const QString s = edit()->displayText();
        if (offset < 0 || offset >= s.size())
            return {};
        // The field's own caret places: the caret before the character and the one after it.
        const QFontMetrics fm = edit()->fontMetrics();
        const QRect area = edit()->contentsRect().marginsRemoved(edit()->textMargins());
        const int x = area.left() + fm.horizontalAdvance(s.left(offset));
        const QRect r(x, area.top() + (area.height() - fm.height()) / 2, fm.horizontalAdvance(s.at(offset)), fm.height());
        return QRect(edit()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& global) const override
    {
        const QPoint p = edit()->mapFromGlobal(global);
        return edit()->rect().contains(p) ? edit()->cursorPositionAt(p) : -1;
    }
    void scrollToSubstring(int, int end) override
    {
        // QLineEdit has no public scroll call; moving the caret makes it bring that place into
        // view. This therefore counts as a change and is refused while blocked.
        if (!blockedByModal(widget()))
            edit()->setCursorPosition(std::clamp(end, 0, characterCount()));
    }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

    // QAccessibleEditableTextInterface
    void deleteText(int start, int end) override { replaceText(start, end, {}); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    // Deleting is a replacement by nothing and inserting one of an empty range, so all these edits
    // meet the same checks in putText(). For "abcd", replacing 1 to 3 with "X" takes out 2
    // characters and gives "aXd", with the caret after the X at 1 + 1 = 2.
    void replaceText(int start, int end, const QString& text) override
    {
        // The edit is made on the real text, not on shownText(): working from the mask would write
        // the mask characters into the field.
        const QString now = edit()->text();
        start = std::clamp(start, 0, int(now.size()));
        end = std::clamp(end, start, int(now.size()));
        putText(QString(now).replace(start, end - start, text), start + int(text.size()));
    }

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }
    QString shownText() const
    {
        return edit()->echoMode() == QLineEdit::Normal ? edit()->text() : edit()->displayText();
    }
    // The one way a tool's text gets into the field. caret is the wanted caret place, or -1 to
    // leave it where setText() puts it. text is taken by value because validate() may rewrite it,
    // and the rewritten form is what is set.
    void putText(QString text, int caret = -1)
    {
        if (blockedByModal(widget()) || edit()->isReadOnly() || !widget()->isEnabled())
            return;
        if (const QValidator* v = edit()->validator()) {
            // setText() does not ask the validator, so it is asked here. Only Invalid is refused:
            // Intermediate passes, as it does while typing, so a half-finished entry is possible.
            int pos = caret < 0 ? int(text.size()) : caret;
            if (v->validate(text, pos) == QValidator::Invalid)
                return;
        }
        edit()->setText(text);
        // setText() cuts a text longer than the field's maxLength, so the caret is held within
        // what was really kept.
        if (caret >= 0)
            edit()->setCursorPosition(std::min(caret, int(edit()->text().size())));
    }
};

// One tab of a tab bar.
class TabInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TabInterface(QTabBar* bar, int index) : m_bar(bar), m_index(index) {}
    // A tab is known only by its number, and a bar can lose tabs, so the functions that read the
    // tab ask this first.
    bool isValid() const override { return m_bar && m_index >= 0 && m_index < m_bar->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_bar ? m_bar->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return m_bar ? QAccessible::queryAccessibleInterface(m_bar) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name) {
            QString s = m_bar->accessibleTabName(m_index);
            if (s.isEmpty()) {
                s = m_bar->tabText(m_index);
                s.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
            }
            return s;
        }
        if (t == QAccessible::Description)
            return m_bar->tabToolTip(m_index);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_bar->tabRect(m_index);
        return QRect(m_bar->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.invisible = !m_bar->isVisible() || !m_bar->isTabVisible(m_index);
        s.disabled = !m_bar->isEnabled() || !m_bar->isTabEnabled(m_index);
        s.selectable = true;
        s.selected = m_bar->currentIndex() == m_index;
        s.focusable = m_bar->focusPolicy() != Qt::NoFocus;
        s.focused = s.selected && m_bar->hasFocus();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && isValid() && m_bar->isEnabled() && m_bar->isTabEnabled(m_index) &&
            !blockedByModal(m_bar))
            m_bar->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTabBar> m_bar;
    int m_index;
};

// A tab bar: one child per tab, each switched to by its press action while the bar's window takes input.
class TabBarInterface : public QAccessibleWidget {
public:
    explicit TabBarInterface(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~TabBarInterface() override
    {
        // The bar may be half destroyed by now: only the children are dropped.
        for (QAccessible::Id id : std::as_const(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override
    {
        // Tabs added or removed since the children were made stand at other numbers now.
        if (m_made != bar()->count()) {
            dropTabs();
            m_made = bar()->count();
        }
        return bar()->count();
    }
    QAccessibleInterface* child(int i) const override
    {
        // childCount() runs before m_tabs is read, and that order matters: it throws away tabs
        // made for another count.
        if (i < 0 || i >= childCount())
            return nullptr;
        if (!m_tabs.contains(i))
            m_tabs.insert(i, QAccessible::registerAccessibleInterface(new TabInterface(bar(), i)));
        return QAccessible::accessibleInterface(m_tabs.value(i));
    }
    int indexOfChild(const QAccessibleInterface* c) const override
    {
        for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == c)
                return it.key();
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const int i = bar()->tabAt(bar()->mapFromGlobal(QPoint(x, y)));
        return i >= 0 ? child(i) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        return bar()->hasFocus() && bar()->currentIndex() >= 0 ? child(bar()->currentIndex()) : nullptr;
    }
    // Without a name of its own, the bar is named by its current tab (as the focus shows it).
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            const QAccessibleInterface* current = child(bar()->currentIndex());
            return current ? current->text(QAccessible::Name) : QString();
        }
        return QAccessibleWidget::text(t);
    }
    void doAction(const QString& name) override
    {
        if (!blockedByModal(widget()))
            QAccessibleWidget::doAction(name);
    }

private:
    QTabBar* bar() const { return static_cast<QTabBar*>(widget()); }
    void dropTabs() const
    {
        for (QAccessible::Id id : std::exchange(m_tabs, {}))
            QAccessible::deleteAccessibleInterface(id);
    }
    mutable QHash<int, QAccessible::Id> m_tabs;
    mutable int m_made = -1;
};

// Qt calls this when an interface is wanted for an object, and null leaves the choice to Qt. The
// first test that fits wins, so the order counts: pop-up buttons and registered pressables must be
// met before ButtonInterface::serves(), which could take the same buttons.
QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    // A view being destroyed is no longer a view (its own destructor has run; Qt still asks about it while
    // it takes the focus away): it gets the plain interface of what is left of it.
    if (rowActions().contains(object) || rowChecks().contains(object))
        if (auto* view = qobject_cast<QAbstractItemView*>(object))
            return new RowListInterface(view);
    // Recognised by class name as text, so renaming one of these classes must be matched here, or
    // its pop-up is no longer shown as a child.
    if (className == QLatin1String("ChainChooser") || className == QLatin1String("SelectedButton") ||
        className == QLatin1String("SelectedButton2"))
        if (auto* b = qobject_cast<QAbstractButton*>(object))
            return new PopupButtonInterface(b);
    const auto it = pressables().constFind(object);
    if (it != pressables().constEnd())
        return new PressableInterface(static_cast<QWidget*>(object), it->checkBox);
    if (ButtonInterface::serves(object))
        return new ButtonInterface(static_cast<QAbstractButton*>(object));
    if (auto* edit = qobject_cast<QLineEdit*>(object))
        return new LineEditInterface(edit);
    if (auto* bar = qobject_cast<QTabBar*>(object))
        return new TabBarInterface(bar);
    return nullptr;
}

// The focus ring: drawn over the window, around the control with the keyboard focus.
class FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget* window) : QWidget(window)
    {
        setObjectName(QStringLiteral("focusRing"));
        // The ring lies over the control, so it must let clicks through and never take the focus
        // it is there to show.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }
    // Moves the ring to another control, or hides it for null. The old filters come off first, so
    // events of a control left behind no longer place the ring. A window itself gets none, since
    // the ring is drawn inside the window and needs room around its target.
    void follow(QWidget* target)
    {
        for (const QPointer<QWidget>& w : std::exchange(m_watched, {}))
            if (w)
                w->removeEventFilter(this);
        m_target = target;
        if (!target || !target->window() || target == target->window()) {
            hide();
            return;
        }
        // The ring is a child of the window it draws in, so a control in another window needs a
        // new parent. setParent() hides a widget; place() shows it again.
        if (parentWidget() != target->window())
            setParent(target->window());
        // The control and what holds it: scrolling a page moves the control's holder, not the control.
        for (QWidget* w = target; w && w != target->window(); w = w->parentWidget()) {
            w->installEventFilter(this);
            m_watched.append(w);
        }
        place();
    }
    // Works everything out anew from the control's present place, so it can be called after any
    // move, resize, show or hide. mapTo() needs the ring's parent to be an ancestor of the
    // control, which follow() sees to.
    void place()
    {
        if (!m_target || !m_target->isVisible() || !parentWidget()) {
            hide();
            return;
        }
        const QPoint tl = m_target->mapTo(parentWidget(), QPoint(0, 0));
        // A control scrolled out of its page's view has no ring (it would be drawn over whatever is there).
        QRect shown(tl, m_target->size());
        // Cuts the control's area by that of each holder up to the window. A control 20 high at y
        // 190 in a holder 200 high keeps 10 and gets a whole ring; at y 200 nothing is left and
        // the ring is hidden.
        for (QWidget* w = m_target->parentWidget(); w && w != parentWidget(); w = w->parentWidget())
            shown &= QRect(w->mapTo(parentWidget(), QPoint(0, 0)), w->size());
        if (shown.isEmpty()) {
            hide();
            return;
        }
        // Three pixels wider on each side: paintEvent() uses the outer two for its line, and one
        // stays free between line and control. A control of 100 by 30 gets a ring widget of 106 by
        // 36.
        setGeometry(QRect(tl, m_target->size()).adjusted(-3, -3, 3, 3));
        raise();
        show();
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o->isWidgetType() && m_watched.contains(static_cast<QWidget*>(o))) {
            switch (e->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide: place(); break;
            default: break;
            }
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette::kFocusRing, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    }

private:
    QPointer<QWidget> m_target;
    QList<QPointer<QWidget>> m_watched;
};

class KeyboardSupport : public QObject {
public:
    explicit KeyboardSupport(QObject* parent) : QObject(parent)
    {
        // The ring follows the keyboard: it shows when Tab (or an assistive tool) moves the focus, and
        // goes away when the focus moves otherwise (a click, a window opening).
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            // focusChanged carries no reason, so this handles only the focus leaving the program's
            // widgets; where it moves to a widget, the FocusIn case below decides by its reason.
            if (!now)
                focusMoved(nullptr);
        });
    }

protected:
    // Sees the events of the whole application. Only a key that handleKey() has used is kept from
    // its widget; other events are looked at and passed on.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        switch (e->type()) {
        // Qt sends Polish to a widget after its construction and before it is first shown, so
        // controls get their names and focus policy without a call of their own.
        case QEvent::Polish:
            if (o->isWidgetType())
                polish(static_cast<QWidget*>(o));
            break;
        case QEvent::FocusIn:
            if (o->isWidgetType() && o == QApplication::focusWidget()) {
                // A plain setFocus() carries OtherFocusReason and so takes the ring away. Code
                // that moves the focus on behalf of the keyboard must give a Tab reason, as the
                // Show case below does.
                const Qt::FocusReason why = static_cast<QFocusEvent*>(e)->reason();
                const bool byKeyboard = why == Qt::TabFocusReason || why == Qt::BacktabFocusReason ||
                                        why == Qt::ShortcutFocusReason;
                focusMoved(byKeyboard ? static_cast<QWidget*>(o) : nullptr);
            }
            break;
        case QEvent::KeyPress:
            if (o->isWidgetType() && handleKey(static_cast<QWidget*>(o), static_cast<QKeyEvent*>(e)))
                return true;
            break;
        case QEvent::Hide:
            // A closed dialog hands the keyboard back to the window it belongs to, also where the
            // window system does not do it.
            if (o->isWidgetType()) {
                auto* w = static_cast<QWidget*>(o);
                // Queued, so it runs after the dialog has finished hiding; by then another window
                // may be active, which is left alone, or the owner may be gone, which the QPointer
                // tells.
                if (w->isWindow() && w->windowType() == Qt::Dialog && w->parentWidget())
                    QMetaObject::invokeMethod(
                        this, [owner = QPointer<QWidget>(w->parentWidget()->window())] {
                            if (owner && owner->isVisible() && !QApplication::activeWindow())
                                owner->activateWindow();
                        },
                        Qt::QueuedConnection);
            }
            break;
        case QEvent::Show:
            // Only overlays registered with takeFocus true. The search is queued because the Show
            // event arrives while show() is still at work.
            if (escapeClosers().value(o, false))
                QMetaObject::invokeMethod(
                    this, [w = QPointer<QWidget>(static_cast<QWidget*>(o))] {
                        if (!w || !w->isVisible() || w->isAncestorOf(QApplication::focusWidget()))
                            return;
                        // the first control inside, in tab order
                        for (QWidget* c = w->nextInFocusChain(); c && c != w; c = c->nextInFocusChain()) {
                            // The focus chain is a ring through the whole window, so controls
                            // outside the overlay are passed over and the loop ends when it comes
                            // back to w.
                            if (w->isAncestorOf(c) && c->isVisibleTo(w) && c->isEnabled() &&
                                (c->focusPolicy() & Qt::TabFocus)) {
                                c->setFocus(Qt::TabFocusReason);
                                break;
                            }
                        }
                    },
                    Qt::QueuedConnection);
            break;
        default: break;
        }
        return false;
    }

private:
    // Fills in what a control lacks and leaves what its code has set: a name only where there is
    // none, a focus policy only where it is NoFocus.
    void polish(QWidget* w)
    {
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // A picture inside a text field (a search magnifier, a drop-down arrow) belongs to the field:
            // it is named after it and stays out of the tab order.
            if (auto* field = qobject_cast<QLineEdit*>(b->parentWidget())) {
                if (b->accessibleName().isEmpty() && b->text().isEmpty())
                    b->setAccessibleName(b->toolTip().isEmpty() ? field->placeholderText() : b->toolTip());
                return;
            }
            if (b->focusPolicy() == Qt::NoFocus)
                b->setFocusPolicy(Qt::TabFocus);
            // A button that shows only a picture or a symbol is named by its tip.
            const bool wordless = std::none_of(b->text().cbegin(), b->text().cend(),
                                               [](QChar c) { return c.isLetterOrNumber(); });
            // An empty text counts as wordless too. A button showing "+" with the tip "Add wallet"
            // is named "Add wallet"; one showing "OK" keeps its text as its name.
            if (b->accessibleName().isEmpty() && wordless && !b->toolTip().isEmpty())
                b->setAccessibleName(b->toolTip());
        } else if (auto* l = qobject_cast<QLineEdit*>(w)) {
            if (l->accessibleName().isEmpty() && !l->placeholderText().isEmpty())
                l->setAccessibleName(l->placeholderText());
        } else if (auto* menu = qobject_cast<QMenu*>(w)) {
            // An item pressed by an assistive tool is triggered without the click that closes its menu:
            // the menu closes as after a click.
            QObject::connect(menu, &QMenu::triggered, menu, [menu] {
                if (menu->isVisible())
                    menu->close();
            });
        }
        if (pressables().contains(w) && w->focusPolicy() == Qt::NoFocus)
            w->setFocusPolicy(Qt::TabFocus);
    }

    // Gives true when the key was used up. Qt offers an unused key to the parents in turn and the
    // filter sees it each time, so only the widget with the focus counts. A modifier such as Ctrl
    // or Shift leaves the key alone; the keypad flag is let through for the keypad's Enter.
    bool handleKey(QWidget* w, QKeyEvent* k)
    {
        if (w != QApplication::focusWidget() || k->modifiers() & ~Qt::KeypadModifier)
            return false;
        const int key = k->key();
        if (key == Qt::Key_Escape) {
            // From the focused control outwards, so of nested overlays the innermost closes, one
            // for each Escape. The walk ends at the window: Escape in a dialog does not close
            // overlays of the window beneath.
            for (QWidget* p = w; p; p = p->parentWidget()) {
                if (escapeClosers().contains(p)) {
                    p->close();
                    return true;
                }
                if (p->isWindow())
                    break;
            }
            // Overlays registered without taking the focus are open while it stays elsewhere, so
            // the walk above misses them. One visible in the same window is closed. close() may
            // destroy the overlay and so change this map, hence the return without touching the
            // iterator again.
            for (auto it = escapeClosers().cbegin(); it != escapeClosers().cend(); ++it) {
                auto* drop = static_cast<QWidget*>(const_cast<QObject*>(it.key()));
                if (!it.value() && drop->isVisible() && drop->window() == w->window()) {
                    drop->close();
                    return true;
                }
            }
            return false;
        }
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        // Space runs the first icon of the current row. It is used up even without a current row
        // or when the key repeats, so the view's own handling of a plain Space never sees it.
        if (key == Qt::Key_Space && rowActions().contains(w)) {
            auto* view = static_cast<QAbstractItemView*>(w);
            if (!k->isAutoRepeat() && view->currentIndex().isValid())
                pressRowAction(view, view->currentIndex().row(), 0);
            return true;
        }
        if (pressables().contains(w) && (enter || key == Qt::Key_Space)) {
            if (!k->isAutoRepeat())
                press(w);
            return true;
        }
        if (enter) {
            // Makes Enter press a focused button as Space does. Space itself is not taken here and
            // reaches the button's own key handling.
            if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isEnabled()) {
                if (!k->isAutoRepeat())
                    b->animateClick();
                return true;
            }
        }
        return false;
    }

    void focusMoved(QWidget* now)
    {
        // Only controls operated from the keyboard get a ring; a text field shows its own cursor.
        const bool ringed = now && !qobject_cast<QLineEdit*>(now) && now->focusPolicy() != Qt::NoFocus &&
                            now != now->window();
        if (!ringed) {
            if (m_ring)
                m_ring->follow(nullptr);
            return;
        }
        // Made inside the window of the first control it outlines, the ring always belongs to a window and
        // goes with it; it is never a window of its own that nothing would delete.
        if (!m_ring)
            m_ring = new FocusRing(now->window());
        m_ring->follow(now);
    }

    QPointer<FocusRing> m_ring;
};

} // namespace

// Call it once the QApplication exists; before that it does nothing and may be called again.
// Registering a widget does not need it for assistive tools, since setUp() runs there too, but the
// keys, automatic names, overlays' focus and the ring work only after it.
void install()
{
    static bool done = false;
    if (done || !qApp)
        return;
    done = true;
    setUp();
    qApp->installEventFilter(new KeyboardSupport(qApp));
}

// Qt keeps a user's clicks and keys from a window under a modal dialog, but an action from an
// assistive tool calls the widget directly and passes that barrier. The doAction() functions here
// therefore ask this first. Null counts as not blocked.
bool blockedByModal(const QWidget* w)
{
    return w && blockedWindows().contains(w->window());
}

// Registers w, or replaces its entry when it is known already; the destroyed signal, focus policy
// and interface are then in place and stay.
void makePressable(QWidget* w, Pressable p)
{
    if (!w)
        return;
    setUp();
    const bool known = pressables().contains(w);
    pressables().insert(w, std::move(p));
    if (known)
        return;
    QObject::connect(w, &QObject::destroyed, [w] { pressables().remove(w); });
    if (w->focusPolicy() == Qt::NoFocus)
        w->setFocusPolicy(Qt::TabFocus);
    dropEarlierInterface(w, [](QAccessibleInterface* i) { return dynamic_cast<PressableInterface*>(i) != nullptr; });
}

// Shared by the keyboard and the tools. Buttons take click(); other widgets get a sent mouse
// click, so their own mouse code does the work. It does not ask blockedByModal(): callers acting
// for a tool must do so before.
void press(QWidget* w)
{
    if (!w || !w->isEnabled())
        return;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->click();
        return;
    }
    const auto it = pressables().constFind(w);
    // The click goes to the place the entry names, or else to the centre: for a widget of 100 by
    // 40, that is (49, 19).
    clickAt(w, it != pressables().constEnd() && it->at ? it->at() : w->rect().center());
}

// Both this and setCheckableRows() may be used on one view, in either order: the second call finds
// a RowListInterface there already and keeps it.
void setRowActions(QAbstractItemView* view, QList<RowAction> actions)
{
    if (!view)
        return;
    setUp();
    const bool known = rowActions().contains(view);
    rowActions().insert(view, std::move(actions));
    if (known)
        return;
    QObject::connect(view, &QObject::destroyed, [view] { rowActions().remove(view); });
    // The standard interface would hide the rows' icons.
    dropEarlierInterface(view, [](QAccessibleInterface* i) { return dynamic_cast<RowListInterface*>(i) != nullptr; });
}

void setCheckableRows(QAbstractItemView* view, RowCheck check)
{
    if (!view)
        return;
    setUp();
    const bool known = rowChecks().contains(view);
    rowChecks().insert(view, std::move(check));
    if (known)
        return;
    QObject::connect(view, &QObject::destroyed, [view] { rowChecks().remove(view); });
    // The standard interface's toggle selects a cell, which ticks nothing.
    dropEarlierInterface(view, [](QAccessibleInterface* i) { return dynamic_cast<RowListInterface*>(i) != nullptr; });
}

// Modifiers must match exactly, so Alt+F4, which closes windows on many desktops, is not taken for
// the bare F4.
bool opensDropDown(const QKeyEvent* k)
{
    return (k->key() == Qt::Key_Down && k->modifiers() == Qt::AltModifier)
           || (k->key() == Qt::Key_F4 && k->modifiers() == Qt::NoModifier);
}

// Links each widget to the one before it in the list. A null entry links to neither side, and the
// order starts afresh after it: in {a, null, b}, a and b are not joined.
void setTabOrder(std::initializer_list<QWidget*> chain)
{
    QWidget* previous = nullptr;
    for (QWidget* w : chain) {
        if (previous && w)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// Registers only; KeyboardSupport does the work. takeFocus decides two things: whether showing w
// moves the focus inside, and whether Escape closes it while the focus is elsewhere in the window,
// which is done only for false. Calling again changes the flag.
void closeOnEscape(QWidget* w, bool takeFocus)
{
    if (!w)
        return;
    escapeClosers().insert(w, takeFocus);
    QObject::connect(w, &QObject::destroyed, [w] { escapeClosers().remove(w); });
}

} // namespace a11y
