#include "QuillmereApp/UI/Kit/QMNavigation.hpp"

#include <QEvent>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include "QuillmereApp/UI/Kit/QMAccessible.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"

namespace quillmere::ui {

// ---- thin scroller

QMThinScrollerStyle::QMThinScrollerStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QColor QMThinScrollerStyle::trackColor() {
    if (QMTheme::instance().appearance() == Appearance::dark) return QColor::fromRgbF(1, 1, 1, 0.10f);
    return QColor::fromRgbF(0.73f, 0.78f, 0.86f, 0.16f);
}

QColor QMThinScrollerStyle::knobColor() {
    if (QMTheme::instance().appearance() == Appearance::dark) return QColor::fromRgbF(1, 1, 1, 0.32f);
    return QColor::fromRgbF(0.70f, 0.74f, 0.82f, 0.74f);
}

int QMThinScrollerStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    if (metric == PM_ScrollBarExtent) return 8;
    if (metric == PM_ScrollBarSliderMin) return 24;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int QMThinScrollerStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                   QStyleHintReturn* returnData) const {
    if (hint == SH_ScrollBar_Transient) return 1; // overlay scrollers that hide themselves
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void QMThinScrollerStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                             QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool vertical = bar->orientation == Qt::Vertical;
    const QRectF slot = bar->rect;
    const QRectF track = vertical ? slot.adjusted(2, 3, -2, -3) : slot.adjusted(3, 2, -3, -2);
    painter->fillPath(qmShape(track, 4), trackColor());
    const QRectF knobPart = subControlRect(control, option, SC_ScrollBarSlider, widget);
    QRectF knob = vertical ? QRectF(slot.center().x() - 3, knobPart.top(), 6, knobPart.height()).adjusted(0, 2, 0, -2)
                           : QRectF(knobPart.left(), slot.center().y() - 3, knobPart.width(), 6).adjusted(2, 0, -2, 0);
    painter->fillPath(qmShape(knob, 3), knobColor());
    painter->restore();
}

void qmApplyThinScrollers(QAbstractScrollArea* area) {
    static QMThinScrollerStyle* style = new QMThinScrollerStyle; // shared by every scroll area
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        if (bar->style() != style) bar->setStyle(style);
}

// ---- page scroll

QMPageScroll::QMPageScroll(double maxWidth, QWidget* parent)
    : QScrollArea(parent), maxWidth_(maxWidth), content_(new QWidget), column_(new QWidget(content_)),
      layout_(new QVBoxLayout(column_)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(24);
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidget(content_);
    setWidgetResizable(false);
    content_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    qmApplyThinScrollers(this);
    // Content that grows or shrinks later (a card unfolding, a list refilled) gets its height again.
    column_->installEventFilter(this);
}

bool QMPageScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched == column_ && event->type() == QEvent::LayoutRequest) layoutColumn();
    return QScrollArea::eventFilter(watched, event);
}

void QMPageScroll::addWidget(QWidget* child) {
    layout_->addWidget(child);
    layoutColumn();
}

void QMPageScroll::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    layoutColumn();
}

void QMPageScroll::layoutColumn() {
    const int offered = viewport()->width();
    const kit::PageColumn c = kit::pageColumn(offered, maxWidth_);
    const int w = static_cast<int>(c.width);
    const int h = layout_->hasHeightForWidth() ? layout_->heightForWidth(w) : layout_->sizeHint().height();
    column_->setGeometry(static_cast<int>(c.x), 12, w, h);
    content_->resize(offered, 12 + h + 28);
}

// ---- toolbar

QMPageToolbar::QMPageToolbar(const QString& title, std::optional<QString> subtitle, QWidget* accessory,
                             QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(28, 20, 28, 8);
    row->setSpacing(12);
    auto* block = new QVBoxLayout;
    block->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    QFont titleFont = qmFont(26, kit::FontWeight::bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.65);
    title_ = new QMText(title, titleFont, QMColor::textPrimary);
    title_->setElide(Qt::ElideRight);
    // The title takes what it needs and shrinks (elided) first; the accessory follows it directly.
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    titleRow->addWidget(title_);
    if (accessory) titleRow->addWidget(accessory, 0, Qt::AlignBottom);
    titleRow->addStretch(1);
    block->addLayout(titleRow);
    if (subtitle && !subtitle->isEmpty()) {
        subtitle_ = new QMText(*subtitle, qmFont(QMFont::detail), QMColor::textSecondary);
        subtitle_->setElide(Qt::ElideRight);
        block->addWidget(subtitle_);
    }
    row->addLayout(block, 1);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignBottom);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// ---- sidebar

QMSidebarSectionHeader::QMSidebarSectionHeader(const QString& title, QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 18, 10, 4);
    QFont font = qmFont(QMFont::mono);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    title_ = new QMText(title.toUpper(), font, QMColor::textTertiary);
    title_->setAccessibleName(title.toUpper());
    row->addWidget(title_);
    row->addSpacing(8);
    row->addStretch(1);
    if (trailing) row->addWidget(trailing);
}

QMSidebarEntry::QMSidebarEntry(const QString& systemImage, const QString& title, QWidget* trailing, QWidget* parent)
    : QAbstractButton(parent), symbol_(systemImage), trailing_(trailing) {
    ensureKitAccessibility();
    setText(title);
    setAccessibleName(title);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(33 + 3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (trailing_) {
        trailing_->setParent(this);
        trailing_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void QMSidebarEntry::setSelected(bool selected) {
    selected_ = selected;
    setProperty("qmSelected", selected);
    update();
}

QSize QMSidebarEntry::sizeHint() const { return {200, 36}; }

QRectF QMSidebarEntry::titleRect() const {
    const double trailingWidth = trailing_ ? trailing_->sizeHint().width() + 10 : 0;
    return QRectF(10 + 18 + 10, 0, std::max(0.0, width() - 38 - 10 - trailingWidth), 33);
}

void QMSidebarEntry::enterEvent(QEnterEvent* e) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void QMSidebarEntry::leaveEvent(QEvent* e) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void QMSidebarEntry::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        qmPaintKeycap(p, rect(), QMKeycapKind::standard, 9, 3, false);
    } else if (isDown()) {
        p.fillPath(qmShape(rect(), 8), qmColor(QMColor::borderStrong));
    } else if (hovering_) {
        p.fillPath(qmShape(rect(), 8), qmColor(QMColor::borderStrong, 0.5));
    }
    qmPaintSymbol(p, QRectF(10, 0, 18, 33), symbol_, 14,
                  qmColor(selected_ ? QMColor::accentForeground : QMColor::textTertiary));
    const QFont font = qmFont(13, selected_ ? kit::FontWeight::semibold : kit::FontWeight::medium);
    p.setFont(font);
    p.setPen(qmColor(selected_ ? QMColor::textPrimary : QMColor::textSecondary));
    const QRectF title = titleRect();
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(text(), Qt::ElideRight, title.width()));
    if (trailing_) {
        const QSize s = trailing_->sizeHint();
        trailing_->setGeometry(width() - 10 - s.width(), (33 - s.height()) / 2, s.width(), s.height());
    }
}

} // namespace quillmere::ui
