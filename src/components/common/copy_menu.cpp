/*
 * Builds a menu whose actions put fixed texts on the clipboard, and finds a transaction hash in
 * free text.
 */
#include "components/common/copy_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QRegularExpression>

QMenu* copyMenu(QWidget* parent, const QList<CopyItem>& items, QPoint globalPos, bool popup)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("copyMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const CopyItem& item : items) {
        if (item.text.isEmpty())
            continue;
        QAction* a = menu->addAction(item.label);
        a->setObjectName(QStringLiteral("copy_") + item.key);
        // The action keeps its own copy, as items may be gone when it is triggered.
        const QString text = item.text;
        QObject::connect(a, &QAction::triggered, menu, [text] { QApplication::clipboard()->setText(text); });
    }
    if (popup && !menu->isEmpty())
        menu->popup(globalPos);
    return menu;
}

QString lastTxHash(const QString& text)
{
    // The lookahead refuses longer runs: "0x" with 66 hex digits gives no match, rather than its
    // first 64.
    static const QRegularExpression re(QStringLiteral("0x[0-9a-fA-F]{64}(?![0-9a-fA-F])"));
    QString found;
    auto it = re.globalMatch(text);
    while (it.hasNext())
        found = it.next().captured(0);
    return found;
}
