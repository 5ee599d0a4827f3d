#include "QuillmereApp/UI/Kit/QMControls.hpp"

#include <algorithm>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QPainter>

#include "QuillmereApp/UI/Kit/QMAccessible.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"

namespace quillmere::ui {

// ---- keycap label

QMKeycapLabel::QMKeycapLabel(const QString& text, double fontSize, QWidget* parent)
    : QWidget(parent), text_(text), fontSize_(fontSize) {
    setAccessibleName(QString::fromStdString(kit::keycapAccessibleName(text.toStdString())));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setProperty("qmShapeRadius", kit::keycapMetrics(fontSize_).radius); // the glow's shape
    if (kit::keycapMetrics(fontSize_).elevated) qmApplyKeycapGlow(this, QMKeycapKind::standard);
}

QSize QMKeycapLabel::sizeHint() const {
    const kit::KeycapMetrics m = kit::keycapMetrics(fontSize_);
    const QFontMetricsF fm(qmFont(fontSize_, kit::FontWeight::medium, true));
    return QSizeF(fm.horizontalAdvance(text_) + 2 * m.sidePadding, fm.height() + m.topPadding + m.bottomPadding)
        .toSize();
}

void QMKeycapLabel::paintEvent(QPaintEvent*) {
    const kit::KeycapMetrics m = kit::keycapMetrics(fontSize_);
    QPainter p(this);
    qmPaintKeycap(p, rect(), QMKeycapKind::standard, m.radius, m.lip, false); // glow: the widget's effect
    p.setFont(qmFont(fontSize_, kit::FontWeight::medium, true));
    p.setPen(qmColor(QMColor::textPrimary));
    p.drawText(QRectF(m.sidePadding, m.topPadding, width() - 2 * m.sidePadding,
                      height() - m.topPadding - m.bottomPadding),
               Qt::AlignCenter, text_);
}

// ---- button

QMButton::QMButton(const QString& text, QMButtonVariant variant, QMButtonSize size, QWidget* parent)
    : QAbstractButton(parent), variant_(variant), size_(size) {
    setText(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setProperty("qmShapeRadius", kit::buttonMetrics(size_).radius); // the glow's shape
    if (kit::isKeycapVariant(variant_))
        qmApplyKeycapGlow(this, variant_ == QMButtonVariant::primary ? QMKeycapKind::accent : QMKeycapKind::standard);
    auto follow = [this] {
        const bool pressed = state().pressed;
        press_.animateTo(pressed ? 1.0 : 0.0);
        updateGlow();
    };
    connect(this, &QAbstractButton::pressed, this, follow);
    connect(this, &QAbstractButton::released, this, follow);
    updateGlow();
}

void QMButton::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        press_.animateTo(state().pressed ? 1.0 : 0.0);
        updateGlow();
    }
    QAbstractButton::changeEvent(e);
}

void QMButton::updateGlow() {
    // A dimmed key would show its glow through its face, so a disabled key has none.
    if (graphicsEffect()) graphicsEffect()->setEnabled(isEnabled() && !state().pressed);
}

double QMButton::currentOpacity() const {
    if (!isEnabled()) return 0.45;
    return kit::isKeycapVariant(variant_) ? 1.0 : 1.0 - 0.3 * pressAmount();
}

void QMButton::setSymbol(const QString& name) {
    symbol_ = name;
    updateGeometry();
    update();
}

void QMButton::setLeadingSymbol(const QString& name) {
    leadingSymbol_ = name;
    updateGeometry();
    update();
}

namespace {
// The leading symbol takes a square of the font's height and a gap before the text.
constexpr double kLeadingSymbolGap = 6;
} // namespace

kit::ButtonState QMButton::state() const { return kit::buttonState(variant_, size_, isEnabled(), isDown()); }

QSize QMButton::sizeHint() const {
    const kit::ButtonMetrics m = kit::buttonMetrics(size_);
    const QFontMetricsF fm(qmFont(m.font));
    double content = symbol_.isEmpty() ? fm.horizontalAdvance(text()) : fm.height();
    if (symbol_.isEmpty() && !leadingSymbol_.isEmpty()) content += fm.height() + kLeadingSymbolGap;
    const double lip = kit::isKeycapVariant(variant_) ? m.restingLip : 0;
    return QSizeF(std::ceil(content + 2 * m.horizontalPadding), std::max(m.minHeight, fm.height()) + lip).toSize();
}

QSize QMButton::minimumSizeHint() const {
    const kit::ButtonMetrics m = kit::buttonMetrics(size_);
    return {static_cast<int>(2 * m.horizontalPadding), sizeHint().height()};
}

QRectF QMButton::keyRect() const {
    const kit::ButtonMetrics m = kit::buttonMetrics(size_);
    const double drop = kit::isKeycapVariant(variant_) ? m.pressedDrop * pressAmount() : 0.0;
    return QRectF(0, drop, width(), height() - drop);
}

QRectF QMButton::labelRect() const {
    const kit::ButtonMetrics m = kit::buttonMetrics(size_);
    const double lip = kit::isKeycapVariant(variant_) ? m.restingLip + (1.0 - m.restingLip) * pressAmount() : 0.0;
    const QRectF key = keyRect();
    return QRectF(m.horizontalPadding, key.top(), width() - 2 * m.horizontalPadding, key.height() - lip);
}

void QMButton::paintEvent(QPaintEvent*) {
    const kit::ButtonMetrics m = kit::buttonMetrics(size_);
    const kit::ButtonState s = state();
    QPainter painter(this);
    qmPaintLayer(painter, size(), currentOpacity(), [&](QPainter& p) {
        if (kit::isKeycapVariant(variant_)) {
            const QMKeycapKind kind =
                variant_ == QMButtonVariant::primary ? QMKeycapKind::accent : QMKeycapKind::standard;
            const double lip = m.restingLip + (1.0 - m.restingLip) * pressAmount();
            qmPaintKeycap(p, keyRect(), kind, m.radius, lip, false); // the glow is the widget's effect
        }
        const QColor color = qmColor(kit::buttonLabelColor(variant_));
        if (!symbol_.isEmpty()) {
            qmPaintSymbol(p, labelRect(), symbol_, m.font.pixelSize, color);
            return;
        }
        const QFont font = qmFont(m.font);
        const QFontMetricsF fm(font);
        p.setFont(font);
        p.setPen(color);
        QRectF label = labelRect();
        if (!leadingSymbol_.isEmpty()) {
            const double icon = fm.height();
            const double textWidth = std::min(fm.horizontalAdvance(text()), std::max(0.0, label.width() - icon - kLeadingSymbolGap));
            const double left = label.left() + std::max(0.0, (label.width() - icon - kLeadingSymbolGap - textWidth) / 2);
            qmPaintSymbol(p, QRectF(left, label.center().y() - icon / 2, icon, icon), leadingSymbol_, m.font.pixelSize, color);
            label = QRectF(left + icon + kLeadingSymbolGap, label.top(), textWidth, label.height());
        }
        p.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, fm.elidedText(text(), Qt::ElideRight, label.width()));
    });
}

// ---- icon button

QMIconButton::QMIconButton(const QString& systemImage, const QString& label, QMColor tint, QWidget* parent)
    : QAbstractButton(parent), symbol_(systemImage), tint_(tint) {
    setToolTip(label);
    setAccessibleName(label);
    setFixedSize(28, 28);
}

void QMIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    qmPaintKeycap(p, rect(), QMKeycapKind::standard, 8, 2, false);
    qmPaintSymbol(p, QRectF(0, 0, 28, 26), symbol_, 12, qmColor(tint_));
}

// ---- segmented control

QMSegmentedControl::QMSegmentedControl(const QString& label, QList<QMSegment> segments, QMButtonSize size,
                                       QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)), size_(size) {
    setAccessibleName(label);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(0);
    for (int i = 0; i < segments_.size(); ++i) {
        auto* b = new QMSegmentButton(this, i);
        buttons_.append(b);
        row->addWidget(b);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int QMSegmentedControl::selectedIndex() const {
    for (int i = 0; i < segments_.size(); ++i)
        if (segments_[i].value == selection_) return i;
    return -1;
}

void QMSegmentedControl::setSelection(const QVariant& value) {
    selection_ = value;
    for (auto* b : buttons_) {
        b->setProperty("qmSelected", b->isSelected());
        const double target = b->isSelected() ? 1.0 : 0.0;
        if (isVisible()) b->selection_.animateTo(target);
        else b->selection_.jumpTo(target);
        b->update();
    }
}

void QMSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(qmShape(rect(), 10), qmColor(QMColor::track));
}

QMSegmentButton::QMSegmentButton(QMSegmentedControl* owner, int index)
    : QAbstractButton(owner), owner_(owner), index_(index) {
    ensureKitAccessibility();
    const QMSegment& s = owner_->segments_[index_];
    setText(s.title);
    setAccessibleName(s.title);
    setFixedHeight(static_cast<int>(kit::segmentHeight(owner_->size_) + 2));
    connect(this, &QAbstractButton::clicked, owner_, [this] {
        const QVariant value = owner_->segments_[index_].value;
        owner_->setSelection(value);
        Q_EMIT owner_->selected(value);
    });
}

bool QMSegmentButton::isSelected() const { return owner_->selectedIndex() == index_; }

QSize QMSegmentButton::sizeHint() const {
    const QMSegment& s = owner_->segments_[index_];
    // Measured at the selected weight so selecting never changes the width.
    const QFontMetricsF fm(qmFont(12, kit::FontWeight::semibold));
    double w = 24 + fm.horizontalAdvance(s.title);
    if (!s.systemImage.isEmpty()) w += 11 + 5;
    if (s.showsDot) w += 5 + 6;
    return QSizeF(std::ceil(w), kit::segmentHeight(owner_->size_) + 2).toSize();
}

void QMSegmentButton::paintEvent(QPaintEvent*) {
    const QMSegment& s = owner_->segments_[index_];
    const bool selected = isSelected();
    const double t = selection_.value();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (t > 0) {
        // The key fades in (or out) while the title rises onto it.
        p.save();
        p.setOpacity(t);
        qmPaintKeycap(p, rect(), QMKeycapKind::standard, 6, 2, false);
        p.restore();
    }
    const double h = kit::segmentHeight(owner_->size_);
    const QRectF content(12, 2 * (1 - t), width() - 24, h);
    const QFont font = qmFont(12, selected ? kit::FontWeight::semibold : kit::FontWeight::medium);
    const QFontMetricsF fm(font);
    double x = content.left();
    double total = fm.horizontalAdvance(s.title) + (s.systemImage.isEmpty() ? 0 : 16) + (s.showsDot ? 11 : 0);
    x += std::max(0.0, (content.width() - total) / 2);
    if (!s.systemImage.isEmpty()) {
        qmPaintSymbol(p, QRectF(x, content.top(), 11, h), s.systemImage, 11,
                      qmMix(qmColor(QMColor::textTertiary), qmColor(QMColor::accentForeground), t));
        x += 16;
    }
    p.setFont(font);
    p.setPen(qmMix(qmColor(QMColor::textSecondary), qmColor(QMColor::textPrimary), t));
    const double tw = fm.horizontalAdvance(s.title);
    p.drawText(QRectF(x, content.top(), tw + 1, h), Qt::AlignVCenter | Qt::AlignLeft, s.title);
    x += tw + 5;
    if (s.showsDot) {
        p.setPen(Qt::NoPen);
        p.setBrush(qmColor(QMColor::warningForeground));
        p.drawEllipse(QRectF(x, content.center().y() - 3, 6, 6));
    }
}

// ---- switch

QMSwitch::QMSwitch(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    ensureKitAccessibility();
    setCheckable(true);
    setAccessibleName(title);
    setFixedSize(38, 22);
    connect(this, &QAbstractButton::toggled, this, [this](bool on) { knob_.animateTo(on ? 1.0 : 0.0); });
}

void QMSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    qmPaintLayer(painter, size(), isEnabled() ? 1.0 : 0.45, [&](QPainter& p) {
        const QRectF track(0, 0, 38, 22);
        const QPainterPath capsule = qmShape(track, 11);
        const double t = knob_.value();
        // Off and on looks cross-fade while the knob slides.
        p.fillPath(capsule, qmColor(QMColor::track));
        if (t < 1) {
            p.save();
            p.setOpacity(1 - t);
            p.setPen(QPen(QColor(0, 0, 0, static_cast<int>(0.06 * 255)), 1));
            p.drawPath(qmShape(track.adjusted(0.5, 0.5, -0.5, -0.5), 10.5));
            p.restore();
        }
        if (t > 0) {
            p.save();
            p.setOpacity(t);
            p.setClipPath(capsule);
            p.fillPath(capsule, qmColor(QMColor::accent));
            p.fillPath(qmShape(QRectF(6, 19, 26, 3), 1.5), qmColor(QMColor::accentDeep));
            p.restore();
        }
        const QRectF knob(3 + t * 16, 3, 16, 16);
        qmPaintShadow(p, knob, 8, QColor(0, 0, 0, 64), 1, {0, 1});
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(knob);
        p.save();
        p.setClipRect(QRectF(knob.left(), knob.bottom() - 6, 16, 6));
        p.setPen(QPen(QColor::fromRgbF(0.86f, 0.86f, 0.86f), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(knob.adjusted(0.5, 0.5, -0.5, -0.5));
        p.restore();
    });
}

} // namespace quillmere::ui
