#pragma once
// A pop-up menu of text options, each row 48 high with a tick picture at its right
// ("assets/icons/un-checkbox.svg" on the current option, "assets/icons/on-checkbox.svg" on the others).
// Used by the choice buttons and the token chooser. Rows are named "choiceItem_<option>".
#include <QFrame>
#include <QStringList>
#include <functional>
#include <optional>

class ChoicePopup : public QFrame {
    Q_OBJECT
public:
    using PickFn = std::function<void(const QString& option)>;
    // current: the option that gets the "current" tick (none: every row shows the other tick).
    ChoicePopup(const QStringList& options, const std::optional<QString>& current, int minWidth, PickFn onPick,
                QWidget* parent = nullptr);

    // Opens it at `offset` below anchor's top-left corner, at least minWidth (or the anchor's width) wide.
    static ChoicePopup* open(QWidget* anchor, int offset, const QStringList& options,
                             const std::optional<QString>& current, int minWidth, PickFn onPick);

    // The same as a tap on the option's row; closes the menu.
    void pick(const QString& option);
    QStringList options() const { return m_options; }

private:
    QStringList m_options;
    PickFn m_onPick;
};
