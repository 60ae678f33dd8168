#include "components/transfer/wallet_transfer_dialog_widget.h"
#include "components/common/dialog_frame.h"

#include "components/common/dialog_header.h"
#include "components/common/toast_layer.h"
#include "components/common/custom_tab_bar.h"
#include "components/transfer/transfer_forms.h"
#include "components/common/style_roles.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

WalletTransferDialogWidget::WalletTransferDialogWidget(ProviderContainer* ref, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_ref(ref)
{
    setObjectName(QStringLiteral("walletTransferDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setFixedWidth(600);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(32, 12, 32, 16);
    col->setSpacing(10);
    auto* top = new QHBoxLayout;
    m_tabs = new CustomTabBar({QStringLiteral("多对一转账"), QStringLiteral("一对多转账"), QStringLiteral("多对多转账")},
                              nullptr, this);
    style_role::set(m_tabs, style_role::kCompactTabs);
    top->addWidget(m_tabs, 1);
    QPushButton* close = makeCloseButton(this, QStringLiteral("transferClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    top->addWidget(close, 0, Qt::AlignTop);
    col->addLayout(top);
    // The form scrolls when the window is too low for it (the dialog never grows past the window).
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("transferScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    style_role::set(m_scroll, style_role::kClearScroll);
    m_scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields inside, the scrolling follows them
    auto* holder = new QWidget;
    m_formSlot = new QVBoxLayout(holder);
    m_formSlot->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidget(holder);
    col->addWidget(m_scroll, 1);
    // The dialog is a window of its own, over the main window and its toasts: it shows the toasts too,
    // or the messages of its checks would stay hidden behind it.
    new ToastLayer(this);
    connect(m_tabs, &QTabBar::currentChanged, this, &WalletTransferDialogWidget::showTab);
    showTab(0);
}

void WalletTransferDialogWidget::showTab(int index)
{
    if (m_form) {
        m_formSlot->removeWidget(m_form);
        m_form->hide();
        m_form->deleteLater();
    }
    auto close = [this] { QTimer::singleShot(0, this, &QDialog::accept); };
    switch (index) {
    case 1: m_form = new TransferOneMore(m_ref, close, m_scroll->widget()); break;
    case 2: m_form = new TransferMoreMore(m_ref, close, m_scroll->widget()); break;
    default: m_form = new TransferMoreOne(m_ref, close, m_scroll->widget()); break;
    }
    m_formSlot->addWidget(m_form);
    // A widget added to a shown dialog only appears on a later turn of the event loop, and until then
    // the layout leaves it out of its size: show it now, so that the height below counts the new form.
    m_form->setVisible(true);
    // as tall as the form needs, but no taller than the window it stands over (then the form scrolls)
    m_scroll->widget()->layout()->activate();
    layout()->activate();
    const QMargins m = layout()->contentsMargins();
    QWidget* holder = m_scroll->widget();
    const int inner = width() - m.left() - m.right();
    const int formHeight = holder->hasHeightForWidth() ? holder->heightForWidth(inner)
                                                        : std::max(holder->sizeHint().height(), holder->minimumSizeHint().height());
    const int natural = m.top() + m.bottom() + m_tabs->sizeHint().height() + layout()->spacing() + formHeight + 4;
    int room = natural;
    if (QWidget* w = parentWidget() ? parentWidget()->window() : nullptr)
        room = w->height() - 16;
    else if (const QScreen* sc = screen())
        room = sc->availableGeometry().height() - 16;
    setFixedHeight(std::max(200, std::min(natural, room)));
}

WalletTransferDialogWidget* WalletTransferDialogWidget::openOver(ProviderContainer* ref, QWidget* parent)
{
    QWidget* window = parent ? parent->window() : nullptr;
    auto* d = new WalletTransferDialogWidget(ref, window);
    d->adjustSize();
    dialogframe::openCentred(d, window);
    return d;
}

void WalletTransferDialogWidget::paintEvent(QPaintEvent*)
{
    dialogframe::paint(this);
}
