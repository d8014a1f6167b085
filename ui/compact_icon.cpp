/*
 * Supplies icons that hold a picture in its compact form and turn it into pixels only when
 * something draws them. Decoded pixels live in the application-wide QPixmapCache, which may drop
 * them at any time; the next request then decodes again. Painting goes through the same pixmap
 * path as direct requests, so both get the same size and disabled look.
 */
#include "compact_icon.h"

#include <QApplication>
#include <QAtomicInteger>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>

namespace {

class CompactIconEngine : public QIconEngine
{
public:
    // The fitted size fills the square in one direction: 4000x3000 with a side of 128 gives
    // 128x96, and a smaller picture is enlarged likewise.
    CompactIconEngine(const CompactPicture& picture, int side)
        : picture(picture)
        , fitted(picture.size().scaled(QSize(side, side), Qt::KeepAspectRatio))
        , cacheKey(QStringLiteral("compact-icon-%1").arg(nextSerial.fetchAndAddRelaxed(1)))
    {
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // Never larger than the fitted size: for 128x96, a request of 64x64 gives 64x48 and one of
        // 256x256 gives 128x96.
        return fitted.scaled(size, Qt::KeepAspectRatio).boundedTo(fitted);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap full = pixels();
        if (full.isNull())
            return full;
        const QSize wanted = actualSize(size, mode, state);
        if (wanted != full.size())
            full = full.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (mode == QIcon::Disabled) {
            QStyleOption option;
            option.palette = QApplication::palette();
            return QApplication::style()->generatedIconPixmap(mode, full, &option);
        }
        return full;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap drawn = pixmap(rect.size(), mode, state);
        if (drawn.isNull())
            return;
        // Dividing by the pixel ratio gives the size in the painter's units, so a high-density
        // pixmap is centred correctly.
        const QSize shown = drawn.size() / drawn.devicePixelRatio();
        painter->drawPixmap(QRect(rect.center() - QPoint(shown.width() / 2, shown.height() / 2), shown), drawn);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) const override { return {fitted}; }
    // The copy keeps the cache key, so clones share one decoded pixmap.
    QIconEngine* clone() const override { return new CompactIconEngine(*this); }
    QString key() const override { return QStringLiteral("CompactIconEngine"); }

private:
    // The picture at the icon's size, from the cache or decoded anew.
    QPixmap pixels()
    {
        QPixmap cached;
        if (QPixmapCache::find(cacheKey, &cached))
            return cached;
        const QImage image = picture.toImage();
        // A failed decode is not cached, so it is tried again at the next request.
        if (image.isNull())
            return QPixmap();
        cached = QPixmap::fromImage(image.size() == fitted
                                        ? image
                                        : image.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        QPixmapCache::insert(cacheKey, cached);
        return cached;
    }

    // Gives each newly built engine its own key, so two pictures cannot receive each other's
    // pixels from the shared cache.
    static QAtomicInteger<quint64> nextSerial;
    CompactPicture picture;
    QSize fitted;
    QString cacheKey;
};

QAtomicInteger<quint64> CompactIconEngine::nextSerial{1};

} // namespace

QIcon compactIcon(const CompactPicture& picture, int side)
{
    if (picture.isNull())
        return QIcon();
    // The QIcon takes ownership of the engine.
    return QIcon(new CompactIconEngine(picture, side));
}
