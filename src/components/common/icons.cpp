/*
 * Turns an asset name into a pixmap or icon, drawn once for each mix of file, size, tint and
 * screen ratio and then served from a cache. A pixmap request first resolves the path, which also
 * registers the compiled-in assets before a file is opened. The cache is shared and has no lock,
 * and QPixmap belongs to the GUI thread, so call this from there.
 */
#include "components/common/icons.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

// The asset files are compiled into the UI library; a static library must register them itself.
static void registerAssets() { Q_INIT_RESOURCE(assets); }
static const bool s_assetsRegistered = (registerAssets(), true);

// The assets live in the static UI library; register them before the first use.
static void initAssets()
{
    // A local static runs once, on the first call, so a caller that runs during another file's
    // static initialisation finds the assets registered too.
    static const bool done = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    (void)done;
}

namespace icons {

QString path(const QString& nameOrPath)
{
    initAssets();
    if (nameOrPath.startsWith(QLatin1Char(':')))
        return nameOrPath;
    if (nameOrPath.startsWith(QLatin1String("assets/")))
        return QStringLiteral(":/") + nameOrPath;
    return QStringLiteral(":/assets/icons/") + nameOrPath;
}

QPixmap pixmap(const QString& nameOrPath, QSize size, const QColor& tint)
{
    static QHash<QString, QPixmap> cache;
    const qreal dpr = qApp && QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
    const QString file = path(nameOrPath);
    const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                            .arg(file).arg(size.width()).arg(size.height())
                            .arg(tint.isValid() ? tint.name(QColor::HexArgb) : QString()).arg(dpr);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;

    // The drawing below works in device pixels: a 20 x 20 icon at ratio 1.5 gets a 30 x 30 pixmap.
    QPixmap pm(size * dpr);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (file.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
            QSvgRenderer r(file);
            r.render(&p, QRectF(QPointF(0, 0), QSizeF(pm.size())));
        } else {
            QPixmap src(file);
            if (!src.isNull())
                p.drawPixmap(pm.rect(), src.scaled(pm.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
        if (tint.isValid()) {
            // SourceIn keeps the alpha already drawn and replaces the colour, so the tint has to
            // come after the drawing.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(pm.rect(), tint);
        }
    }
    // Set only after painting; a ratio set earlier would make the painter scale the device-pixel
    // coordinates above once more.
    pm.setDevicePixelRatio(dpr);
    cache.insert(key, pm);
    return pm;
}

QIcon icon(const QString& nameOrPath, QSize size, const QColor& tint)
{
    return QIcon(pixmap(nameOrPath, size, tint));
}

}
