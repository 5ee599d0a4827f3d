#include "QuillmereApp/UI/Settings/SettingsElements.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"

namespace quillmere::ui {

namespace {

QMText* descriptionText(const QString& text) {
    auto* label = new QMText(text, qmFont(11, kit::FontWeight::regular), QMColor::textSecondary);
    label->setWordWrap(true);
    return label;
}

// A symbol in a fixed frame, silent to assistive technologies.
class SymbolView final : public QWidget {
public:
    SymbolView(const QString& name, int frame, double size) : name_(name), size_(size) { setFixedSize(frame, frame); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        qmPaintSymbol(p, rect(), name_, size_, qmColor(QMColor::textSecondary));
    }

private:
    QString name_;
    double size_;
};

} // namespace

// ---- card

class SettingsCardChevron final : public QAbstractButton {
public:
    explicit SettingsCardChevron(QWidget* parent) : QAbstractButton(parent) { setFixedSize(24, 24); }
    bool pointsUp = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (pointsUp) {
            p.translate(12, 12);
            p.rotate(180);
            p.translate(-12, -12);
        }
        qmPaintSymbol(p, rect(), QStringLiteral("chevron.down"), 11, qmColor(QMColor::textSecondary));
    }
};

SettingsCard::SettingsCard(const QString& title, std::optional<QString> description, bool isExpandable,
                           bool isExpanded, std::function<QWidget*()> makeContent, QWidget* parent)
    : QWidget(parent), title_(title), expandable_(isExpandable), expanded_(isExpanded),
      makeContent_(std::move(makeContent)), header_(new QWidget) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(4, 0, 4, 0);
    headerRow->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = new QMText(title, qmFont(16, kit::FontWeight::bold), QMColor::textPrimary);
    titleLabel->setAccessibleName(title);
    texts->addWidget(titleLabel);
    if (description && !description->isEmpty()) texts->addWidget(descriptionText(*description));
    headerRow->addLayout(texts, 1);
    headerRow->addSpacing(12);
    if (expandable_) {
        chevron_ = new SettingsCardChevron(header_);
        connect(chevron_, &QAbstractButton::clicked, this, &SettingsCard::toggle);
        headerRow->addWidget(chevron_, 0, Qt::AlignTop);
    }
    header_->installEventFilter(this);
    column->addWidget(header_);
    if (expanded_) buildBody();
    if (chevron_) {
        chevron_->pointsUp = expanded_;
        chevron_->setAccessibleName(QString::fromStdString(kit::cardChevronLabel(title_.toStdString(), expanded_)));
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

QAbstractButton* SettingsCard::chevron() const { return chevron_; }

void SettingsCard::buildBody() {
    auto* card = new QMCard(16, 12);
    card->contentLayout()->setSpacing(16);
    if (makeContent_)
        if (QWidget* content = makeContent_()) card->contentLayout()->addWidget(content);
    body_ = card;
    static_cast<QVBoxLayout*>(layout())->addWidget(body_);
    if (isVisible()) body_->show();
}

bool SettingsCard::eventFilter(QObject* watched, QEvent* event) {
    // The whole header is one click target; clicks on a card that cannot fold do nothing.
    if (watched == header_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && expandable_ &&
        header_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsCard::toggle() {
    if (!expandable_) return;
    expanded_ = !expanded_;
    if (expanded_) {
        buildBody();
        if (QMTheme::animationsEnabled()) {
            auto* fade = new QGraphicsOpacityEffect(body_);
            body_->setGraphicsEffect(fade);
            auto* anim = new QPropertyAnimation(fade, "opacity", body_);
            anim->setDuration(180);
            anim->setEasingCurve(QEasingCurve::InOutQuad);
            anim->setStartValue(0.0);
            anim->setEndValue(1.0);
            // The card's own shadow comes back when the fade is over.
            connect(anim, &QAbstractAnimation::finished, body_, [card = body_] { qmApplySurfaceShadow(card); });
            anim->start(QAbstractAnimation::DeleteWhenStopped);
        }
    } else if (body_) {
        delete body_;
        body_ = nullptr;
    }
    chevron_->pointsUp = expanded_;
    chevron_->setAccessibleName(QString::fromStdString(kit::cardChevronLabel(title_.toStdString(), expanded_)));
    chevron_->update();
}

// ---- rows

SettingsRow::SettingsRow(const QString& title, const QString& description, QWidget* accessory, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new QMText(title, qmFont(13, kit::FontWeight::regular), QMColor::textPrimary));
    if (!description.isEmpty()) texts->addWidget(descriptionText(description));
    row->addLayout(texts, 1);
    row->addSpacing(24);
    if (accessory) row->addWidget(accessory, 0, Qt::AlignVCenter);
}

SettingsCompactRow::SettingsCompactRow(const QString& title, const QString& help, std::optional<QString> symbolName,
                                       bool inlineAccessory, QWidget* accessory, QWidget* parent)
    : QWidget(parent), help_(new QMHelpButton(help)) {
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(5);
    if (symbolName) titleLine->addWidget(new SymbolView(*symbolName, 16, 10));
    titleLine->addWidget(new QMText(title, qmFont(12, kit::FontWeight::medium), QMColor::textSecondary));
    titleLine->addWidget(help_);
    titleLine->addStretch(1);
    if (inlineAccessory) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addLayout(titleLine, 1);
        if (accessory) row->addWidget(accessory);
    } else {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addLayout(titleLine);
        if (accessory) column->addWidget(accessory);
    }
}

SettingsCompactPair::SettingsCompactPair(QWidget* leading, QWidget* trailing, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    for (QWidget* w : {leading, trailing}) {
        // Each column gets half the row, its content at the column's leading edge.
        auto* column = new QWidget;
        column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* inner = new QVBoxLayout(column);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(w, 0, Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(column, 1);
    }
}

SettingsLabeledField::SettingsLabeledField(const QString& title, QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new QMText(title, qmFont(12, kit::FontWeight::regular), QMColor::textSecondary));
    if (content) column->addWidget(content);
}

SettingsInlineHeader::SettingsInlineHeader(const QString& title, std::optional<QString> description,
                                           std::optional<QString> symbolName, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    if (symbolName) row->addWidget(new SymbolView(*symbolName, 20, 15), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new QMText(title, qmFont(kit::textStyle(kit::TextStyle::headline)), QMColor::textPrimary));
    if (description && !description->isEmpty()) {
        auto* d = new QMText(*description, qmFont(kit::textStyle(kit::TextStyle::caption)), QMColor::textSecondary);
        d->setWordWrap(true);
        texts->addWidget(d);
    }
    row->addLayout(texts, 1);
}

SettingsSliderValue::SettingsSliderValue(double value, double lower, double upper, double step, QWidget* label,
                                         QWidget* parent)
    : QWidget(parent), lower_(lower), upper_(upper), step_(step), slider_(qmMakeSteppedSlider(lower, upper, step)) {
    setFixedWidth(220);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    qmSetSteppedSliderValue(slider_, value, lower_, upper_, step_);
    column->addWidget(slider_);
    if (label) column->addWidget(label, 0, Qt::AlignRight);
    connect(slider_, &QSlider::valueChanged, this, [this] { Q_EMIT valueChanged(this->value()); });
}

double SettingsSliderValue::value() const { return qmSteppedSliderValue(slider_, lower_, upper_, step_); }

SettingsTextEditorBox::SettingsTextEditorBox(const QString& text, double minHeight, double maxHeight,
                                             bool usesMonospacedFont, QWidget* parent)
    : QMTextFieldChrome(minHeight, 6, 8, 10, parent), heights_(kit::editorBoxHeights(minHeight, maxHeight)),
      editor_(new QPlainTextEdit) {
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFont(qmFont(kit::textStyle(kit::TextStyle::body).pixelSize, kit::FontWeight::regular, usesMonospacedFont));
    editor_->setPlainText(text);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    qmApplyThinScrollers(editor_);
    auto refresh = [this] {
        QPalette pal = editor_->palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, qmColor(QMColor::textPrimary));
        editor_->setPalette(pal);
    };
    refresh();
    connect(&QMTheme::instance(), &QMTheme::appearanceChanged, editor_, refresh);
    contentLayout()->addWidget(editor_);
    setMinimumHeight(static_cast<int>(heights_.boxMin) + 2 * haloMargin);
    setFocusProxy(editor_);
    connect(editor_->document(), &QTextDocument::contentsChanged, this, &SettingsTextEditorBox::fit);
    fit();
}

void SettingsTextEditorBox::fit() {
    // The editor grows with its text between its bounds; beyond them the text scrolls.
    const QFontMetricsF fm(editor_->font());
    const double lines = editor_->document()->blockCount();
    const double wanted = lines * fm.lineSpacing() + 2 * editor_->document()->documentMargin();
    const int h = static_cast<int>(std::clamp(wanted, heights_.editorMin, heights_.editorMax));
    editor_->setFixedHeight(h);
    setFixedHeight(h + 16 + 2 * haloMargin);
}

QMGroupBox* settingsGroup(std::initializer_list<QWidget*> rows) {
    auto* box = new QMGroupBox;
    bool first = true;
    for (auto* row : rows) {
        if (!first) box->addWidget(new QMDivider(Qt::Horizontal));
        box->addWidget(row);
        first = false;
    }
    return box;
}

QWidget* settingsColumn(std::initializer_list<QWidget*> children, int spacing) {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (auto* child : children)
        if (child) layout->addWidget(child);
    return w;
}

SettingsSwitch* settingsSwitchFor(const QString& title, bool on, std::function<void(bool)> change) {
    auto* s = new SettingsSwitch(title);
    s->setCheckable(true);
    s->setChecked(on);
    s->setObjectName(title);
    QObject::connect(s, &QAbstractButton::toggled, s, [change = std::move(change)](bool value) { change(value); });
    return s;
}

} // namespace quillmere::ui
