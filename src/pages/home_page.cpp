#include "pages/home_page.h"

#include "app/theme.h"
#include "config/init_py.h"
#include "provider/provider_container.h"
#include "utils/global_ref.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

HomePage::HomePage(ProviderContainer* ref, QWidget* parent) : QWidget(parent), m_ref(ref)
{
    setObjectName(QStringLiteral("homePage"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("sideBar"));
    bar->setFixedWidth(200);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral(
        "#sideBar { background: #1F2335; }"
        "#sideBar QPushButton { text-align: left; padding: 10px 16px; border: none; border-radius: 8px;"
        " color: #A6A9B9; background: transparent; }"
        "#sideBar QPushButton:checked { background: #2B2E41; color: #FFFFFF; }"));
    auto* col = new QVBoxLayout(bar);
    col->setContentsMargins(16, 24, 16, 24);
    col->setSpacing(8);

    m_pages = new QStackedWidget(this);
    m_sections = new QButtonGroup(this);
    m_sections->setExclusive(true);
    const char* names[] = {"Task", "Wallet", "Setting"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(QLatin1String(names[i]), bar);
        b->setObjectName(QStringLiteral("section") + QLatin1String(names[i]));
        b->setCheckable(true);
        b->setChecked(i == 0);
        m_sections->addButton(b, i);
        col->addWidget(b);
        auto* page = new QLabel(QLatin1String(names[i]), m_pages);
        page->setAlignment(Qt::AlignCenter);
        m_pages->addWidget(page);
    }
    col->addStretch(1);
    connect(m_sections, &QButtonGroup::idClicked, this, &HomePage::setCurrentIndex);

    row->addWidget(bar);
    row->addWidget(m_pages, 1);

    GlobalRef::instance().ref = ref;
    InitPy::instance().initPy();
}

int HomePage::currentIndex() const { return m_pages->currentIndex(); }

void HomePage::setCurrentIndex(int index)
{
    m_pages->setCurrentIndex(index);
    if (auto* b = m_sections->button(index))
        b->setChecked(true);
}
