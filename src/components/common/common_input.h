#pragma once
// Single-line text fields: CommonInput (the screen keeps the text and focus through the field itself)
// and SearchInput (a magnifier in front). Every user edit calls the change callback with the whole text;
// Enter does nothing else.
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
    // Input filters: a validator owned by the field.
    void setFilter(QValidator* validator);

protected:
    // Enter ends at the field: it reaches no dialog's default button.
    void keyPressEvent(QKeyEvent* e) override;
    ChangeFn m_onChanged;
};

class SearchInput : public CommonInput {
    Q_OBJECT
public:
    explicit SearchInput(const QString& hint, ChangeFn onChanged = {}, QWidget* parent = nullptr);
};
