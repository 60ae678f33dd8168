#pragma once
// The two small choice buttons of the task forms and the new-task dialog.
//
// SelectedButton(selected, title, options, onTap, onChoice, chosen)
//   - fewer than two options: a plain button (accent when selected) showing its label; a tap calls
//     onTap(title) and then onChoice(label).
//   - two or more options: shows the label (or "title: chosen" when a chosen option is given) and a down
//     arrow; a tap opens the menu 45 below it (at least 110 wide); picking an option makes it the label
//     and calls onTap(title), then onChoice(option). The tick marks the option equal to the label, and
//     only when a chosen option is given.
//   - label at creation: the title; with exactly one option, that option; with a chosen option and
//     selected, the chosen option. setArgs(selected, chosen): the selected look follows; without a chosen
//     option the label returns to the title.
//
// SelectedButton2(selected, placeholder, options, onChange, disabled, current)
//   - a box 45 high: label, spacer, down arrow. Label: the current value when given (then it shows
//     selected), else the placeholder. A tap opens the menu 55 below it (at least 400 wide); picking an
//     option makes it the label, marks the button selected and calls onChange(option). Disabled: ignores
//     all pointer input. setArgs(selected, current): selected follows; without a current value the label
//     returns to the placeholder.
//
// Both name their open menu "choicePopup" (rows "choiceItem_<option>"); see choice_popup.h.
#include <QAbstractButton>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

class ChoicePopup;

class SelectedButton : public QAbstractButton {
    Q_OBJECT
public:
    using TextFn = std::function<void(const QString&)>;
    SelectedButton(bool selected, const QString& title, const QStringList& options, TextFn onTap, TextFn onChoice,
                   std::optional<QString> chosen = std::nullopt, QWidget* parent = nullptr);

    void setArgs(bool selected, std::optional<QString> chosen = std::nullopt);
    QString label() const { return m_label; }
    bool isSelected() const { return m_selected; }
    // What the button shows.
    QString displayText() const;
    ChoicePopup* menu() const { return m_menu; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void tapped();
    void picked(const QString& option);

    bool m_selected;
    QString m_title;
    QStringList m_options;
    TextFn m_onTap;
    TextFn m_onChoice;
    std::optional<QString> m_chosen;
    QString m_label;
    QPointer<ChoicePopup> m_menu;
};

class SelectedButton2 : public QAbstractButton {
    Q_OBJECT
public:
    using TextFn = std::function<void(const QString&)>;
    SelectedButton2(bool selected, const QString& placeholder, const QStringList& options, TextFn onChange,
                    bool disabled = false, std::optional<QString> current = std::nullopt, QWidget* parent = nullptr);

    void setArgs(bool selected, std::optional<QString> current = std::nullopt);
    void setDisabledInput(bool disabled);
    void setOptions(const QStringList& options) { m_options = options; }
    QString label() const { return m_label; }
    bool isSelected() const { return m_selected; }
    ChoicePopup* menu() const { return m_menu; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void tapped();

    bool m_selected;
    QString m_placeholder;
    QStringList m_options;
    TextFn m_onChange;
    bool m_disabled;
    QString m_label;
    QPointer<ChoicePopup> m_menu;
};
