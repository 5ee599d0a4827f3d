#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "QuillmereApp/UI/Kit/QMPaint.hpp"

namespace quillmere::ui {

// ---- text

QMText::QMText(const QString& text, const QFont& font, QMColor color, QWidget* parent) : QLabel(text, parent) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setColorToken(color);
    connect(&QMTheme::instance(), &QMTheme::appearanceChanged, this, &QMText::refresh);
}

void QMText::setColorToken(QMColor color) {
    setColor([color] { return qmColor(color); });
}

void QMText::setColor(std::function<QColor()> color) {
    color_ = std::move(color);
    refresh();
}

void QMText::refresh() {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color_());
    setPalette(pal);
}

void QMText::setElide(Qt::TextElideMode mode) {
    elide_ = mode;
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    updateGeometry();
}

QString QMText::shownText() const {
    if (!elide_) return text();
    return QFontMetricsF(font()).elidedText(text(), *elide_, contentsRect().width());
}

QSize QMText::minimumSizeHint() const {
    if (!elide_) return QLabel::minimumSizeHint();
    return {0, QFontMetrics(font()).height()};
}

QSize QMText::sizeHint() const {
    if (!elide_) return QLabel::sizeHint();
    return {QFontMetrics(font()).horizontalAdvance(text()) + 1, QFontMetrics(font()).height()};
}

void QMText::paintEvent(QPaintEvent* e) {
    if (!elide_) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

// ---- surfaces


QMGroupBox::QMGroupBox(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    qmApplySurfaceShadow(this);
}

void QMGroupBox::addWidget(QWidget* widget) { layout_->addWidget(widget); }

void QMGroupBox::resizeEvent(QResizeEvent*) {
    // Rows are cut along the rounded corners.
    setMask(QRegion(qmShape(rect(), 12).toFillPolygon().toPolygon()));
}

void QMGroupBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(qmShape(rect(), 12), qmColor(QMColor::surface));
    qmPaintSurfaceBorder(p, rect(), 12);
}

QMDivider::QMDivider(Qt::Orientation axis, QWidget* parent) : QWidget(parent) {
    if (axis == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void QMDivider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), qmColor(QMColor::border)); }

QMCard::QMCard(double padding, double radius, QWidget* parent)
    : QWidget(parent), radius_(radius), layout_(new QVBoxLayout(this)) {
    const int pad = static_cast<int>(padding);
    layout_->setContentsMargins(pad, pad, pad, pad);
    layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setProperty("qmShapeRadius", radius); // cards of one size but other corners cast other shadows
    qmApplySurfaceShadow(this);
}

void QMCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(qmShape(rect(), radius_), qmColor(QMColor::surface));
    qmPaintSurfaceBorder(p, rect(), radius_);
}

// ---- section

QMSection::QMSection(const QString& title, std::optional<QString> footer, QWidget* content, QWidget* trailing,
                     QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 4, 0);
    header->setSpacing(8);
    QFont titleFont = qmFont(QMFont::title);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    title_ = new QMText(title, titleFont, QMColor::textPrimary);
    title_->setAccessibleName(title);
    header->addWidget(title_, 0, Qt::AlignBottom);
    header->addStretch(1);
    if (trailing) header->addWidget(trailing, 0, Qt::AlignBottom);
    column->addLayout(header);
    if (content) column->addWidget(content);
    if (footer && !footer->isEmpty()) {
        footer_ = new QMText(*footer, qmFont(QMFont::caption), QMColor::textSecondary);
        footer_->setWordWrap(true);
        footer_->setContentsMargins(4, 0, 4, 0);
        column->addWidget(footer_);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

// ---- banner

QMBanner::QMBanner(const QString& title, std::optional<QString> message, QMTone tone, QWidget* actions,
                   QWidget* parent)
    : QWidget(parent), tone_(tone) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    title_ = new QMText(title, qmFont(QMFont::bodyStrong), kit::toneForeground(tone));
    column->addWidget(title_);
    if (message && !message->isEmpty()) {
        message_ = new QMText(*message, qmFont(QMFont::detail), QMColor::textPrimary);
        message_->setWordWrap(true);
        column->addWidget(message_);
    }
    if (actions) column->addWidget(actions, 0, Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void QMBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(qmShape(rect(), 10), qmToneFill(tone_));
}

// ---- help button

class QMHelpPopover final : public QWidget {
public:
    explicit QMHelpPopover(const QString& help)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        text_ = new QMText(help, qmFont(kit::textStyle(kit::TextStyle::caption)), QMColor::textPrimary);
        text_->setWordWrap(true);
        text_->setFixedWidth(200);
        layout->addWidget(text_);
        setFixedWidth(220);
    }
    QMText* text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), qmColor(QMColor::surface));
        qmPaintSurfaceBorder(p, rect(), 0);
    }

private:
    QMText* text_;
};

QMHelpButton::QMHelpButton(const QString& help, QWidget* parent) : QAbstractButton(parent), help_(help) {
    setFixedSize(18, 18);
    setToolTip(help);
    setAccessibleName(help);
    setAccessibleDescription(QStringLiteral("Shows setting help"));
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] { setShowing(!isShowingHelp()); });
}

QMHelpButton::~QMHelpButton() { delete popover_; }

bool QMHelpButton::isShowingHelp() const { return popover_ && popover_->isVisible(); }

QWidget* QMHelpButton::popover() const { return popover_; }

void QMHelpButton::setShowing(bool showing) {
    if (!showing) {
        if (popover_) popover_->hide();
        return;
    }
    if (!popover_) popover_ = new QMHelpPopover(help_);
    popover_->adjustSize();
    popover_->move(mapToGlobal(QPoint(width() / 2 - 110, height() + 4)));
    popover_->show();
}

void QMHelpButton::enterEvent(QEnterEvent*) { setShowing(true); }
void QMHelpButton::leaveEvent(QEvent*) { setShowing(false); }

void QMHelpButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    qmPaintSymbol(p, rect(), QStringLiteral("questionmark.circle"), 13, qmColor(QMColor::textTertiary));
}

// ---- form row

QMFormRow::QMFormRow(const QString& title, std::optional<QString> detail, std::optional<QString> help,
                     QWidget* accessory, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 18, 12);
    row->setSpacing(12);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(2);
    title_ = new QMText(title, qmFont(13, kit::FontWeight::medium), QMColor::textPrimary);
    titleLine->addWidget(title_);
    if (help) {
        // Presence alone shows the button, also for an empty text.
        help_ = new QMHelpButton(*help);
        titleLine->addWidget(help_);
    }
    titleLine->addStretch(1);
    text->addLayout(titleLine);
    if (detail && !detail->isEmpty()) {
        detail_ = new QMText(*detail, qmFont(QMFont::detail), QMColor::textTertiary);
        detail_->setWordWrap(true);
        text->addWidget(detail_);
    }
    row->addLayout(text, 1);
    if (accessory) row->addWidget(accessory, 0, Qt::AlignVCenter);
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

} // namespace quillmere::ui
