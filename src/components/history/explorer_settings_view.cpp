/*
 * Builds the block-explorer address fields and stores what the user types through the shared
 * preferences. Enter and loss of focus both lead to commit(), which compares, stores and then
 * shows the stored address again. m_fields ties a chain to its input, so the event filter can find
 * the chain from the widget that lost focus.
 */
#include "components/history/explorer_settings_view.h"

#include "components/common/common_input.h"
#include "utils/notices.h"
#include "utils/preferences.h"
#include "components/common/style_roles.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

ExplorerSettingsView::ExplorerSettingsView(const QStringList& chains, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("explorerSettings"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("区块浏览器"), this);
    style_role::set(title, style_role::kSectionTitle);
    col->addWidget(title);
    auto* hint = new QLabel(QStringLiteral("历史记录中的交易哈希在此地址打开（地址 + /tx/ + 哈希），留空恢复默认"), this);
    style_role::set(hint, style_role::kCaption);
    col->addWidget(hint);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(32);
    grid->setVerticalSpacing(12);
    auto& prefs = SharedPreferencesManager::sharedInstance();
    int i = 0;
    for (const QString& chain : chains) {
        // A chain without a built-in address gets no field, so commit() returns early for it.
        if (SharedPreferencesManager::defaultExplorerUrl(chain).isEmpty())
            continue;
        auto* cell = new QWidget(this);
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        auto* name = new QLabel(chain, cell);
        name->setFixedWidth(72);
        row->addWidget(name);
        auto* field = new CommonInput(SharedPreferencesManager::defaultExplorerUrl(chain), {}, CommonInput::Kind::text, cell);
        field->setObjectName(QStringLiteral("explorerInput_") + chain);
        field->setAccessibleName(QStringLiteral("区块浏览器 ") + chain); // named by its heading and chain
        field->setText(prefs.explorerUrl(chain));
        field->installEventFilter(this);
        connect(field, &QLineEdit::returnPressed, this, [this, chain] { commit(chain); });
        row->addWidget(field, 1);
        m_fields.insert(chain, field);
        // i counts placed cells, not chains, so a skipped chain leaves no hole: the third cell has
        // i = 2 and goes to row 1, column 0.
        grid->addWidget(cell, i / 2, i % 2);
        ++i;
    }
    col->addLayout(grid);
}

bool ExplorerSettingsView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut)
        for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it)
            if (it.value() == watched)
                commit(it.key());
    // The event is passed on, so the input still does its own focus handling.
    return QWidget::eventFilter(watched, event);
}

void ExplorerSettingsView::commit(const QString& chain)
{
    CommonInput* field = m_fields.value(chain);
    if (!field)
        return;
    auto& prefs = SharedPreferencesManager::sharedInstance();
    const QString text = field->text().trimmed();
    // Leaving a field after Enter ends here, which avoids a second store and toast.
    if (text == prefs.explorerUrl(chain))
        return;
    if (!prefs.setExplorerUrl(chain, text)) {
        showToast(QStringLiteral("区块浏览器地址无效（需以 http:// 或 https:// 开头）"));
        // A refused address is replaced by the one still in force.
        field->setText(prefs.explorerUrl(chain));
        return;
    }
    // Read back, because an emptied field must now show the restored address.
    field->setText(prefs.explorerUrl(chain));
    showToast(QStringLiteral("保存成功"));
}
