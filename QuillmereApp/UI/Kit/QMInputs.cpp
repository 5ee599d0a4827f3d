#include "QuillmereApp/UI/Kit/QMInputs.hpp"

#include <cmath>

#include <QActionGroup>
#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QStyleFactory>

#include "QuillmereApp/UI/Kit/QMPaint.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"

namespace quillmere::ui {

namespace {

// Qt's line edit keeps 2 pixels between its edge and the text.
constexpr int lineEditInnerMargin = 2;

void styleLineEdit(QLineEdit* edit, const QFont& font) {
    edit->setFrame(false);
    edit->setFont(font);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    auto refresh = [edit] {
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, qmColor(QMColor::textPrimary));
        pal.setColor(QPalette::PlaceholderText, qmColor(QMColor::textTertiary));
        pal.setColor(QPalette::Highlight, qmColor(QMColor::accent, 0.35));
        pal.setColor(QPalette::HighlightedText, qmColor(QMColor::textPrimary));
        edit->setPalette(pal);
    };
    refresh();
    QObject::connect(&QMTheme::instance(), &QMTheme::appearanceChanged, edit, refresh);
}

} // namespace

// A symbol drawn as a flat button (the search field's clear button).
class QMSymbolButton final : public QAbstractButton {
public:
    QMSymbolButton(const QString& symbol, double size, QWidget* parent = nullptr)
        : QAbstractButton(parent), symbol_(symbol), size_(size) {
        setFixedSize(static_cast<int>(size + 4), static_cast<int>(size + 4));
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        qmPaintSymbol(p, rect(), symbol_, size_, qmColor(QMColor::textTertiary));
    }

private:
    QString symbol_;
    double size_;
};

// ---- chrome

QMTextFieldChrome::QMTextFieldChrome(double minHeight, double horizontalPadding, double verticalPadding,
                                     double radius, QWidget* parent)
    : QWidget(parent), radius_(radius), row_(new QHBoxLayout(this)) {
    const int h = static_cast<int>(horizontalPadding) + haloMargin;
    const int v = static_cast<int>(verticalPadding) + haloMargin;
    row_->setContentsMargins(h, v, h, v);
    row_->setSpacing(6);
    setMinimumHeight(static_cast<int>(std::ceil(minHeight)) + 2 * haloMargin);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(qApp, &QApplication::focusChanged, this, [this] { updateFocus(); });
}

QRectF QMTextFieldChrome::frameRect() const {
    return QRectF(rect()).adjusted(haloMargin, haloMargin, -haloMargin, -haloMargin);
}

void QMTextFieldChrome::updateFocus() {
    QWidget* f = QApplication::focusWidget();
    const bool focused = f && isAncestorOf(f);
    if (focused == focused_) return;
    focused_ = focused;
    focus_.animateTo(focused ? 1.0 : 0.0);
}

void QMTextFieldChrome::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) {
        // 0.5, not the 0.45 of the other controls.
        if (isEnabled()) {
            setGraphicsEffect(nullptr);
        } else {
            auto* effect = new QGraphicsOpacityEffect(this);
            effect->setOpacity(0.5);
            setGraphicsEffect(effect);
        }
    }
    QWidget::changeEvent(e);
}

void QMTextFieldChrome::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = frameRect();
    const double f = focus_.value(); // 0 at rest ... 1 focused
    if (f > 0) {
        p.setPen(QPen(qmColor(QMColor::accent, 0.25 * f), 4));
        p.setBrush(Qt::NoBrush);
        p.drawPath(qmShape(frame, radius_));
    }
    p.fillPath(qmShape(frame, radius_), qmColor(QMColor::surface));
    const double width = 1.0 + 0.5 * f;
    const QColor rest = qmColor(QMColor::borderStrong), accent = qmColor(QMColor::accent);
    const QColor border = QColor::fromRgbF(rest.redF() + (accent.redF() - rest.redF()) * f,
                                           rest.greenF() + (accent.greenF() - rest.greenF()) * f,
                                           rest.blueF() + (accent.blueF() - rest.blueF()) * f);
    p.setPen(QPen(border, width));
    p.setBrush(Qt::NoBrush);
    const double in = width / 2;
    p.drawPath(qmShape(frame.adjusted(in, in, -in, -in), radius_ - in));
}

QMTextField::QMTextField(QMButtonSize size, const QString& placeholder, QWidget* parent)
    : QMTextFieldChrome(kit::textFieldMinHeight(size), 10, 0, 9, parent), edit_(new QLineEdit) {
    styleLineEdit(edit_, qmFont(kit::textFieldFontSize(size), kit::FontWeight::regular));
    edit_->setPlaceholderText(placeholder);
    const int h = 10 + haloMargin - lineEditInnerMargin;
    contentLayout()->setContentsMargins(h, haloMargin, h, haloMargin);
    contentLayout()->addWidget(edit_);
    setFocusProxy(edit_);
}

QMSearchField::QMSearchField(const QString& prompt, double width, QWidget* parent)
    : QMTextFieldChrome(30, 10, 0, 9, parent), edit_(new QLineEdit),
      clear_(new QMSymbolButton(QStringLiteral("xmark.circle.fill"), 11)) {
    setFixedWidth(static_cast<int>(width) + 2 * haloMargin);
    auto* magnifier = new QLabel;
    magnifier->setFixedSize(13, 13);
    magnifier->setAccessibleName(QString());
    auto paintMagnifier = [magnifier] {
        QPixmap pm(13, 13);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        qmPaintSymbol(p, QRectF(0, 0, 13, 13), QStringLiteral("magnifyingglass"), 11, qmColor(QMColor::textTertiary));
        p.end();
        magnifier->setPixmap(pm);
    };
    paintMagnifier();
    connect(&QMTheme::instance(), &QMTheme::appearanceChanged, magnifier, paintMagnifier);
    styleLineEdit(edit_, qmFont(QMFont::detail));
    edit_->setPlaceholderText(prompt);
    clear_->setAccessibleName(QStringLiteral("Clear search"));
    clear_->hide();
    contentLayout()->addWidget(magnifier);
    contentLayout()->addWidget(edit_, 1);
    contentLayout()->addWidget(clear_);
    setFocusProxy(edit_);
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) { clear_->setVisible(!text.isEmpty()); });
    connect(clear_, &QAbstractButton::clicked, edit_, &QLineEdit::clear);
}

QAbstractButton* QMSearchField::clearButton() const { return clear_; }

// ---- slider

QSlider* qmMakeSteppedSlider(double lower, double upper, double step, QWidget* parent) {
    static QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setStyle(fusion);
    const int steps = step > 0 && upper > lower ? static_cast<int>(std::floor((upper - lower) / step + 1e-9)) : 100;
    slider->setRange(0, std::max(steps, 1));
    auto refresh = [slider] {
        QPalette pal = slider->palette();
        pal.setColor(QPalette::Highlight, qmColor(QMColor::accent));
        pal.setColor(QPalette::Button, qmColor(QMColor::keycapFace));
        pal.setColor(QPalette::Window, qmColor(QMColor::track));
        slider->setPalette(pal);
    };
    refresh();
    QObject::connect(&QMTheme::instance(), &QMTheme::appearanceChanged, slider, refresh);
    return slider;
}

double qmSteppedSliderValue(const QSlider* slider, double lower, double upper, double step) {
    if (!(step > 0) || upper <= lower)
        return lower + (upper - lower) * slider->value() / std::max(1, slider->maximum());
    return kit::snapSliderValue(lower + slider->value() * step, lower, upper, step);
}

void qmSetSteppedSliderValue(QSlider* slider, double value, double lower, double upper, double step) {
    const double snapped = kit::snapSliderValue(value, lower, upper, step);
    const int pos = step > 0 ? static_cast<int>(std::lround((snapped - lower) / step))
                             : static_cast<int>(std::lround((snapped - lower) / std::max(upper - lower, 1e-9) *
                                                            slider->maximum()));
    slider->setValue(pos);
}

QMSliderAccessory::QMSliderAccessory(double value, double lower, double upper, double step, const QString& valueLabel,
                                     double width, QWidget* parent)
    : QWidget(parent), lower_(lower), upper_(upper), step_(step), value_(kit::snapSliderValue(value, lower, upper, step)),
      slider_(qmMakeSteppedSlider(lower, upper, step)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    slider_->setFixedWidth(static_cast<int>(width));
    qmSetSteppedSliderValue(slider_, value_, lower_, upper_, step_);
    row->addWidget(slider_);
    auto* label = new QMText(valueLabel, qmFont(QMFont::detail), QMColor::textSecondary);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(64);
    label_ = label;
    row->addWidget(label_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(slider_, &QSlider::valueChanged, this, [this] {
        const double v = qmSteppedSliderValue(slider_, lower_, upper_, step_);
        if (v == value_) return;
        value_ = v;
        Q_EMIT valueChanged(v);
    });
}

void QMSliderAccessory::setValue(double value) {
    qmSetSteppedSliderValue(slider_, value, lower_, upper_, step_);
}

void QMSliderAccessory::setValueLabel(const QString& text) { static_cast<QMText*>(label_)->setText(text); }

// ---- menus

QMMenuFace::QMMenuFace(QWidget* parent) : QAbstractButton(parent), menu_(new QMenu(this)) {
    connect(this, &QAbstractButton::clicked, this, &QMMenuFace::openMenu);
}

void QMMenuFace::openMenu() { menu_->popup(mapToGlobal(QPoint(0, height()))); }

void QMMenuFace::setOptions(const QList<QMOption>& options) {
    menu_->clear();
    auto* group = new QActionGroup(menu_);
    group->setExclusive(true);
    for (const QMOption& o : options) {
        QAction* a = menu_->addAction(o.title);
        a->setCheckable(true);
        a->setData(o.value);
        a->setChecked(o.value == selection_);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, value = o.value] {
            setSelection(value);
            Q_EMIT selected(value);
        });
    }
}

void QMMenuFace::setSelection(const QVariant& value) {
    selection_ = value;
    for (QAction* a : menu_->actions())
        if (a->isCheckable()) a->setChecked(a->data() == value);
    selectionDidChange();
    update();
}

QMSelect::QMSelect(const QString& label, QList<QMOption> options, const QVariant& selection, const QString& current,
                   QMButtonSize size, QWidget* parent)
    : QMMenuFace(parent), current_(current), size_(size) {
    setAccessibleName(label);
    setAccessibleDescription(current);
    selection_ = selection;
    setOptions(options);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void QMSelect::setCurrent(const QString& current) {
    current_ = current;
    setAccessibleDescription(current);
    update();
}

QSize QMSelect::sizeHint() const {
    const QFontMetricsF fm(qmFont(kit::selectFontSize(size_), kit::FontWeight::medium));
    // Rounded up: a width rounded down would cut the last letter of the face.
    return QSize(static_cast<int>(std::ceil(11 + fm.horizontalAdvance(current_) + 8 + 9 + 9)),
                 QSizeF(0, std::max(kit::selectMinHeight(size_), fm.height()) + 3).toSize().height());
}

QSize QMSelect::minimumSizeHint() const { return {11 + 8 + 9 + 9 + 20, sizeHint().height()}; }

QRectF QMSelect::chevronRect() const { return QRectF(width() - 9 - 9, 0, 9, height() - 3); }

QRectF QMSelect::textRect() const { return QRectF(11, 0, std::max(0.0, width() - 37.0), height() - 3); }

QString QMSelect::shownText() const {
    return QFontMetricsF(qmFont(kit::selectFontSize(size_), kit::FontWeight::medium))
        .elidedText(current_, Qt::ElideRight, textRect().width());
}

void QMSelect::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    qmPaintLayer(painter, size(), isEnabled() ? 1.0 : 0.45, [&](QPainter& p) {
        qmPaintKeycap(p, rect(), QMKeycapKind::standard, 8, 3, false);
        p.setFont(qmFont(kit::selectFontSize(size_), kit::FontWeight::medium));
        p.setPen(qmColor(QMColor::textPrimary));
        p.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
        qmPaintSymbol(p, chevronRect(), QStringLiteral("chevron.up.chevron.down"), 9, qmColor(QMColor::textTertiary));
    });
}

QMFilterChip::QMFilterChip(const QString& label, QList<QVariant> options, const QVariant& selection,
                           std::function<QString(const QVariant&)> title, QWidget* parent)
    : QMMenuFace(parent), title_(std::move(title)) {
    setAccessibleName(label);
    selection_ = selection;
    QList<QMOption> list;
    for (const QVariant& o : options) list.append({o, title_(o)});
    setOptions(list);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

void QMFilterChip::selectionDidChange() {
    setFixedSize(sizeHint());
}

QSize QMFilterChip::sizeHint() const {
    const QFontMetricsF fm(qmFont(QMFont::detail));
    return QSizeF(std::ceil(10 + fm.horizontalAdvance(title_(selection_)) + 4 + 8 + 10), 26).toSize();
}

void QMFilterChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    qmPaintKeycap(p, rect(), QMKeycapKind::standard, 8, 2, false);
    const QFont font = qmFont(QMFont::detail);
    p.setFont(font);
    p.setPen(qmColor(QMColor::textPrimary));
    const QString text = title_(selection_);
    const double tw = QFontMetricsF(font).horizontalAdvance(text);
    p.drawText(QRectF(10, 0, tw + 1, 24), Qt::AlignLeft | Qt::AlignVCenter, text);
    qmPaintSymbol(p, QRectF(10 + tw + 4, 0, 8, 24), QStringLiteral("chevron.down"), 8, qmColor(QMColor::textPrimary));
}

QMIconMenu::QMIconMenu(const QString& systemImage, const QString& label, QWidget* parent)
    : QMMenuFace(parent), symbol_(systemImage) {
    setToolTip(label);
    setAccessibleName(label);
    setFixedSize(28, 28);
}

void QMIconMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    qmPaintKeycap(p, rect(), QMKeycapKind::standard, 8, 2, false);
    qmPaintSymbol(p, QRectF(0, 0, 28, 26), symbol_, 12, qmColor(QMColor::textSecondary));
}

} // namespace quillmere::ui
