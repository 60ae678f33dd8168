#include "components/common/toast_layer.h"

#include "utils/notices.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QTimer>

namespace {
// Every layer, oldest first (the main window's is normally the first).
QList<ToastLayer*>& layers()
{
    static QList<ToastLayer*> all;
    return all;
}

// The one connection to the notices: each toast goes to the current layer.
void listenOnce()
{
    static bool connected = false;
    if (connected)
        return;
    connected = true;
    QObject::connect(&Notices::instance(), &Notices::toastRequested, qApp, [](const QString& text) {
        if (ToastLayer* layer = ToastLayer::current())
            layer->showToast(text);
    });
}

ToastLayer* layerOf(QWidget* window)
{
    return window ? window->findChild<ToastLayer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}
} // namespace

ToastLayer* ToastLayer::current()
{
    // The modal dialog in front (the application's modal stack), else the newest visible dialog that
    // has a layer, else the oldest visible layer's window (the main window).
    QWidget* top = QApplication::activeModalWidget();
    if (top && top->isVisible()) {
        if (ToastLayer* own = layerOf(top))
            return own;
        return new ToastLayer(top);
    }
    const auto& all = layers();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (qobject_cast<QDialog*>((*it)->parentWidget()) && (*it)->parentWidget()->isVisible())
            return *it;
    for (ToastLayer* l : all)
        if (l->parentWidget()->isVisible())
            return l;
    return all.isEmpty() ? nullptr : all.first();
}

ToastLayer::~ToastLayer() { layers().removeAll(this); }

ToastLayer::ToastLayer(QWidget* parent) : QWidget(parent)
{
    layers().append(this);
    listenOnce();
    setObjectName(QStringLiteral("toastLayer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    raise();
    show();
}

bool ToastLayer::eventFilter(QObject* watched, QEvent* event)
{
    // A dialog that closes with a toast still on it (a refusal, then closing) hands the toast on to the
    // window now in front, so that it is still seen.
    if (watched == parentWidget() && event->type() == QEvent::Hide && qobject_cast<QDialog*>(parentWidget())) {
        const QStringList texts = visibleTexts();
        for (auto* l : findChildren<QLabel*>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly)) {
            l->hide();
            l->deleteLater();
        }
        if (!texts.isEmpty())
            QTimer::singleShot(0, qApp, [texts] {
                if (ToastLayer* layer = ToastLayer::current())
                    for (const QString& t : texts)
                        layer->showToast(t);
            });
    }
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        setGeometry(parentWidget()->rect());
        raise();
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

void ToastLayer::showToast(const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("toast"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* effect = new QGraphicsOpacityEffect(label);
    effect->setOpacity(0.0);
    label->setGraphicsEffect(effect);

    auto* seq = new QSequentialAnimationGroup(label);
    auto* in = new QPropertyAnimation(effect, "opacity");
    in->setDuration(kFadeMs);
    in->setStartValue(0.0);
    in->setEndValue(1.0);
    auto* out = new QPropertyAnimation(effect, "opacity");
    out->setDuration(kFadeMs);
    out->setStartValue(1.0);
    out->setEndValue(0.0);
    seq->addAnimation(in);
    seq->addPause(kShowMs);
    seq->addAnimation(out);
    connect(seq, &QAbstractAnimation::finished, label, [this, label] {
        label->deleteLater();
        label->hide();
        relayout();
    });
    label->show();
    raise();
    relayout();
    seq->start();
}

QStringList ToastLayer::visibleTexts() const
{
    QStringList out;
    for (auto* l : findChildren<QLabel*>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly))
        if (!l->isHidden())
            out << l->text();
    return out;
}

void ToastLayer::relayout()
{
    // Toasts on screen stack in the centre, the oldest on top, at least 50 px from the edges.
    const int maxW = qMax(100, width() - 100);
    QList<QLabel*> labels;
    for (auto* l : findChildren<QLabel*>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly))
        if (!l->isHidden())
            labels << l;
    int total = 0;
    for (auto* l : labels) {
        // One line when it fits; wrap only at the layer's width (a word-wrapped label's own size hint
        // breaks short texts into two lines).
        const QMargins m = l->contentsMargins();
        const int padding = 40 + m.left() + m.right(); // 20 px inner spacing either side
        const int natural = l->fontMetrics().horizontalAdvance(l->text()) + padding + 2;
        const int w = qMin(natural, maxW);
        l->setFixedWidth(w);
        l->setFixedHeight(l->heightForWidth(w));
        total += l->height() + 8;
    }
    int y = (height() - total) / 2;
    for (auto* l : labels) {
        l->move((width() - l->width()) / 2, qMax(50, y));
        y += l->height() + 8;
    }
}
