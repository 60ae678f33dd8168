#pragma once
// The context menu of the lists: one "复制…" item per text (a wallet name, an address, a transaction
// hash), each putting its text on the clipboard. Items with an empty text are left out.
//
// Object names: the menu "copyMenu", its actions "copy_<key>".
#include <QList>
#include <QPoint>
#include <QString>

class QMenu;
class QWidget;

struct CopyItem {
    QString key;   // "name", "address", "hash", ...
    QString label; // "复制钱包地址"
    QString text;  // what goes on the clipboard
};

// Builds the menu (deleted when closed); pops it up at globalPos unless popup is false (tests).
QMenu* copyMenu(QWidget* parent, const QList<CopyItem>& items, QPoint globalPos, bool popup = true);

// The last transaction hash ("0x" and 64 hex digits) in text, or empty.
QString lastTxHash(const QString& text);
