#pragma once
// Single-line text fields: CommonInput (the screen keeps the text and focus through the field itself)
// and SearchInput (a magnifier in front). Every change of the text calls the change callback with the
// whole text, however it was made: typed, pasted, or set by an assistive tool (which puts in the whole
// text at once, without key events) or by the screen's own setText(); showText() sets a text the screen
// reports itself, without the callback. Enter does nothing else.
#include <QLineEdit>
#include <functional>

class QValidator;

class CommonInput : public QLineEdit {
    Q_OBJECT
public:
    using ChangeFn = std::function<void(const QString& text)>;
    enum class Kind { text, number, masked };

    explicit CommonInput(const QString& hint, ChangeFn onChanged = {}, Kind kind = Kind::text,
                         QWidget* parent = nullptr);

    void setOnChanged(ChangeFn fn) { m_onChanged = std::move(fn); }
    // Sets the text without calling the change callback.
    void showText(const QString& text);
    // Input filters: a validator owned by the field.
    void setFilter(QValidator* validator);

protected:
    // Enter ends at the field: it reaches no dialog's default button.
    void keyPressEvent(QKeyEvent* e) override;
    ChangeFn m_onChanged;

private:
    bool m_quiet = false;
};

class SearchInput : public CommonInput {
    Q_OBJECT
public:
    explicit SearchInput(const QString& hint, ChangeFn onChanged = {}, QWidget* parent = nullptr);
};
