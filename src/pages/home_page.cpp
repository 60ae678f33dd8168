#include "pages/home_page.h"

#include "components/common/icons.h"
#include "components/common/line.h"
#include "components/common/palette.h"
#include "components/common/style_roles.h"
#include "pages/setting_page.h"
#include "pages/wallet_page.h"
#include "provider/app_init_info.h"
#include "provider/provider_container.h"
#include "utils/utils.h"

#if __has_include("pages/task_page.h")
#include "pages/task_page.h"
#define QOR_HAS_TASK_PAGE 1
#endif

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

SideBarItem::SideBarItem(const QString& icon, const QString& label, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon)
{
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(48);
}

void SideBarItem::focusInEvent(QFocusEvent* e)
{
    // Skips the button's own handling, which takes the unmarked entries of its group off the Tab path:
    // Tab walks all three entries, and the arrow keys still move between them.
    QWidget::focusInEvent(e);
}

void SideBarItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kField);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    const QColor iconColor = isChecked() ? palette::kAccent : palette::kMuted;
    p.drawPixmap(18, (height() - 22) / 2, icons::pixmap(m_icon, QSize(22, 22), iconColor));
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(isChecked() ? palette::kText : palette::kMuted);
    p.drawText(rect().adjusted(54, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

HomePage::HomePage(ProviderContainer* ref, QWidget* parent) : QWidget(parent), m_ref(ref)
{
    setObjectName(QStringLiteral("homePage"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto [bar, col] = _buildSideBar();
    _buildSections(bar, col);
    _buildPages();
    col->addStretch(1);
    _buildStatusBlock(bar, col);

    row->addWidget(bar);
    row->addWidget(m_pages, 1);
    _connectState();
}

// The side bar with the logo at its top.
std::pair<QWidget*, QVBoxLayout*> HomePage::_buildSideBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("sideBar"));
    bar->setFixedWidth(200);
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* col = new QVBoxLayout(bar);
    col->setContentsMargins(16, 28, 16, 0);
    col->setSpacing(8);

    auto* logo = new QLabel(bar);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(icons::pixmap(QStringLiteral("assets/images/logo_white.png"), QSize(110, 36)));
    logo->setFixedSize(110, 36);
    auto* logoRow = new QHBoxLayout;
    logoRow->setContentsMargins(10, 0, 0, 28);
    logoRow->addWidget(logo);
    logoRow->addStretch(1);
    col->addLayout(logoRow);
    return {bar, col};
}

// The three section entries; only they change the page switcher.
void HomePage::_buildSections(QWidget* bar, QVBoxLayout* col)
{
    m_sections = new QButtonGroup(this);
    m_sections->setExclusive(true);
    struct Section { const char* name; const char* icon; };
    const Section sections[] = {{"Task", "task.svg"}, {"Wallet", "wallet.svg"}, {"Setting", "setting.svg"}};
    for (int i = 0; i < 3; ++i) {
        auto* b = new SideBarItem(QLatin1String(sections[i].icon), QLatin1String(sections[i].name), bar);
        b->setObjectName(QStringLiteral("section") + QLatin1String(sections[i].name));
        b->setChecked(i == 0);
        m_sections->addButton(b, i);
        col->addWidget(b);
    }
}

// The page switcher with the three sections' pages, on page 0.
void HomePage::_buildPages()
{
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("sectionPages"));
#ifdef QOR_HAS_TASK_PAGE
    m_pages->addWidget(new TaskPage(m_ref, m_pages));
#else
    auto* taskPlaceholder = new QWidget(m_pages);
    taskPlaceholder->setObjectName(QStringLiteral("taskPage"));
    m_pages->addWidget(taskPlaceholder);
#endif
    m_pages->addWidget(new WalletPage(m_ref, m_pages));
    m_pages->addWidget(new SettingPage(m_ref, m_pages));
    m_pages->setCurrentIndex(0);
}

// The status block (version, gas price, pending block), hidden until the first successful refresh.
void HomePage::_buildStatusBlock(QWidget* bar, QVBoxLayout* col)
{
    m_status = new QWidget(bar);
    m_status->setObjectName(QStringLiteral("statusBlock"));
    auto* grid = new QGridLayout(m_status);
    grid->setContentsMargins(12, 0, 4, 16);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(8);
    auto addLine = [&](int r, const QString& caption, const char* name) {
        auto* c = new QLabel(caption, m_status);
        style_role::set(c, style_role::kNote);
        auto* v = new QLabel(m_status);
        v->setObjectName(QLatin1String(name));
        style_role::set(v, style_role::kStatusValue);
        grid->addWidget(c, r, 0);
        grid->addWidget(v, r, 1);
        return v;
    };
    m_versionValue = addLine(0, QStringLiteral("version: "), "versionValue");
    m_gasValue = addLine(1, QStringLiteral("Gas Price "), "gasPriceValue");
    m_blockValue = addLine(2, QStringLiteral("Pending Block "), "blockValue");
    grid->setColumnStretch(1, 1);
    col->addWidget(m_status);
    col->addWidget(new Line(0, 0, bar));
    col->addSpacing(16);
}

void HomePage::_connectState()
{
    // Toggled rather than clicked: assistive tools switch a section by toggling its entry.
    connect(m_sections, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            setCurrentIndex(id);
    });
    connect(&appInitInfoProvider(*m_ref), &NotifierBase::changed, this, &HomePage::_redrawStatus);
    _redrawStatus();
}

void HomePage::setVersionText(const QString& version)
{
    if (version.isEmpty() || version == m_version)
        return;
    m_version = version;
    _redrawStatus();
}

void HomePage::_redrawStatus()
{
    const AppInitInfoState& s = appInitInfoProvider(*m_ref).state();
    m_status->setVisible(s.gasPrice.has_value());
    if (!s.gasPrice)
        return;
    m_versionValue->setText(m_version);
    m_gasValue->setText(formatGwei(*s.gasPrice));
    m_blockValue->setText(s.blockNum ? *s.blockNum : QStringLiteral("--"));
}

int HomePage::currentIndex() const { return m_pages->currentIndex(); }

void HomePage::setCurrentIndex(int index)
{
    if (index == m_pages->currentIndex())
        return;
    m_pages->setCurrentIndex(index);
    if (auto* b = m_sections->button(index))
        b->setChecked(true);
}
