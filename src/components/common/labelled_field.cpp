/*
 * Stacks a caption row over a field in a new box owned by the parent, and sets the field's
 * accessible texts on the way.
 */
#include "components/common/labelled_field.h"

#include "components/common/hover_tip_widget.h"
#include "components/common/style_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

QWidget* labelledField(QWidget* parent, const QString& caption, const QString& help, QWidget* field,
                       const LabelledFieldLook& look)
{
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(look.captionGap);
    auto* head = new QHBoxLayout;
    head->setSpacing(look.helpGap);
    auto* label = new QLabel(caption, box);
    style_role::set(label, style_role::kFieldLabel);
    head->addWidget(label);
    if (!help.isEmpty())
        head->addWidget(new HoverTipWidget(QStringLiteral("what.svg"), help, look.helpWidth, box));
    // The stretch takes the spare width, which keeps caption and icon together at the left.
    head->addStretch(1);
    col->addLayout(head);
    if (field) {
        field->setAccessibleName(caption);
        field->setAccessibleDescription(help);
        // A plain line edit already has its name from above; for anything else the first line edit
        // found inside, at any depth, is named too.
        if (auto* text = qobject_cast<QLineEdit*>(field) ? nullptr : field->findChild<QLineEdit*>())
            text->setAccessibleName(caption);
        field->setParent(box);
        col->addWidget(field);
    }
    return box;
}
