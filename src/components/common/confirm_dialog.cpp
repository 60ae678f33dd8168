#include "components/common/confirm_dialog.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

QMessageBox* askConfirm(QWidget* parent, const QString& text, const QString& yesText, std::function<void()> onYes)
{
    auto* box = new QMessageBox(parent ? parent->window() : nullptr);
    box->setObjectName(QStringLiteral("confirmDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("确认"));
    box->setText(text);
    QPushButton* yes = box->addButton(yesText, QMessageBox::DestructiveRole);
    yes->setObjectName(QStringLiteral("confirmYes"));
    QPushButton* no = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    no->setObjectName(QStringLiteral("confirmNo"));
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    QPointer<QPushButton> yesButton(yes);
    // Once the box is closed, so that what onYes shows (a toast) is not drawn on the closing box.
    QObject::connect(box, &QDialog::finished, box, [box, yesButton, onYes = std::move(onYes)] {
        // The keyboard goes back to the window the question was asked over, also without a window manager.
        if (QWidget* owner = box->parentWidget())
            owner->activateWindow();
        if (yesButton && box->clickedButton() == yesButton && onYes)
            onYes();
    });
    box->open();
    return box;
}
