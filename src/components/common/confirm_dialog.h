#pragma once
// A question before something that cannot be undone (deleting wallets or task rows). The dialog is
// window-modal and opened without a nested event loop: onYes runs once the user presses the
// confirming button; closing it or "取消" does nothing.
//
// Object names: the dialog "confirmDialog", its buttons "confirmYes" and "confirmNo".
#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

QMessageBox* askConfirm(QWidget* parent, const QString& text, const QString& yesText, std::function<void()> onYes);
