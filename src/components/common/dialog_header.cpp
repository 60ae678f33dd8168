/*
 * Builds the title row of a dialog and its close button. makeDialogHeader() connects the button to
 * reject(); makeCloseButton() alone connects nothing, so its caller must.
 */
#include "components/common/dialog_header.h"

#include "components/common/icons.h"
#include "components/common/palette.h"
#include "components/common/style_roles.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QPushButton* makeCloseButton(QWidget* parent, const QString& objectName, int iconSize)
{
    auto* close = new QPushButton(parent);
    close->setObjectName(objectName);
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setIcon(icons::icon(QStringLiteral("close.svg"), QSize(iconSize, iconSize), palette::kMuted));
    close->setIconSize(QSize(iconSize, iconSize));
    // Push buttons inside a dialog are auto-default unless told otherwise, and Enter could then
    // press this one.
    close->setAutoDefault(false);
    close->setCursor(Qt::PointingHandCursor);
    style_role::set(close, style_role::kPlainButton);
    return close;
}

DialogHeader makeDialogHeader(QDialog* dialog, const QString& title, const QString& closeObjectName)
{
    DialogHeader h;
    // The row has no parent until the caller adds it to a layout, while the label and button
    // belong to the dialog from the start.
    h.row = new QHBoxLayout;
    h.title = new QLabel(title, dialog);
    style_role::set(h.title, style_role::kDialogTitle);
    h.close = makeCloseButton(dialog, closeObjectName);
    QObject::connect(h.close, &QPushButton::clicked, dialog, &QDialog::reject);
    h.row->addWidget(h.title);
    h.row->addStretch(1);
    h.row->addWidget(h.close);
    return h;
}
