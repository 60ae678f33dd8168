#include "components/transfer/wallet_transfer_dialog_widget.h"
#include "components/common/dialog_frame.h"

#include "app/toast_layer.h"
#include "components/common/colors.h"
#include "components/common/custom_tab_bar.h"
#include "components/common/icons.h"
#include "components/transfer/transfer_forms.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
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
    col->setContentsMargins(32, 16, 32, 28);
    col->setSpacing(10);
    auto* top = new QHBoxLayout;
    m_tabs = new CustomTabBar({QStringLiteral("多对一转账"), QStringLiteral("一对多转账"), QStringLiteral("多对多转账")},
                              nullptr, this);
    m_tabs->setStyleSheet(m_tabs->styleSheet() + QStringLiteral("QTabBar::tab { font-size: 18px; margin-right: 20px; }"));
    top->addWidget(m_tabs, 1);
    auto* close = new QPushButton(this);
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setObjectName(QStringLiteral("transferClose"));
    close->setIcon(icons::icon(QStringLiteral("close.svg"), QSize(20, 20), colors::kGrey));
    close->setIconSize(QSize(20, 20));
    close->setAutoDefault(false); // Enter in a field must not close the dialog
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    top->addWidget(close, 0, Qt::AlignTop);
    col->addLayout(top);
    m_formSlot = new QVBoxLayout;
    col->addLayout(m_formSlot);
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
    case 1: m_form = new TransferOneMore(m_ref, close, this); break;
    case 2: m_form = new TransferMoreMore(m_ref, close, this); break;
    default: m_form = new TransferMoreOne(m_ref, close, this); break;
    }
    m_formSlot->addWidget(m_form);
    // A widget added to a shown dialog only appears on a later turn of the event loop, and until then
    // the layout leaves it out of its size: show it now, so that the height below counts the new form.
    m_form->setVisible(true);
    // as tall as the form needs (a window is otherwise sized down to fit a small screen)
    layout()->activate();
    setFixedHeight(std::max(sizeHint().height(), minimumSizeHint().height()));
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
