#include "QuillmereApp/UI/Kit/QMIndicators.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "QuillmereApp/UI/Kit/QMAccessible.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"

namespace quillmere::ui {

namespace {
void paintDot(QPainter& p, const QRectF& r, QMTone tone, bool hollow) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (hollow) {
        p.setPen(QPen(qmColor(QMColor::textTertiary), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(0.75, 0.75, -0.75, -0.75));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(qmToneForeground(tone));
        p.drawEllipse(r);
    }
    p.restore();
}
} // namespace

QMStatusDot::QMStatusDot(QMTone tone, double size, bool hollow, QWidget* parent)
    : QWidget(parent), tone_(tone), size_(size), hollow_(hollow) {
    setFixedSize(sizeHint());
    setAccessibleName(QString());
}

QSize QMStatusDot::sizeHint() const { return QSizeF(size_, size_).toSize(); }

void QMStatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintDot(p, QRectF(0, 0, size_, size_), tone_, hollow_);
}

QMStatusLabel::QMStatusLabel(const QString& text, QMTone tone, QWidget* parent)
    : QWidget(parent), text_(text), tone_(tone) {
    setAccessibleName(text);
    setFixedSize(sizeHint());
}

QSize QMStatusLabel::sizeHint() const {
    const QFontMetricsF fm(qmFont(12, kit::FontWeight::semibold));
    return {static_cast<int>(std::ceil(10 + 7 + 7 + fm.horizontalAdvance(text_) + 10)), 24};
}

void QMStatusLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(qmShape(rect(), 12), qmToneFill(tone_));
    paintDot(p, QRectF(10, 12 - 3.5, 7, 7), tone_, false);
    p.setFont(qmFont(12, kit::FontWeight::semibold));
    p.setPen(qmToneForeground(tone_));
    p.drawText(QRectF(24, 0, width() - 34, 24), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

QMBadge::QMBadge(const QString& text, QMTone tone, bool uppercase, QWidget* parent)
    : QWidget(parent), text_(text), tone_(tone), uppercase_(uppercase) {
    setAccessibleName(shownText());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont QMBadge::textFont() const {
    return uppercase_ ? qmFont(10, kit::FontWeight::semibold, true) : qmFont(11, kit::FontWeight::semibold);
}

QString QMBadge::shownText() const { return uppercase_ ? text_.toUpper() : text_; }

QSize QMBadge::sizeHint() const {
    const QFontMetricsF fm(textFont());
    return QSizeF(std::ceil(fm.horizontalAdvance(shownText()) + 12), std::ceil(fm.height() + 4)).toSize();
}

void QMBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(qmShape(rect(), 4), qmToneFill(tone_));
    p.setFont(textFont());
    p.setPen(qmToneForeground(tone_));
    p.drawText(rect().adjusted(6, 2, -6, -2), Qt::AlignCenter | Qt::TextSingleLine, shownText());
}

QMProgressBar::QMProgressBar(double value, QWidget* parent) : QWidget(parent) {
    ensureKitAccessibility();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(4);
    setValue(value);
}

void QMProgressBar::setValue(double value) {
    value_ = value;
    setProperty("qmAccessibleValue", QString::fromStdString(kit::percentText(value)));
    update();
}

void QMProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(qmShape(rect(), 2), qmColor(QMColor::track));
    const double w = width() * kit::drawnFraction(value_);
    if (w > 0) p.fillPath(qmShape(QRectF(0, 0, w, 4), 2), qmColor(QMColor::accent));
}

QMLevelMeter::QMLevelMeter(double level, int segments, bool active, QWidget* parent)
    : QWidget(parent), segments_(segments), active_(active), model_(kit::levelMeter(level, segments)),
      lit_(this, model_.lit, 80, QEasingCurve::OutQuad) {
    ensureKitAccessibility();
    setAccessibleName(QString::fromStdString(model_.accessibleName));
    setProperty("qmAccessibleValue", QString::fromStdString(model_.accessibleValue));
    setFixedSize(sizeHint());
}

void QMLevelMeter::setLevel(double level) {
    model_ = kit::levelMeter(level, segments_);
    setProperty("qmAccessibleValue", QString::fromStdString(model_.accessibleValue));
    lit_.animateTo(model_.lit);
    update();
}

void QMLevelMeter::setActive(bool active) {
    active_ = active;
    update();
}

QSize QMLevelMeter::sizeHint() const {
    const int n = model_.segments;
    return {n > 0 ? n * 8 + (n - 1) * 3 : 0, 8};
}

void QMLevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(drawnOpacity());
    const QColor unlit = qmColor(QMColor::track);
    for (int i = 0; i < model_.segments; ++i) {
        // A segment crossing the eased count fades between its lit colour and the track.
        const double litness = std::clamp(lit_.value() - i, 0.0, 1.0);
        const QColor lit = static_cast<double>(i) / model_.segments < 0.75 ? qmColor(QMColor::accent)
                                                                            : qmColor(QMColor::dangerForeground);
        p.fillPath(qmShape(QRectF(i * 11, 0, 8, 8), 2), qmMix(unlit, lit, litness));
    }
}

// ---- statistic tile

QMStatTile::QMStatTile(const QString& label, const QString& value, std::optional<QString> detail, bool emphasized,
                       QWidget* parent)
    : QWidget(parent), label_(label), value_(value), detail_(std::move(detail)), emphasized_(emphasized) {
    setAccessibleName(label + ", " + value + (detail_ ? ", " + *detail_ : QString()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Shadows reach outside the tile, so they are drawn by an effect around it rather than inside it.
    if (emphasized_) {
        qmApplyKeycapGlow(this, QMKeycapKind::dark);
    } else {
        qmApplySurfaceShadow(this);
    }
}

namespace {
QFont captionFont() {
    QFont f = qmFont(QMFont::mono);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return f;
}
QFont valueFont(double size) {
    QFont f = qmFont(size, kit::FontWeight::bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.7);
    return f;
}
} // namespace

QSize QMStatTile::sizeHint() const {
    const double bottom = emphasized_ ? 19 : 15;
    double h = 14 + QFontMetricsF(captionFont()).height() + 8 + QFontMetricsF(valueFont(28)).height();
    if (detail_) h += 8 + QFontMetricsF(qmFont(QMFont::detail)).height();
    return QSizeF(160, std::ceil(h + bottom)).toSize();
}

QSize QMStatTile::minimumSizeHint() const { return {64, sizeHint().height()}; }

double QMStatTile::valuePixelSize() const {
    const double available = width() - 32;
    constexpr double smallest = 28 * 0.7;
    // Whole pixel sizes, since fonts are set by pixel size; the smallest step is 70 % exactly.
    for (double size = 28; size > smallest; size -= 1)
        if (QFontMetricsF(valueFont(size)).horizontalAdvance(value_) <= available) return size;
    return smallest;
}

QString QMStatTile::shownValue() const {
    return QFontMetricsF(valueFont(valuePixelSize())).elidedText(value_, Qt::ElideRight, width() - 32);
}

void QMStatTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (emphasized_) {
        qmPaintKeycap(p, rect(), QMKeycapKind::dark, 12, 5, false);
    } else {
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(qmShape(rect(), 12), qmColor(QMColor::surface));
        qmPaintSurfaceBorder(p, rect(), 12);
    }
    const QColor caption = qmColor(emphasized_ ? QMColor::inverseTextSecondary : QMColor::textTertiary);
    double y = 14;
    const QFont cf = captionFont();
    p.setFont(cf);
    p.setPen(caption);
    const double w = width() - 32;
    p.drawText(QRectF(16, y, w, QFontMetricsF(cf).height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(cf).elidedText(label_.toUpper(), Qt::ElideRight, w));
    y += QFontMetricsF(cf).height() + 8;
    const QFont vf = valueFont(valuePixelSize());
    const double vh = QFontMetricsF(valueFont(28)).height();
    p.setFont(vf);
    p.setPen(qmColor(emphasized_ ? QMColor::inverseAccent : QMColor::textPrimary));
    p.drawText(QRectF(16, y, w, vh), Qt::AlignLeft | Qt::AlignVCenter, shownValue());
    y += vh + 8;
    if (detail_) {
        const QFont df = qmFont(QMFont::detail);
        p.setFont(df);
        p.setPen(caption);
        p.drawText(QRectF(16, y, w, QFontMetricsF(df).height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(df).elidedText(*detail_, Qt::ElideRight, w));
    }
}

// ---- key/value row

QMKeyValueRow::QMKeyValueRow(const QString& key, const QString& value, QWidget* parent)
    : QWidget(parent), key_(key), value_(value) {
    setAccessibleName(key + ": " + value);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize QMKeyValueRow::sizeHint() const {
    const QFontMetricsF fm(qmFont(QMFont::detail));
    return QSizeF(fm.horizontalAdvance(key_) + 8 + fm.horizontalAdvance(value_), fm.height()).toSize();
}

QSize QMKeyValueRow::minimumSizeHint() const {
    const QFontMetricsF fm(qmFont(QMFont::detail));
    return QSizeF(fm.horizontalAdvance(QStringLiteral("W…W")) * 2 + 8, fm.height()).toSize();
}

QRectF QMKeyValueRow::valueRect() const {
    const QFontMetricsF fm(qmFont(QMFont::detail));
    // The value takes what it needs, but leaves the key at least a third of the row.
    const double natural = fm.horizontalAdvance(value_) + 1;
    const double w = std::min(natural, std::max(0.0, width() - 8 - width() / 3.0));
    return QRectF(width() - w, 0, w, height());
}

QRectF QMKeyValueRow::keyRect() const { return QRectF(0, 0, std::max(0.0, valueRect().left() - 8), height()); }

int QMKeyValueRow::heightForWidth(int width) const {
    const QFontMetricsF fm(qmFont(QMFont::detail));
    const double natural = fm.horizontalAdvance(value_) + 1;
    const double valueWidth = std::min(natural, std::max(0.0, width - 8 - width / 3.0));
    const QRectF keyBox = fm.boundingRect(QRectF(0, 0, std::max(1.0, width - valueWidth - 8), 10000),
                                          Qt::TextWordWrap, key_);
    return static_cast<int>(std::ceil(std::max(keyBox.height(), fm.height())));
}

QString QMKeyValueRow::shownValue() const {
    return QFontMetricsF(qmFont(QMFont::detail)).elidedText(value_, Qt::ElideMiddle, valueRect().width());
}

void QMKeyValueRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(qmFont(QMFont::detail));
    p.setPen(qmColor(QMColor::textSecondary));
    p.drawText(keyRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, key_);
    p.setPen(qmColor(QMColor::textPrimary));
    p.drawText(valueRect(), Qt::AlignRight | Qt::AlignVCenter, shownValue());
}

} // namespace quillmere::ui
