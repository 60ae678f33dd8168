/*
 * Builds a settings section with a checkbox-like option and an address field, both backed by the
 * shared preferences instead of by state of their own. A press on the option or a committed
 * address goes to SharedPreferencesManager first, and the widgets are then filled again from what
 * it holds. The event filter carries mouse releases on the option and focus loss on the field to
 * toggle() and commitCheckUrl().
 */
#include "components/wallet/wallet_proxy_settings_view.h"

#include "components/common/accessibility.h"
#include "components/common/chain_chooser.h"
#include "components/common/common_input.h"
#include "components/common/icons.h"
#include "components/common/style_roles.h"
#include "utils/notices.h"
#include "utils/preferences.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

WalletProxySettingsView::WalletProxySettingsView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("walletProxySettings"));
    auto& prefs = SharedPreferencesManager::sharedInstance();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("代理"), this);
    style_role::set(title, style_role::kSectionTitle);
    col->addWidget(title);

    m_option = new QWidget(this);
    m_option->setObjectName(QStringLiteral("walletProxyOption"));
    auto* r = new QHBoxLayout(m_option);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(8);
    m_icon = new QLabel(m_option);
    m_icon->setFixedSize(20, 20);
    m_text = new QLabel(QStringLiteral("按钱包代理"), m_option);
    r->addWidget(m_icon);
    r->addWidget(m_text);
    r->addStretch(1);
    m_option->setCursor(Qt::PointingHandCursor);
    m_option->setToolTip(QStringLiteral("开启后，每个钱包的任务和余额查询都只经它 ip 栏中的代理发出，绝不直连；"
                                        "ip 栏不是代理的钱包不会执行"));
    // The checked callback reads the preference each time it is asked, so assistive tools get the
    // current value and not the one from construction.
    a11y::makePressable(m_option, {.name = QStringLiteral("按钱包代理"), .description = m_option->toolTip(),
                                   .checkBox = true,
                                   .checked = [] { return SharedPreferencesManager::sharedInstance().walletProxyEnabled(); }});
    // The option is a plain QWidget without a click signal, so eventFilter() turns its mouse
    // releases into toggle().
    m_option->installEventFilter(this);
    col->addWidget(m_option);
    auto* forms = new QLabel(QStringLiteral("ip 栏可填 http://、https://、socks5:// 地址（可带 用户名:密码@），"
                                            "或 主机:端口、主机:端口:用户名:密码（按 http 代理）；"
                                            "https:// 代理只用于任务，余额查询和检查代理请用 http:// 或 socks5://"),
                              this);
    forms->setWordWrap(true);
    style_role::set(forms, style_role::kCaption);
    col->addWidget(forms);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* label = new QLabel(QStringLiteral("代理检查地址"), this);
    row->addWidget(label);
    m_checkUrl = new CommonInput(SharedPreferencesManager::defaultProxyCheckUrl(), {}, CommonInput::Kind::text, this);
    m_checkUrl->setObjectName(QStringLiteral("proxyCheckUrlInput"));
    m_checkUrl->setAccessibleName(QStringLiteral("代理检查地址"));
    m_checkUrl->setToolTip(QStringLiteral("“检查代理”经每个代理访问此地址，回答中的 IP 即代理的出口地址；留空恢复默认"));
    // Filled before textChanged is connected, so loading the stored address does not run
    // commitCheckUrl().
    m_checkUrl->setText(prefs.proxyCheckUrl());
    m_checkUrl->installEventFilter(this);
    connect(m_checkUrl, &QLineEdit::returnPressed, this, &WalletProxySettingsView::commitCheckUrl);
    // Typed text is taken when the field is left; text put in whole while the field has no focus (an
    // assistive tool sets it without ever entering the field) is taken at once.
    connect(m_checkUrl, &QLineEdit::textChanged, this, [this] {
        if (!m_checkUrl->hasFocus())
            commitCheckUrl();
    });
    row->addWidget(m_checkUrl, 1);
    col->addLayout(row);

    // The option is redrawn from this signal, so a change made elsewhere shows here too. Passing
    // this as context ends the connection when the view is destroyed.
    connect(&prefs, &SharedPreferencesManager::walletProxyChanged, this, [this](bool) { _redraw(); });
    _redraw();
}

bool WalletProxySettingsView::eventFilter(QObject* watched, QEvent* event)
{
    // Qt sends the release to the widget that was pressed, even when the pointer has left it. The
    // rect check therefore lets the user cancel by dragging off before letting go. Releases of
    // other buttons are consumed without toggling.
    if (watched == m_option && event->type() == QEvent::MouseButtonRelease) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && m_option->rect().contains(e->position().toPoint()))
            toggle();
        return true;
    }
    // Not consumed: the field still needs its own FocusOut handling after the commit.
    if (watched == m_checkUrl && event->type() == QEvent::FocusOut)
        commitCheckUrl();
    return QWidget::eventFilter(watched, event);
}

void WalletProxySettingsView::toggle()
{
    auto& prefs = SharedPreferencesManager::sharedInstance();
    prefs.setWalletProxyEnabled(!prefs.walletProxyEnabled());
    // The event only says that the checked state changed, not its new value. It is sent after the
    // preference is stored, so a tool that then asks reads the new state.
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent ev(m_option, changed);
        QAccessible::updateAccessibility(&ev);
    }
}

void WalletProxySettingsView::commitCheckUrl()
{
    auto& prefs = SharedPreferencesManager::sharedInstance();
    const QString text = m_checkUrl->text().trimmed();
    // Also ends the repeated calls: Enter followed by leaving the field commits twice, and the
    // setText() calls below can come back here through textChanged when the field has no focus.
    // The second pass finds the stored address and shows no further toast.
    if (text == prefs.proxyCheckUrl())
        return;
    if (!prefs.setProxyCheckUrl(text)) {
        showToast(QStringLiteral("代理检查地址无效（需以 http:// 或 https:// 开头）"));
        m_checkUrl->setText(prefs.proxyCheckUrl());
        return;
    }
    // Shows what was really stored; for an emptied field that is the default address, not the
    // empty text.
    m_checkUrl->setText(prefs.proxyCheckUrl());
    showToast(QStringLiteral("保存成功"));
}

void WalletProxySettingsView::_redraw()
{
    const bool on = SharedPreferencesManager::sharedInstance().walletProxyEnabled();
    m_icon->setPixmap(icons::pixmap(ChainChooser::checkboxIcon(on), QSize(20, 20)));
    style_role::set(m_text, on ? style_role::kOptionOn : style_role::kDimmed);
}
