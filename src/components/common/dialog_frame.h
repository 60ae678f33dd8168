#pragma once
// The shared frame of the Wallet page's dialogs: a rounded panel, opened modal in the centre of the
// window it belongs to.
#include "components/common/palette.h"

#include <QDialog>
#include <QPainter>

namespace dialogframe {

// Opens d (already sized) centred over window, deleted when closed.
inline void openCentred(QDialog* d, QWidget* window)
{
    d->setAttribute(Qt::WA_DeleteOnClose);
    if (window)
        d->move(window->mapToGlobal(window->rect().center()) - QPoint(d->width() / 2, d->height() / 2));
    d->open();
}

// Paints the panel: radius 16, a faint border.
inline void paint(QWidget* w)
{
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette::kBorder, 1));
    p.setBrush(palette::kPanel);
    p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

} // namespace dialogframe
