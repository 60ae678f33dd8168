#pragma once
// The top of a dialog: its title at the left and the close icon at the right. The close icon is a
// frameless grey "close.svg" button named "关闭" for assistive tools; it never acts as the dialog's
// default button, so Enter in a field does not close the dialog.
#include <QString>

class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

// The close icon alone (for a top row that holds something else than a title), iconSize pixels square.
QPushButton* makeCloseButton(QWidget* parent, const QString& objectName, int iconSize = 20);

struct DialogHeader {
    QHBoxLayout* row;
    QLabel* title;
    QPushButton* close;
};
// Title and close icon in one row, ready to be added to the dialog's layout; the icon rejects dialog.
DialogHeader makeDialogHeader(QDialog* dialog, const QString& title, const QString& closeObjectName);
