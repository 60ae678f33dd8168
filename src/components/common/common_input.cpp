/*
 * Wraps a line edit so that a change of its text reaches one callback. showText() raises m_quiet
 * around its setText(), which holds that callback back. SearchInput adds only the leading icon to
 * this.
 */
#include "components/common/common_input.h"

#include "components/common/icons.h"
#include "components/common/palette.h"

#include <QAction>
#include <QIntValidator>
#include <QKeyEvent>
#include <QRegularExpressionValidator>

CommonInput::CommonInput(const QString& hint, ChangeFn onChanged, Kind kind, QWidget* parent)
    : QLineEdit(parent), m_onChanged(std::move(onChanged))
{
    setPlaceholderText(hint);
    setFixedHeight(44);
    if (kind == Kind::masked) {
        setEchoMode(QLineEdit::Password);
        setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    } else if (kind == Kind::number) {
        // Only a hint to input methods: it rejects no characters, which takes a validator from
        // setFilter().
        setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    }
    // textChanged, not textEdited: text set whole (an assistive tool, setText) never emits textEdited.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_onChanged && !m_quiet)
            m_onChanged(text);
    });
}

void CommonInput::showText(const QString& text)
{
    // textChanged is emitted inside setText(), so the flag covers it; other receivers of the
    // signal still get it.
    m_quiet = true;
    setText(text);
    m_quiet = false;
}

void CommonInput::keyPressEvent(QKeyEvent* e)
{
    // The base class handles Enter first, so returnPressed still works, but leaves the event
    // ignored; accepting it afterwards stops it from going on to the parent.
    QLineEdit::keyPressEvent(e);
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        e->accept();
}

void CommonInput::setFilter(QValidator* validator)
{
    // setValidator() takes no ownership, hence the parent; null removes the filter.
    if (validator)
        validator->setParent(this);
    setValidator(validator);
}

SearchInput::SearchInput(const QString& hint, ChangeFn onChanged, QWidget* parent)
    : CommonInput(hint, std::move(onChanged), Kind::text, parent)
{
    auto* glass = addAction(icons::icon(QStringLiteral("search.svg"), QSize(18, 18), palette::kMuted),
                            QLineEdit::LeadingPosition);
    glass->setObjectName(QStringLiteral("searchGlass"));
}
