#include "pages/setting_page.h"

#include "components/common/accessibility.h"
#include "components/common/chain_chooser.h"
#include "components/common/common_button.h"
#include "components/common/common_input.h"
#include "components/common/icons.h"
#include "components/history/explorer_settings_view.h"
#include "components/report/batch_report_settings_view.h"
#include "components/wallet/wallet_proxy_settings_view.h"
#include "config/script_runtime.h"
#include "provider/import_wallet_data_provider.h"
#include "provider/provider_container.h"
#include "provider/rpc_info_provider.h"
#include "provider/rpc_setting_provider.h"
#include "utils/database.h"
#include "utils/notices.h"
#include "utils/preferences.h"
#include "components/common/style_roles.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTimer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    style_role::set(l, style_role::kSectionTitle);
    return l;
}

QWidget* labelledField(const QString& label, CommonInput* input, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    col->addWidget(caption(label, box));
    input->setAccessibleName(label);
    input->setParent(box);
    col->addWidget(input);
    return box;
}

QLabel* iconLabel(const QString& icon, QWidget* parent, int size = 20)
{
    auto* l = new QLabel(parent);
    l->setFixedSize(size, size);
    l->setPixmap(icons::pixmap(icon, QSize(size, size)));
    return l;
}

// A check option: the box picture and its text side by side (the caller makes it pressable).
QWidget* checkOption(const QString& text, bool checked, QWidget* parent, QLabel** iconOut, QLabel** textOut)
{
    auto* w = new QWidget(parent);
    auto* r = new QHBoxLayout(w);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(8);
    *iconOut = iconLabel(ChainChooser::checkboxIcon(checked), w);
    *textOut = new QLabel(text, w);
    r->addWidget(*iconOut);
    r->addWidget(*textOut);
    return w;
}
}

SettingPage::SettingPage(ProviderContainer* ref, QWidget* parent) : QWidget(parent), m_ref(ref)
{
    setObjectName(QStringLiteral("settingPage"));
    for (const AppRpcInfo& c : rpcInfoProvider(*ref).state())
        m_chainNames.append(c.name);
    m_current = m_chainNames.value(0);

    auto [body, col] = _buildScrollBody();
    _buildBanner(body, col);
    _buildKeyRows(body, col);
    _buildRpcRow(body, col);
    _buildBrowserOptions(body, col);
    _buildSaveRow(body, col);
    // the block explorers of the History view, stored on their own
    col->addWidget(new ExplorerSettingsView(m_chainNames, body));
    // where the report of each finished batch goes, stored on its own
    col->addSpacing(12);
    col->addWidget(new BatchReportSettingsView(body));
    _buildProxySection(body, col);
    _buildDryRunRow(body, col);
    col->addStretch(1);
    _connectState();
}

std::pair<QWidget*, QVBoxLayout*> SettingPage::_buildScrollBody()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields; the page scrolls to the focused one
    style_role::set(scroll, style_role::kClearScroll);
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("settingBody"));
    scroll->setWidget(body);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(40, 32, 40, 40);
    col->setSpacing(28);
    return {body, col};
}

// The banner shown while no wallet exists.
void SettingPage::_buildBanner(QWidget* body, QVBoxLayout* col)
{
    m_banner = new QWidget(body);
    m_banner->setObjectName(QStringLiteral("noWalletBanner"));
    m_banner->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(m_banner);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(12);
    row->addWidget(iconLabel(QStringLiteral("war.svg"), m_banner));
    auto* t = new QLabel(QStringLiteral("您的QOR账户尚未绑定钱包"), m_banner);
    row->addWidget(t, 1);
    auto* imp = new CommonButton(QStringLiteral("导入钱包"), [this] { _importWallet(); }, {}, m_banner);
    imp->setObjectName(QStringLiteral("settingImportButton"));
    row->addWidget(imp);
    row->addWidget(iconLabel(QStringLiteral("close-circle.svg"), m_banner)); // shown only; does nothing
    col->addWidget(m_banner);
}

// The service and exchange keys, two masked fields a row.
void SettingPage::_buildKeyRows(QWidget* body, QVBoxLayout* col)
{
    auto keyRow = [&](const QString& l1, const QString& h1, CommonInput*& f1, const char* n1,
                      const QString& l2, const QString& h2, CommonInput*& f2, const char* n2) {
        auto* row = new QHBoxLayout;
        row->setSpacing(32);
        f1 = new CommonInput(h1, {}, CommonInput::Kind::masked);
        f1->setObjectName(QLatin1String(n1));
        f2 = new CommonInput(h2, {}, CommonInput::Kind::masked);
        f2->setObjectName(QLatin1String(n2));
        row->addWidget(labelledField(l1, f1, body), 1);
        row->addWidget(labelledField(l2, f2, body), 1);
        col->addLayout(row);
    };
    keyRow(QStringLiteral("Capmonster API"), QStringLiteral("Enter Capmonster API"), m_capmonster, "capmonsterInput",
           QStringLiteral("2cap API"), QStringLiteral("Enter 2cap API"), m_cap2, "cap2Input");
    keyRow(QStringLiteral("Anticap API"), QStringLiteral("Enter Anticap API"), m_anticap, "anticapInput",
           QStringLiteral("Yescap API"), QStringLiteral("Enter Yescap API"), m_yescap, "yescapInput");
    keyRow(QStringLiteral("OKX API"), QStringLiteral("Enter APIkey;passphrase;secretkey"), m_okx, "okxInput",
           QStringLiteral("BN API"), QStringLiteral("Enter ApiKey;secretkey"), m_bn, "bnInput");
}

// The RPC of the current chain (chooser and URL) beside the most jobs run at once.
void SettingPage::_buildRpcRow(QWidget* body, QVBoxLayout* col)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(32);
    auto* left = new QWidget(body);
    auto* lc = new QVBoxLayout(left);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(caption(QStringLiteral("RPC"), left));
    auto* bar = new QWidget(left);
    bar->setFixedSize(2, 20);
    style_role::set(bar, style_role::kDivider);
    head->addWidget(bar);
    m_chooser = new ChainChooser(m_chainNames, m_current, left);
    m_chooser->setObjectName(QStringLiteral("rpcChainChooser"));
    m_chooser->setCaption(QStringLiteral("RPC"));
    m_chooser->setFixedWidth(160);
    connect(m_chooser, &ChainChooser::chosen, this, &SettingPage::switchChain);
    head->addWidget(m_chooser);
    head->addStretch(1);
    lc->addLayout(head);
    m_url = new CommonInput(QStringLiteral("Enter PRC"), {}, CommonInput::Kind::text, left);
    m_url->setObjectName(QStringLiteral("rpcUrlInput"));
    m_url->setAccessibleName(QStringLiteral("RPC"));
    lc->addWidget(m_url);
    row->addWidget(left, 1);

    auto* right = new QWidget(body);
    auto* rc = new QVBoxLayout(right);
    rc->setContentsMargins(0, 0, 0, 0);
    rc->setSpacing(12);
    auto* rhead = new QHBoxLayout;
    auto* rcaption = caption(QStringLiteral("最大执行任务数"), right);
    rcaption->setFixedHeight(44);
    rhead->addWidget(rcaption);
    rhead->addStretch(1);
    rhead->addWidget(_buildWorkerHostOption(right));
    rc->addLayout(rhead);
    m_taskMax = new CommonInput(QStringLiteral("最大任务数默认%1").arg(SharedPreferencesManager::kTaskMaxNumDefault),
                                {}, CommonInput::Kind::number, right);
    m_taskMax->setObjectName(QStringLiteral("taskMaxInput"));
    m_taskMax->setAccessibleName(QStringLiteral("最大执行任务数"));
    m_taskMax->installEventFilter(this);
    // Typed text is taken when the field is left; text put in whole while the field has no focus (an
    // assistive tool sets it without ever entering the field) is taken at once.
    m_taskMax->setOnChanged([this](const QString&) {
        if (!m_taskMax->hasFocus())
            _taskMaxNumLeft();
    });
    rc->addWidget(m_taskMax);
    row->addWidget(right, 1);
    col->addLayout(row);
    // Reading order: the chooser and the option on the caption line, then the two fields under them.
    a11y::setTabOrder({m_chooser, m_workerHostOption, m_url, m_taskMax});
}

// The fingerprint browser's brand and end-of-run options: shown, not changed here.
void SettingPage::_buildBrowserOptions(QWidget* body, QVBoxLayout* col)
{
    col->addWidget(caption(QStringLiteral("指纹浏览器品牌"), body));
    auto* row = new QHBoxLayout;
    row->setSpacing(28);
    auto option = [&](const QString& text, bool checked, QLabel** iconOut, QLabel** textOut) {
        QLabel *ic = nullptr, *t = nullptr;
        QWidget* w = checkOption(text, checked, body, &ic, &t);
        style_role::set(t, style_role::kDimmed);
        row->addWidget(w);
        // Shown only: a check box that tells its state and does not change.
        a11y::makePressable(w, {.name = text, .checkBox = true, .checked = [this, checked, keep = textOut != nullptr] {
                                    return keep ? m_keepCache == 1 : checked;
                                }});
        if (iconOut)
            *iconOut = ic;
        if (textOut)
            *textOut = t;
    };
    option(QStringLiteral("比特浏览器"), false, nullptr, nullptr);
    option(QStringLiteral("Adspower"), false, nullptr, nullptr);
    option(QStringLiteral("执行结束是否关闭指纹浏览器"), false, nullptr, nullptr);
    option(QStringLiteral("执行结束是否保留指纹浏览器缓存"), false, &m_keepCacheIcon, &m_keepCacheText);
    m_keepCacheIcon->setObjectName(QStringLiteral("keepCacheIcon"));
    row->addStretch(1);
    col->addLayout(row);
}

// The warm worker process: jobs start from a Python process made ready in advance (faster, less
// memory per job); off, each job starts Python of its own. A check option of the same look as the
// browser options, but one that the user changes; it sits beside the caption of the most jobs run at once.
QWidget* SettingPage::_buildWorkerHostOption(QWidget* parent)
{
    m_workerHostOption = checkOption(QStringLiteral("任务进程预热"), true, parent, &m_workerHostIcon, &m_workerHostText);
    m_workerHostOption->setObjectName(QStringLiteral("workerHostOption"));
    m_workerHostOption->setCursor(Qt::PointingHandCursor);
    m_workerHostOption->setToolTip(QStringLiteral("预先启动Python进程，任务启动更快、更省内存；关闭后每个任务单独启动Python"));
    a11y::makePressable(m_workerHostOption,
                        {.name = QStringLiteral("任务进程预热"), .description = m_workerHostOption->toolTip(),
                         .checkBox = true,
                         .checked = [] { return SharedPreferencesManager::sharedInstance().workerHostEnabled(); }});
    m_workerHostOption->installEventFilter(this);
    return m_workerHostOption;
}

// The anvil a dry run forks the chains with, stored as it is typed (empty: found on the search path).
void SettingPage::_buildDryRunRow(QWidget* body, QVBoxLayout* col)
{
    col->addSpacing(12);
    col->addWidget(caption(QStringLiteral("演练（anvil 路径）"), body));
    m_anvilPath = new CommonInput(QStringLiteral("留空则在系统路径中查找 anvil（Foundry）"),
                                  [](const QString& t) { SharedPreferencesManager::sharedInstance().setAnvilPath(t); },
                                  CommonInput::Kind::text, body);
    m_anvilPath->setObjectName(QStringLiteral("anvilPathInput"));
    m_anvilPath->setAccessibleName(QStringLiteral("anvil 路径"));
    m_anvilPath->setAccessibleDescription(
        QStringLiteral("演练在本地分叉上执行任务，需要 Foundry 的 anvil；留空则在系统路径中查找"));
    m_anvilPath->setToolTip(m_anvilPath->accessibleDescription());
    col->addWidget(m_anvilPath);
}

// Each wallet on its own proxy, and the address its check asks: stored on their own.
void SettingPage::_buildProxySection(QWidget* body, QVBoxLayout* col)
{
    col->addWidget(new WalletProxySettingsView(body));
}

// Save, greyed while the URL field is empty (a tap still runs it).
void SettingPage::_buildSaveRow(QWidget* body, QVBoxLayout* col)
{
    m_saveButton = new CommonButton(QStringLiteral("保存"), [this] { _save(); }, {.width = 224}, body);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    saveRow->addWidget(m_saveButton);
    saveRow->addStretch(1);
    col->addSpacing(12);
    col->addLayout(saveRow);
}

void SettingPage::_connectState()
{
    // The control the keyboard moves to is scrolled into view, also when the focus comes from outside
    // the page (Shift+Tab from the side bar lands on the last field).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_scroll->widget() && m_scroll->widget()->isAncestorOf(now))
            m_scroll->ensureWidgetVisible(now, 16, 16);
    });
    connect(m_url, &QLineEdit::textChanged, this, [this](const QString& t) { m_saveButton->setGrey(t.isEmpty()); });
    connect(&importWalletDataProvider(*m_ref), &NotifierBase::changed, this, &SettingPage::_refreshBanner);
    _refreshBanner();
}

void SettingPage::showEvent(QShowEvent* e)
{
    // The fields are filled when the page is first shown, once the stored settings have been loaded.
    if (!m_initialized) {
        m_initialized = true;
        _initData();
    }
    QWidget::showEvent(e);
}

void SettingPage::_refreshBanner()
{
    m_hasWallets = !importWalletDataProvider(*m_ref).state().wallets.isEmpty();
    m_banner->setVisible(!m_hasWallets);
}

void SettingPage::_redrawOptions()
{
    const bool keep = m_keepCache == 1;
    m_keepCacheIcon->setPixmap(icons::pixmap(ChainChooser::checkboxIcon(keep), QSize(20, 20)));
    style_role::set(m_keepCacheText, keep ? style_role::kOptionOn : style_role::kDimmed);
    const bool warm = SharedPreferencesManager::sharedInstance().workerHostEnabled();
    m_workerHostIcon->setPixmap(icons::pixmap(ChainChooser::checkboxIcon(warm), QSize(20, 20)));
    style_role::set(m_workerHostText, warm ? style_role::kOptionOn : style_role::kDimmed);
}

void SettingPage::_toggleWorkerHost()
{
    auto& prefs = SharedPreferencesManager::sharedInstance();
    const bool on = !prefs.workerHostEnabled();
    prefs.setWorkerHostEnabled(on);
    // Off: the next jobs start Python of their own (running ones go on). On: the warm process is made
    // now if the worker set-up is done (else the set-up makes it).
    ScriptRuntime& runtime = ScriptRuntime::instance();
    if (on && runtime.setupState() == ScriptRuntime::SetupState::ready)
        runtime.startWorkerHost();
    _redrawOptions();
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent ev(m_workerHostOption, changed);
        QAccessible::updateAccessibility(&ev);
    }
}

void SettingPage::_initData()
{
    m_anvilPath->showText(SharedPreferencesManager::sharedInstance().anvilPath());
    const RpcSettingState& s = rpcSettingProvider(*m_ref).state();
    const RPC* chain = s.find(m_current);
    m_url->setText(chain ? chain->rpcUrl : QString());
    m_saveButton->setGrey(m_url->text().isEmpty());
    const RPC* shared = s.find(RpcSettingNotifier::kSharedName);
    auto text = [&](const std::optional<QString> RPC::*field) {
        return shared && (shared->*field) ? *(shared->*field) : QString();
    };
    m_capmonster->setText(text(&RPC::capmonsterApi));
    m_cap2->setText(text(&RPC::cap2Api));
    m_anticap->setText(text(&RPC::anticapApi));
    m_yescap->setText(text(&RPC::yescapApi));
    m_okx->setText(text(&RPC::okexApi));
    m_bn->setText(text(&RPC::bnApi));
    m_browserName = text(&RPC::browserName);
    m_keepCache = shared && shared->clearCacheStatus ? *shared->clearCacheStatus : 0;
    const auto max = SharedPreferencesManager::sharedInstance().taskMaxNum();
    m_taskMax->showText(max ? QString::number(*max) : QString());
    _redrawOptions();
}

void SettingPage::switchChain(const QString& name)
{
    m_current = name;
    m_chooser->setCurrent(name);
    const RPC* chain = rpcSettingProvider(*m_ref).state().find(name);
    m_url->setText(chain ? chain->rpcUrl : QString());
}

bool SettingPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_workerHostOption && event->type() == QEvent::MouseButtonRelease) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && m_workerHostOption->rect().contains(e->position().toPoint()))
            _toggleWorkerHost();
        return true;
    }
    if (watched == m_workerHostOption && event->type() == QEvent::MouseButtonPress)
        return true; // the release decides
    // Leaving the field ends the entry; its own context menu (cut, paste) does not.
    if (watched == m_taskMax && event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        _taskMaxNumLeft();
    return QWidget::eventFilter(watched, event);
}

void SettingPage::_taskMaxNumLeft()
{
    // The field shows exactly what is stored: a whole number in the preference's range is stored (and
    // shown as stored); anything else is refused and the stored value comes back. Storing it tells the
    // task runners (the preferences announce the change).
    SharedPreferencesManager& prefs = SharedPreferencesManager::sharedInstance();
    const auto stored = prefs.taskMaxNum();
    const QString storedText = stored ? QString::number(*stored) : QString();
    const QString text = m_taskMax->text().trimmed();
    if (text == storedText) {
        m_taskMax->showText(storedText);
        return;
    }
    static const QRegularExpression whole(QStringLiteral("^\\+?\\d{1,3}$"));
    const int n = whole.match(text).hasMatch() ? text.toInt() : 0;
    if (!SharedPreferencesManager::isTaskMaxNumInRange(n)) {
        m_taskMax->showText(storedText);
        showToast(QStringLiteral("最大执行任务数须为%1到%2之间的整数")
                      .arg(SharedPreferencesManager::kTaskMaxNumMin)
                      .arg(SharedPreferencesManager::kTaskMaxNumMax));
        return;
    }
    prefs.setTaskMaxNum(n);
    m_taskMax->showText(QString::number(n));
}

void SettingPage::_save()
{
    if (m_url->text().isEmpty()) {
        showToast(QStringLiteral("RPC 不可为空"));
        return;
    }
    RPC chain;
    chain.rpcName = m_current;
    chain.rpcUrl = m_url->text();
    chain.capmonsterApi = m_capmonster->text();
    chain.cap2Api = m_cap2->text();
    chain.anticapApi = m_anticap->text();
    chain.yescapApi = m_yescap->text();
    chain.okexApi = m_okx->text();
    chain.bnApi = m_bn->text();
    chain.browserName = m_browserName;
    chain.clearCacheStatus = m_keepCache;
    chain.closeStatus = m_keepCache;
    RPC shared = chain;
    shared.rpcName = RpcSettingNotifier::kSharedName;
    shared.rpcUrl = RpcSettingNotifier::kSharedName;

    DatabaseHelper& db = DatabaseHelper::instance();
    if (auto r = db.addRPC(chain); !r) {
        showToast(r.error());
        return;
    }
    if (auto r = db.addRPC(shared); !r) {
        showToast(r.error());
        return;
    }
    RpcSettingNotifier& settings = rpcSettingProvider(*m_ref);
    settings.updateSetting(chain);
    settings.updateSetting(shared);
    showToast(QStringLiteral("保存成功"));
}

void SettingPage::_importWallet()
{
    (void)importWalletDataProvider(*m_ref).importWallet();
    _refreshBanner();
}
