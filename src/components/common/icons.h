#pragma once
// Loading of the icon and image assets, optionally recoloured (the line icons are drawn white and take
// the colour of their state: accent when active, grey otherwise). Results are cached.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace icons {
// ":/assets/icons/<name>" for a bare file name like "task.svg"; paths starting with ":" pass unchanged.
QString path(const QString& nameOrPath);
// The asset rendered at size (logical pixels, device pixel ratio of the screen), tinted when tint is valid.
QPixmap pixmap(const QString& nameOrPath, QSize size, const QColor& tint = QColor());
QIcon icon(const QString& nameOrPath, QSize size, const QColor& tint = QColor());
}
