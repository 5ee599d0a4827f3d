#include "QuillmereApp/UI/Kit/QMPaint.hpp"

#include <algorithm>
#include <cmath>

#include <QCache>
#include <QGraphicsEffect>
#include <QVariant>
#include <QWidget>
#include <QImage>

#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

QPainterPath qmShape(const QRectF& rect, double radius) {
    QPainterPath path;
    const double r = std::max(0.0, std::min(radius, std::min(rect.width(), rect.height()) / 2));
    path.addRoundedRect(rect, r, r);
    return path;
}

namespace {

// Three box-blur passes approximate a Gaussian of the given radius.
void boxBlurAlpha(QImage& img, int radius) {
    if (radius <= 0) return;
    const int w = img.width(), h = img.height();
    std::vector<int> line(std::max(w, h));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar* row = img.scanLine(y);
            for (int x = 0; x < w; ++x) line[x] = row[x];
            int sum = 0;
            for (int x = -radius; x <= radius; ++x) sum += line[std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                row[x] = static_cast<uchar>(sum / (2 * radius + 1));
                sum += line[std::min(x + radius + 1, w - 1)] - line[std::max(x - radius, 0)];
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) line[y] = img.scanLine(y)[x];
            int sum = 0;
            for (int y = -radius; y <= radius; ++y) sum += line[std::clamp(y, 0, h - 1)];
            for (int y = 0; y < h; ++y) {
                img.scanLine(y)[x] = static_cast<uchar>(sum / (2 * radius + 1));
                sum += line[std::min(y + radius + 1, h - 1)] - line[std::max(y - radius, 0)];
            }
        }
    }
}

QImage shadowImage(QSize size, double radius, const QColor& color, double blur) {
    static QCache<QString, QImage> cache(64);
    const QString key = QStringLiteral("%1x%2/%3/%4/%5")
                            .arg(size.width()).arg(size.height()).arg(radius).arg(blur).arg(color.rgba(), 0, 16);
    if (QImage* hit = cache.object(key)) return *hit;
    const int margin = static_cast<int>(std::ceil(blur * 2));
    QImage alpha(size.width() + 2 * margin, size.height() + 2 * margin, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter ap(&alpha);
        ap.setRenderHint(QPainter::Antialiasing);
        ap.fillPath(qmShape(QRectF(margin, margin, size.width(), size.height()), radius), Qt::black);
    }
    // Blur radius as a box of about a third per pass.
    boxBlurAlpha(alpha, std::max(1, static_cast<int>(std::lround(blur / 2))));
    QImage tinted(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter tp(&tinted);
        tp.drawImage(0, 0, alpha);
        tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tp.fillRect(tinted.rect(), color);
    }
    cache.insert(key, new QImage(tinted));
    return tinted;
}

} // namespace

void qmPaintShadow(QPainter& p, const QRectF& rect, double radius, const QColor& color, double blur, QPointF offset) {
    if (color.alpha() == 0 || rect.isEmpty()) return;
    const QSize size(static_cast<int>(std::lround(rect.width())), static_cast<int>(std::lround(rect.height())));
    const QImage img = shadowImage(size, radius, color, blur);
    const int margin = static_cast<int>(std::ceil(blur * 2));
    p.drawImage(rect.topLeft() + offset - QPointF(margin, margin), img);
}

void qmPaintKeycap(QPainter& p, const QRectF& rect, QMKeycapKind kind, double radius, double lip, bool elevated) {
    QColor base, face, edge, glow;
    switch (kind) {
    case QMKeycapKind::standard:
        base = qmColor(QMColor::keycapBase);
        face = qmColor(QMColor::keycapFace);
        edge = qmColor(QMColor::keycapEdge);
        glow = qmColor(QMColor::shadow, 0.16);
        break;
    case QMKeycapKind::accent:
        base = qmColor(QMColor::accentDeep);
        face = qmColor(QMColor::accent);
        edge = qmColor(QMColor::accentEdge);
        glow = qmColor(QMColor::accentDeep, 0.4);
        break;
    case QMKeycapKind::dark:
        base = qmColor(QMColor::keycapDarkBase);
        face = qmColor(QMColor::keycapDarkFace);
        edge = qmColor(QMColor::keycapDarkEdge);
        glow = QColor(0, 0, 0, static_cast<int>(0.35 * 255));
        break;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (elevated) qmPaintShadow(p, rect, radius, glow, 8, {0, 6});
    qmPaintShadow(p, rect, radius, QColor(0, 0, 0, static_cast<int>(0.06 * 255)), 1, {0, 1});
    p.fillPath(qmShape(rect, radius), base);
    const QRectF faceRect = rect.adjusted(0, 0, 0, -std::max(lip, 0.0));
    if (!faceRect.isEmpty()) {
        p.fillPath(qmShape(faceRect, radius), face);
        p.save();
        p.setClipRect(QRectF(faceRect.left(), faceRect.top(), faceRect.width(), 2));
        p.setPen(QPen(edge, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(qmShape(faceRect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
        p.restore();
    }
    if (kind == QMKeycapKind::standard) {
        p.setPen(QPen(qmColor(QMColor::borderStrong, 0.6), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(qmShape(rect.adjusted(0.25, 0.25, -0.25, -0.25), radius - 0.25));
    }
    p.restore();
}

namespace {

// A drop shadow cast by the widget's rounded shape. The blurred, tinted shadow is kept per size, radius,
// blur and colour: a repaint draws one cached image and then the widget straight onto the target, instead
// of rendering the widget offscreen and blurring it every frame.
class QMShapeShadowEffect final : public QGraphicsEffect {
public:
    QMShapeShadowEffect(QWidget* widget, double blurRadius, QPointF offset)
        : QGraphicsEffect(widget), widget_(widget), blurRadius_(blurRadius), offset_(offset) {}

    void setColor(const QColor& color) {
        if (color == color_) return;
        color_ = color;
        update();
    }

    QRectF boundingRectFor(const QRectF& rect) const override {
        const double m = margin();
        return rect.united(rect.translated(offset_).adjusted(-m, -m, m, m));
    }

protected:
    void draw(QPainter* painter) override {
        if (color_.alpha() == 0) {
            drawSource(painter);
            return;
        }
        // The widget itself as Qt's own shadow effect takes it (drawn in device coordinates), with the
        // cached shadow under it in place of a blur of that image.
        const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
        if (bounds.isEmpty()) return; // an empty widget draws nothing and casts nothing
        QPoint at;
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &at, QGraphicsEffect::NoPad);
        if (source.isNull()) return;
        const QImage shadow = shadowImage(bounds.size().toSize());
        painter->save();
        if (!shadow.isNull()) painter->drawImage(bounds.topLeft() + offset_ - QPointF(margin(), margin()), shadow);
        painter->setWorldTransform(QTransform());
        painter->drawPixmap(at, source);
        painter->restore();
    }

private:
    int margin() const { return static_cast<int>(std::ceil(blurRadius_)); }

    // The widget's rounded shape: the "qmShapeRadius" property, else the kit's card radius.
    double shapeRadius() const {
        const QVariant radius = widget_->property("qmShapeRadius");
        return radius.isValid() ? radius.toDouble() : 12.0;
    }

    QImage shadowImage(QSize size) const {
        if (size.isEmpty()) return {};
        static QCache<QString, QImage> cache(32 * 1024); // kilobytes
        const double radius = shapeRadius();
        const QString key = QStringLiteral("%1x%2/%3/%4/%5")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(radius)
                                .arg(blurRadius_)
                                .arg(color_.rgba(), 0, 16);
        if (QImage* hit = cache.object(key)) return *hit;
        const int m = margin();
        QImage alpha(size.width() + 2 * m, size.height() + 2 * m, QImage::Format_Alpha8);
        alpha.fill(0);
        {
            QPainter ap(&alpha);
            ap.setRenderHint(QPainter::Antialiasing);
            ap.fillPath(qmShape(QRectF(m, m, size.width(), size.height()), radius), Qt::black);
        }
        // Three box passes reach as far as the blur radius.
        boxBlurAlpha(alpha, std::max(1, static_cast<int>(std::lround(blurRadius_ / 3))));
        QImage tinted(alpha.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        {
            QPainter tp(&tinted);
            tp.drawImage(0, 0, alpha);
            tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tp.fillRect(tinted.rect(), color_);
        }
        cache.insert(key, new QImage(tinted), std::max<qsizetype>(1, tinted.sizeInBytes() / 1024));
        return tinted;
    }

    QWidget* widget_;
    double blurRadius_;
    QPointF offset_;
    QColor color_ = Qt::transparent;
};

QMShapeShadowEffect* applyShapeShadow(QWidget* widget, double blurRadius, QPointF offset, std::function<QColor()> color) {
    auto* effect = new QMShapeShadowEffect(widget, blurRadius, offset);
    auto recolor = [effect, color = std::move(color)] { effect->setColor(color()); };
    recolor();
    QObject::connect(&QMTheme::instance(), &QMTheme::appearanceChanged, effect, recolor);
    widget->setGraphicsEffect(effect);
    return effect;
}

} // namespace

// The glow reaches below the widget, so an effect around the widget draws it.
void qmApplyKeycapGlow(QWidget* widget, QMKeycapKind kind) {
    applyShapeShadow(widget, 16, {0, 6}, [kind] {
        switch (kind) {
        case QMKeycapKind::standard: return qmColor(QMColor::shadow, 0.16);
        case QMKeycapKind::accent: return qmColor(QMColor::accentDeep, 0.4);
        case QMKeycapKind::dark: return QColor(0, 0, 0, static_cast<int>(0.35 * 255));
        }
        return qmColor(QMColor::shadow, 0.16);
    });
}

void qmApplySurfaceShadow(QWidget* widget) {
    applyShapeShadow(widget, 14 * 2, {0, 10}, [] { return qmColor(QMColor::shadow, 0.08); });
}

void qmPaintSurfaceBorder(QPainter& p, const QRectF& rect, double radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(qmColor(QMColor::border), 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(qmShape(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    p.restore();
}

void qmPaintSurface(QPainter& p, const QRectF& rect, double radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    qmPaintShadow(p, rect, radius, qmColor(QMColor::shadow, 0.08), 14, {0, 10});
    p.fillPath(qmShape(rect, radius), qmColor(QMColor::surface));
    p.restore();
    qmPaintSurfaceBorder(p, rect, radius);
}

void qmPaintSymbol(QPainter& p, const QRectF& rect, const QString& name, double pixelSize, const QColor& color) {
    const int px = std::max(1, static_cast<int>(std::lround(pixelSize)));
    const QRectF target(rect.center().x() - px / 2.0, rect.center().y() - px / 2.0, px, px);
    if (name == QLatin1String("chevron.up.chevron.down")) {
        // The theme has no up-down chevron: two small strokes, drawn.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(color, std::max(1.2, px / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        const QPointF c = target.center();
        const double w = px * 0.32, h = px * 0.2, gap = px * 0.12;
        p.drawPolyline(QPolygonF{{c.x() - w, c.y() - gap}, {c.x(), c.y() - gap - h}, {c.x() + w, c.y() - gap}});
        p.drawPolyline(QPolygonF{{c.x() - w, c.y() + gap}, {c.x(), c.y() + gap + h}, {c.x() + w, c.y() + gap}});
        p.restore();
        return;
    }
    // Tinted symbols are kept: a theme icon is looked up and rasterised once per size and colour.
    static QCache<QString, QImage> tinted(256);
    const qreal dpr = p.device() ? p.device()->devicePixelRatio() : 1.0;
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(name).arg(px).arg(color.rgba(), 0, 16).arg(dpr);
    if (const QImage* hit = tinted.object(key)) {
        p.drawImage(target, *hit);
        return;
    }
    const QIcon icon = qmSymbol(name);
    if (icon.isNull()) {
        // No theme icon: a drawn dot keeps the slot visible.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(target.adjusted(px / 4.0, px / 4.0, -px / 4.0, -px / 4.0));
        p.restore();
        return;
    }
    QImage mask(px, px, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter mp(&mask);
        icon.paint(&mp, QRect(0, 0, px, px));
        mp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        mp.fillRect(mask.rect(), color);
    }
    tinted.insert(key, new QImage(mask));
    p.drawImage(target.topLeft(), mask);
}

void qmPaintLayer(QPainter& p, const QSize& size, double opacity, const std::function<void(QPainter&)>& draw) {
    if (opacity >= 1.0) {
        draw(p);
        return;
    }
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHints(p.renderHints());
        draw(lp);
    }
    p.save();
    p.setOpacity(p.opacity() * opacity);
    p.drawImage(0, 0, layer);
    p.restore();
}

} // namespace quillmere::ui
