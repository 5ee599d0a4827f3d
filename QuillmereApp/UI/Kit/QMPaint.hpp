#pragma once
#include <functional>

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

class QWidget;

#include "QuillmereApp/Pages/Kit/KitMetrics.hpp"

namespace quillmere::ui {

using kit::QMKeycapKind;

// The kit's one rounded shape ("continuous corners"): a plain rounded rectangle, the radius capped at
// half the shorter side.
QPainterPath qmShape(const QRectF& rect, double radius);

// A soft shadow of the shape: blurred once per size, radius, blur and colour, then reused.
void qmPaintShadow(QPainter& p, const QRectF& rect, double radius, const QColor& color, double blur, QPointF offset);

// The raised-key material: shadows, base, face inset by the lip, the 2-point top line, and the hairline
// outline of the standard colouring. Every keycap of the kit is drawn here.
void qmPaintKeycap(QPainter& p, const QRectF& rect, QMKeycapKind kind, double radius, double lip, bool elevated);

// The glow of an elevated key (blur 8, 6 down, in the kind's glow colour) as an effect around the widget,
// since it reaches outside it; follows the appearance.
void qmApplyKeycapGlow(QWidget* widget, QMKeycapKind kind);

// The card surface: soft shadow, surface fill and the hairline border inside the edge.
void qmPaintSurface(QPainter& p, const QRectF& rect, double radius);
void qmPaintSurfaceBorder(QPainter& p, const QRectF& rect, double radius);

// A symbol tinted in one colour, centred in `rect` at `pixelSize`.
void qmPaintSymbol(QPainter& p, const QRectF& rect, const QString& name, double pixelSize, const QColor& color);

// Paints `draw` as one layer, then composites it at `opacity` (a dimmed control fades as a whole,
// its layers do not show through each other).
void qmPaintLayer(QPainter& p, const QSize& size, double opacity, const std::function<void(QPainter&)>& draw);

} // namespace quillmere::ui
