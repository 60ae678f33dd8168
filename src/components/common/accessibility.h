#pragma once
// Keyboard and assistive-technology support shared by every screen.
//
// install() (once, before the first window) sets up, for the whole program:
//  - modality holds for assistive tools too: while a modal dialog blocks a window, the actions of that
//    window's buttons, pressable controls and list rows do nothing (as clicks and keys there do nothing);
//  - every button is reachable with Tab (a mouse click still leaves the focus where it was);
//  - Enter presses the focused button, as Space does;
//  - Escape closes the overlay dialog the focus is in (real dialogs close themselves);
//  - a focus ring: the control that has the keyboard focus is outlined in the accent colour;
//  - text fields without a name are named by their hint.
//
// makePressable() turns a control that is drawn (a painted widget, or a picture beside a label) into a
// button for the keyboard and for assistive tools: it takes the focus with Tab, Enter and Space press
// it, and screen readers and test tools see a named button (or check box) whose action presses it.
#include <QKeyEvent>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <initializer_list>

class QAbstractItemView;
class QWidget;

namespace a11y {

void install();

// w's window is blocked by a modal dialog (clicks and keys do not reach it).
bool blockedByModal(const QWidget* w);

struct Pressable {
    QString name;                        // the accessible name
    QString description;                 // optional: what pressing does, when the name says less
    bool checkBox = false;               // shown as a check box (with a checked state when `checked` is set)
    std::function<bool()> checked;       // the current checked state of a check box
    std::function<QPoint()> at;          // where a press lands (widget coordinates); the centre by default
};
void makePressable(QWidget* w, Pressable p);
// Presses a pressable control (or clicks a button) as a user would.
void press(QWidget* w);

// The icons drawn in each row of a list: assistive tools see every row with one named button per icon
// (the label and the row's display text: "转账 acct00012") whose action presses that icon, and Space
// presses the first icon of the current row. `rect` gives an icon's place in the viewport of the view.
struct RowAction {
    QString label;
    std::function<QRect(int row)> rect;
    std::function<QString(int row)> labelAt; // optional: a label that depends on the row ("Stop" while it runs)
};
void setRowActions(QAbstractItemView* view, QList<RowAction> actions);
// A model whose display text is not the row's name answers this role with the name the row's buttons carry.
inline constexpr int kRowNameRole = Qt::UserRole + 0x4000;

// A list whose rows are ticked on and off (a wallet picker's list): assistive tools see each row as a
// checkable item, ticked or not, whose toggle action ticks or unticks it as a tap on the row does.
struct RowCheck {
    std::function<bool(int row)> checked;
    std::function<void(int row)> toggle;
};
void setCheckableRows(QAbstractItemView* view, RowCheck check);

// Tab walks these controls in the order given (each one's own controls stay with it). For controls
// that are made in another order than they are read.
void setTabOrder(std::initializer_list<QWidget*> chain);

// The keys that open a drop-down list from its field: Alt+Down or F4, as in a drop-down box.
bool opensDropDown(const QKeyEvent* k);

// Escape inside w (an overlay dialog drawn over the window) closes it, and showing it moves the focus to
// its first control. A drop-down (takeFocus false) leaves the focus where the user is typing and closes
// on Escape anywhere in its window.
void closeOnEscape(QWidget* w, bool takeFocus = true);

} // namespace a11y
