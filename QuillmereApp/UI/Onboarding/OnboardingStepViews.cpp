#include "QuillmereApp/UI/Onboarding/OnboardingStepViews.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QVBoxLayout>

#include "QuillmereApp/Indicator/IndicatorViewRules.hpp"
#include "QuillmereApp/Models/ModelLibraryStore.hpp"
#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"
#include "QuillmereApp/UI/HotkeyRecorderButton.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"

namespace quillmere::ui {

namespace {

using kit::FontWeight;
using Kind = OnboardingVoiceEngineState::Kind;
namespace role = kit::role;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QMText* text(const QString& value, double size, FontWeight weight, QMColor color, bool wraps = false) {
    auto* label = new QMText(value, qmFont(size, weight), color);
    label->setWordWrap(wraps);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// A symbol and a text in one colour.
QWidget* makeOnboardingSymbolLabel(const QString& symbol, const QString& value, double size, FontWeight weight, QMColor color) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel;
    icon->setPixmap(qmSymbol(symbol).pixmap(int(size), int(size)));
    auto pixmap = icon->pixmap();
    if (!pixmap.isNull()) {
        // Symbolic icons are masks: tint them in the label's colour.
        QPainter p(&pixmap);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), qmColor(color));
        p.end();
        icon->setPixmap(pixmap);
    }
    icon->setAccessibleName(QString());
    layout->addWidget(icon);
    auto* label = text(value, size, weight, color);
    label->setObjectName("label");
    layout->addWidget(label);
    layout->addStretch();
    row->setAccessibleName(value);
    return row;
}

namespace {

QWidget* symbolLabel(const QString& symbol, const QString& value, double size, FontWeight weight, QMColor color) {
    return makeOnboardingSymbolLabel(symbol, value, size, weight, color);
}

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A wrapping text at most `maxWidth` wide at the leading edge: it takes the width it is given up to
// that, and its height follows the lines it needs.
QWidget* leadingWrapped(QLabel* label, int maxWidth) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    label->setMaximumWidth(maxWidth);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(label, 1);
    layout->addStretch(0);
    return holder;
}

QColor overlay(std::uint32_t rgb, double opacity = 1) {
    return qmRgb(rgb, opacity);
}

} // namespace

// MARK: shared pieces

OnboardingProgressBar::OnboardingProgressBar(OnboardingStep current, QWidget* parent)
    : QWidget(parent), current_(current) {
    setObjectName("onboardingProgressBar");
    setFixedHeight(24);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCurrent(current);
}

void OnboardingProgressBar::setCurrent(OnboardingStep current) {
    current_ = current;
    setAccessibleName(qs(progressAccessibilityLabel(current)));
    update();
}

QRectF OnboardingProgressBar::segmentRect(int index) const {
    const double gap = 8;
    const double width = (this->width() - gap * 5) / 6;
    return {index * (width + gap), 0, width, 4};
}

void OnboardingProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& steps = onboardingProgressSteps();
    auto it = std::find(steps.begin(), steps.end(), current_);
    const int position = it == steps.end() ? 0 : int(it - steps.begin());
    for (int i = 0; i < int(steps.size()); ++i) {
        const QRectF bar = segmentRect(i);
        p.fillPath(qmShape(bar, 2), qmColor(i <= position ? role::accentFill : role::well));
        const QMColor color = i == position ? QMColor::textPrimary : i < position ? QMColor::textSecondary
                                                                                  : QMColor::textTertiary;
        p.setFont(qmFont(11, i == position ? FontWeight::semibold : FontWeight::medium));
        p.setPen(qmColor(color));
        p.drawText(QRectF(bar.left(), bar.bottom() + 6, bar.width(), 14), Qt::AlignLeft | Qt::AlignVCenter,
                   qs(std::string(progressTitle(steps[i]))));
    }
}

OnboardingEnginePill::OnboardingEnginePill(OnboardingVoiceEngineState state, std::function<void()> retry, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName("enginePill");
    auto* layout = row(this, 8);
    switch (state.kind) {
    case Kind::notStarted: setFixedSize(0, 0); break;
    case Kind::downloading: {
        layout->setSpacing(10);
        auto* bar = new QMProgressBar(state.progress);
        bar->setFixedWidth(90);
        bar->setFixedHeight(4);
        layout->addWidget(bar, 0, Qt::AlignVCenter);
        auto* label = text(qs("Getting your voice engine ready · " + onboardingPercentText(state.progress)), 12,
                           FontWeight::regular, QMColor::textSecondary);
        label->setObjectName("label");
        layout->addWidget(label);
        break;
    }
    case Kind::ready:
        layout->addWidget(symbolLabel("checkmark", "Voice engine ready", 12, FontWeight::medium, QMColor::successForeground));
        break;
    case Kind::failed: {
        layout->addWidget(symbolLabel("exclamationmark.triangle", "Voice engine didn't download", 12, FontWeight::regular,
                                      QMColor::warningForeground));
        auto* button = new QMButton("Retry", QMButtonVariant::secondary, QMButtonSize::small);
        button->setObjectName("retry");
        QObject::connect(button, &QAbstractButton::clicked, this, [retry] {
            if (retry) retry();
        });
        layout->addWidget(button);
        break;
    }
    case Kind::unavailable:
        layout->addWidget(symbolLabel("exclamationmark.triangle", "No voice engine for this language yet", 12,
                                      FontWeight::regular, QMColor::warningForeground));
        break;
    }
}

OnboardingCard::OnboardingCard(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void OnboardingCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    qmPaintSurface(p, QRectF(rect()), radius_);
}

QWidget* makeOnboardingHeading(const QString& title, const QString& subtitle) {
    auto* heading = new QWidget;
    heading->setObjectName("heading");
    auto* layout = column(heading, 8);
    auto* titleLabel = text(title, 30, FontWeight::bold, QMColor::textPrimary, true);
    QFont font = titleLabel->font();
    font.setWeight(QFont::Black);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.75);
    titleLabel->setFont(font);
    titleLabel->setObjectName("title");
    layout->addWidget(titleLabel);
    auto* subtitleLabel = text(subtitle, 15, FontWeight::regular, QMColor::textSecondary, true);
    subtitleLabel->setObjectName("subtitle");
    layout->addWidget(leadingWrapped(subtitleLabel, 460));
    return heading;
}

QWidget* makeOnboardingGrantedLabel(const QString& value) {
    auto* label = symbolLabel("checkmark.circle.fill", value, 14, FontWeight::semibold, QMColor::successForeground);
    label->setObjectName("grantedLabel");
    return label;
}

namespace {
class StepIcon final : public QWidget {
public:
    explicit StepIcon(QString symbol) : symbol_(std::move(symbol)) { setFixedSize(52, 52); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        qmPaintKeycap(p, QRectF(rect()), QMKeycapKind::standard, 12, 3, true);
        qmPaintSymbol(p, QRectF(0, 0, 52, 49), symbol_, 22, qmColor(QMColor::accentForeground));
    }

private:
    QString symbol_;
};
} // namespace

QWidget* makeOnboardingStepIcon(const QString& systemImage) {
    auto* icon = new StepIcon(systemImage);
    icon->setObjectName("stepIcon");
    return icon;
}

OnboardingBrandImage::OnboardingBrandImage(int size, QWidget* parent) : QWidget(parent) {
    setObjectName("brandImage");
    setFixedSize(size, size);
    // The shared brand artwork, drawn at this size; else the application's icon.
    if (auto url = applicationResourceURL("BrandMark", "svg")) {
        image_ = QIcon(QString::fromStdString(url->string())).pixmap(size, size);
    }
    if (image_.isNull() && !QApplication::windowIcon().isNull())
        image_ = QApplication::windowIcon().pixmap(size, size);
}

void OnboardingBrandImage::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    p.drawPixmap(QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), image_);
}

// MARK: welcome

QWidget* makeWelcomeStep() {
    auto* page = new QWidget;
    page->setObjectName("step:welcome");
    auto* outer = column(page, 0);
    auto* content = new QWidget;
    auto* layout = row(content, 40);
    auto* brand = new OnboardingBrandImage(190);
    auto* glow = new QGraphicsDropShadowEffect(brand);
    glow->setColor(qmColor(QMColor::shadow, 0.18));
    glow->setBlurRadius(18);
    glow->setOffset(0, 12);
    brand->setGraphicsEffect(glow);
    layout->addWidget(brand, 0, Qt::AlignVCenter);

    auto* texts = new QWidget;
    auto* textColumn = column(texts, 22);
    auto* title = text("Talk instead\nof type.", 44, FontWeight::bold, QMColor::textPrimary);
    QFont font = title->font();
    font.setWeight(QFont::Black);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -1.1);
    title->setFont(font);
    title->setObjectName("title");
    textColumn->addWidget(title);
    auto* intro = text("Quillmere turns what you say into text, right where your cursor is. In any app.", 16,
                       FontWeight::regular, QMColor::textSecondary, true);
    textColumn->addWidget(leadingWrapped(intro, 320));
    auto* steps = new QWidget;
    auto* stepColumn = column(steps, 10);
    const std::pair<const char*, const char*> rows[] = {{"1", "Hold a key"}, {"2", "Say it"}, {"3", "Let go, and it's typed"}};
    for (const auto& [number, label] : rows) {
        auto* line = new QWidget;
        auto* lineLayout = row(line, 10);
        auto* cap = new QMKeycapLabel(number, 13);
        cap->setFixedWidth(32);
        lineLayout->addWidget(cap, 0, Qt::AlignVCenter);
        lineLayout->addWidget(text(label, 14, FontWeight::medium, QMColor::textPrimary), 0, Qt::AlignVCenter);
        lineLayout->addStretch();
        stepColumn->addWidget(line);
    }
    textColumn->addWidget(steps);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    outer->addWidget(content, 1);
    outer->addSpacing(20);
    return page;
}

// MARK: language

OnboardingLanguageTile::OnboardingLanguageTile(const OnboardingLanguageChoice& choice, bool selected, QWidget* parent)
    : QAbstractButton(parent), choice_(choice), selected_(selected) {
    setObjectName(qs("tile:" + choice.code));
    setAccessibleName(qs(choice.nativeName));
    setCheckable(false);
    setMinimumWidth(10);
    setFixedHeight(56);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QRectF OnboardingLanguageTile::badgeRect() const {
    return {16, (53 - 26) / 2.0, 34, 26};
}

void OnboardingLanguageTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    if (selected_) {
        p.fillPath(qmShape(bounds, 12), qmColor(QMColor::surface));
        p.setPen(QPen(qmColor(role::accentFill), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(qmShape(bounds.adjusted(1, 1, -1, -1), 11));
    } else {
        qmPaintKeycap(p, bounds, QMKeycapKind::standard, 12, 3, true);
    }
    const QRectF badge = badgeRect();
    p.fillPath(qmShape(badge, 6), qmColor(selected_ ? role::accentFill : role::well));
    p.setFont(qmFont(11, FontWeight::semibold, true));
    p.setPen(selected_ ? QColor(Qt::white) : qmColor(QMColor::textSecondary));
    p.drawText(badge, Qt::AlignCenter, qs(choice_.code).toUpper());
    p.setFont(qmFont(15, selected_ ? FontWeight::semibold : FontWeight::medium));
    p.setPen(qmColor(QMColor::textPrimary));
    p.drawText(QRectF(badge.right() + 12, 0, width() - badge.right() - 50, 53), Qt::AlignLeft | Qt::AlignVCenter,
               qs(choice_.nativeName));
    if (selected_)
        qmPaintSymbol(p, QRectF(width() - 16 - 14, (53 - 14) / 2.0, 14, 14), "checkmark", 14,
                      qmColor(QMColor::accentForeground));
}

QWidget* makeLanguageStep(const std::string& selectedCode, const std::vector<LanguagePickerSection>& sections,
                          std::function<void(std::string)> select) {
    auto* page = new QWidget;
    page->setObjectName("step:language");
    auto* layout = column(page, 0);
    layout->addWidget(makeOnboardingHeading("What language do you speak?",
                                            "Pick the one you'll talk in most. You can add more later."));
    layout->addSpacing(24);
    auto* grid = new QWidget;
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(12);
    const auto& featured = OnboardingLanguageChoice::featured();
    for (std::size_t i = 0; i < featured.size(); ++i) {
        auto* tile = new OnboardingLanguageTile(featured[i], featured[i].code == selectedCode);
        const std::string code = featured[i].code;
        QObject::connect(tile, &QAbstractButton::clicked, tile, [select, code] { select(code); });
        gridLayout->addWidget(tile, int(i / 3), int(i % 3));
    }
    for (int c = 0; c < 3; ++c) gridLayout->setColumnStretch(c, 1);
    layout->addWidget(grid);
    layout->addSpacing(18);

    auto* more = new QWidget;
    auto* moreLayout = row(more, 14);
    QList<QMOption> options;
    for (const auto& section : sections) {
        for (const auto& option : section.options)
            options.append({qs(option.language.rawValue()), qs(option.language.displayName())});
    }
    auto* picker = new QMSelect("More languages", options, qs(selectedCode), qs(moreLanguagesLabel(selectedCode, sections)),
                                QMButtonSize::regular);
    picker->setObjectName("moreLanguages");
    picker->setFixedWidth(230);
    QObject::connect(picker, &QMMenuFace::selected, picker,
                     [select](const QVariant& value) { select(value.toString().toStdString()); });
    moreLayout->addWidget(picker);
    auto* switches = new QCheckBox("I switch between languages");
    switches->setObjectName("switchesLanguages");
    switches->setFont(qmFont(13, FontWeight::regular));
    auto recolor = [switches] {
        QPalette palette = switches->palette();
        palette.setColor(QPalette::WindowText, qmColor(QMColor::textSecondary));
        switches->setPalette(palette);
    };
    recolor();
    QObject::connect(&QMTheme::instance(), &QMTheme::appearanceChanged, switches, recolor);
    switches->setChecked(selectedCode == "auto");
    QObject::connect(switches, &QCheckBox::toggled, switches,
                     [select](bool on) { select(languageForSwitchCheckbox(on)); });
    moreLayout->addWidget(switches);
    moreLayout->addStretch();
    layout->addWidget(more);
    layout->addStretch();
    return page;
}

// MARK: voice engine

OnboardingEngineCard::OnboardingEngineCard(const ModelRecommendation& recommendation, bool recommended, bool chosen,
                                           bool installed, QWidget* parent)
    : QAbstractButton(parent), recommendation_(recommendation), recommended_(recommended), chosen_(chosen),
      installed_(installed) {
    setObjectName(qs("engine:" + recommendation.model.id));
    setAccessibleName(qs(shortDisplayName(recommendation.model)));
    setFixedHeight(62);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void OnboardingEngineCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    const QRectF bounds(rect());
    p.fillPath(qmShape(bounds, 12), qmColor(QMColor::surface));
    const double line = chosen_ ? 2 : 1;
    p.setPen(QPen(qmColor(chosen_ ? role::accentFill : QMColor::borderStrong), line));
    p.setBrush(Qt::NoBrush);
    p.drawPath(qmShape(bounds.adjusted(line / 2, line / 2, -line / 2, -line / 2), 12 - line / 2));

    qmPaintSymbol(p, QRectF(16, 23, 16, 16), chosen_ ? "largecircle.fill.circle" : "circle", 16,
                  qmColor(chosen_ ? QMColor::accentForeground : QMColor::textTertiary));
    double x = 16 + 16 + 14;
    const QString name = qs(shortDisplayName(recommendation_.model));
    const QFont nameFont = qmFont(15, FontWeight::semibold);
    p.setFont(nameFont);
    p.setPen(qmColor(QMColor::textPrimary));
    const double nameWidth = QFontMetricsF(nameFont).horizontalAdvance(name);
    p.drawText(QRectF(x, 11, nameWidth + 2, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
    x += nameWidth + 8;
    const QFont badgeFont = qmFont(11, FontWeight::semibold);
    p.setFont(badgeFont);
    if (recommended_) {
        const QString badge = "Recommended";
        const double w = QFontMetricsF(badgeFont).horizontalAdvance(badge) + 14;
        const QRectF pill(x, 12, w, 18);
        p.fillPath(qmShape(pill, 9), qmColor(role::accentTint));
        p.setPen(qmColor(QMColor::accentForeground));
        p.drawText(pill, Qt::AlignCenter, badge);
        x += w + 8;
    }
    if (installed_) {
        p.setPen(qmColor(QMColor::successForeground));
        p.drawText(QRectF(x, 11, 80, 20), Qt::AlignLeft | Qt::AlignVCenter, "Installed");
    }
    p.setFont(qmFont(QMFont::caption));
    p.setPen(qmColor(QMColor::textSecondary));
    p.drawText(QRectF(46, 33, width() - 46 - 16, 18), Qt::AlignLeft | Qt::AlignVCenter,
               qs(engineDetailLine(recommendation_)));
}

namespace {
QWidget* downloadBox(double progress) {
    auto* box = new OnboardingCard(12);
    box->setObjectName("downloadBox");
    auto* layout = column(box, 8);
    layout->setContentsMargins(14, 14, 14, 14);
    auto* top = new QWidget;
    auto* topLayout = row(top, 0);
    topLayout->addWidget(text("Downloading…", 13, FontWeight::semibold, QMColor::textPrimary));
    topLayout->addStretch();
    auto* percent = text(qs(onboardingPercentText(progress)), 13, FontWeight::semibold, QMColor::textSecondary);
    percent->setObjectName("percent");
    topLayout->addWidget(percent);
    layout->addWidget(top);
    auto* bar = new QMProgressBar(progress);
    bar->setFixedHeight(4);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(bar);
    layout->addWidget(text("You can keep going. It finishes in the background.", 12, FontWeight::regular,
                           QMColor::textTertiary));
    return box;
}
} // namespace

QWidget* makeVoiceEngineStep(const std::vector<ModelRecommendation>& choices,
                             const std::optional<std::string>& chosenModelID, OnboardingVoiceEngineState engineState,
                             std::function<bool(const std::string&)> isInstalled,
                             std::function<void(std::string)> select) {
    auto* page = new QWidget;
    page->setObjectName("step:voiceEngine");
    auto* layout = column(page, 0);
    layout->addWidget(makeOnboardingHeading(
        "Pick your voice engine",
        "It runs on this computer, so your voice never leaves it. We picked the best match for your language."));
    if (choices.empty()) {
        layout->addSpacing(24);
        auto* note = text(engineState.kind == Kind::unavailable
                              ? "No voice engine supports this language yet. Go back and pick another, or add one later in Settings."
                              : "Looking for voice engines…",
                          14, FontWeight::regular, QMColor::textSecondary, true);
        note->setObjectName("emptyNote");
        layout->addWidget(note);
        layout->addStretch();
        return page;
    }
    layout->addSpacing(22);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) layout->addSpacing(10);
        const auto& r = choices[i];
        const bool chosen = chosenModelID && *chosenModelID == r.model.id;
        auto* card = new OnboardingEngineCard(r, i == 0, chosen, r.isInstalled || (isInstalled && isInstalled(r.model.id)));
        card->setEnabled(!(engineState.kind == Kind::downloading && !chosen));
        const std::string id = r.model.id;
        QObject::connect(card, &QAbstractButton::clicked, card, [select, id] { select(id); });
        layout->addWidget(card);
    }
    layout->addSpacing(16);
    switch (engineState.kind) {
    case Kind::ready:
        layout->addWidget(makeOnboardingGrantedLabel("Voice engine ready"));
        break;
    case Kind::failed:
        layout->addWidget(symbolLabel("exclamationmark.triangle",
                                      "The download didn't finish. Check your connection and try again.", 12,
                                      FontWeight::regular, QMColor::warningForeground));
        break;
    case Kind::downloading: layout->addWidget(downloadBox(engineState.progress)); break;
    case Kind::notStarted:
    case Kind::unavailable: break;
    }
    layout->addStretch();
    return page;
}

// MARK: microphone and typing

namespace {

// A markdown-bold instruction ("**Allow**") as rich text.
QMText* instruction(const QString& markdown, QMColor color) {
    auto* label = new QMText(QString(), qmFont(13, FontWeight::regular), color);
    label->setTextFormat(Qt::MarkdownText);
    label->setText(markdown);
    label->setWordWrap(true);
    return label;
}

// The drawings of what the desktop may show: a neutral consent box, or the assistive-technology list.
class PermissionDrawing final : public QWidget {
public:
    enum class Kind { prompt, list };
    PermissionDrawing(Kind kind, bool granted) : kind_(kind), granted_(granted) {
        setObjectName("drawing");
        setFixedSize(290 + 28, kind == Kind::prompt ? 190 : 170);
        setProperty("drawnOpacity", opacity());
        brand_ = new OnboardingBrandImage(46, this);
        brand_->hide();
    }
    double opacity() const { return granted_ ? 0.5 : 1.0; }
    QRectF cardRect() const { return {14, 4, 290, double(height()) - 28}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        qmPaintLayer(p, size(), opacity(), [this](QPainter& q) {
            q.setRenderHint(QPainter::Antialiasing);
            const QRectF card = cardRect();
            qmPaintSurface(q, card, 14);
            if (kind_ == Kind::prompt) paintPrompt(q, card);
            else paintList(q, card);
        });
    }

private:
    void paintBrand(QPainter& q, const QRectF& target) const {
        if (!brand_->hasImage()) return;
        const QPixmap& pixmap = brand_->pixmap();
        q.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    }
    void paintPrompt(QPainter& q, const QRectF& card) const {
        paintBrand(q, QRectF(card.center().x() - 23, card.top() + 20, 46, 46));
        q.setPen(qmColor(QMColor::textPrimary));
        q.setFont(qmFont(13, FontWeight::bold));
        q.drawText(QRectF(card.left() + 20, card.top() + 78, card.width() - 40, 40), Qt::AlignCenter | Qt::TextWordWrap,
                   "“Quillmere” would like to access the microphone.");
        const double w = (card.width() - 40 - 8) / 2;
        const QRectF refuse(card.left() + 20, card.top() + 130, w, 28);
        const QRectF allow(refuse.right() + 8, refuse.top(), w, 28);
        q.fillPath(qmShape(refuse, 7), qmColor(role::well));
        q.setPen(QPen(qmColor(role::accentTint), 3));
        q.setBrush(Qt::NoBrush);
        q.drawPath(qmShape(allow.adjusted(-2, -2, 2, 2), 9));
        q.fillPath(qmShape(allow, 7), qmColor(role::accentFill));
        q.setFont(qmFont(12, FontWeight::regular));
        q.setPen(qmColor(QMColor::textPrimary));
        q.drawText(refuse, Qt::AlignCenter, "Don't Allow");
        q.setFont(qmFont(12, FontWeight::semibold));
        q.setPen(Qt::white);
        q.drawText(allow, Qt::AlignCenter, "Allow");
    }
    void paintList(QPainter& q, const QRectF& card) const {
        q.save();
        q.setClipPath(qmShape(card, 14));
        const QRectF header(card.left(), card.top(), card.width(), 36);
        q.fillRect(header, qmColor(role::mutedSurface));
        q.setPen(qmColor(QMColor::textPrimary));
        q.setFont(qmFont(12, FontWeight::semibold));
        q.drawText(header.adjusted(14, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter, "Accessibility › Assistive technologies");
        q.fillRect(QRectF(card.left(), header.bottom(), card.width(), 1), qmColor(QMColor::border));
        auto rowAt = [&](double top, bool ours) {
            const QRectF line(card.left(), top, card.width(), 44);
            if (ours) q.fillRect(line, qmColor(role::accentTint));
            q.save();
            if (!ours) q.setOpacity(0.5);
            const QRectF icon(line.left() + 14, line.top() + 11, 22, 22);
            if (ours) paintBrand(q, icon);
            else q.fillPath(qmShape(icon, 6), qmColor(role::well));
            q.setPen(qmColor(QMColor::textPrimary));
            q.setFont(qmFont(12, ours ? FontWeight::semibold : FontWeight::regular));
            q.drawText(QRectF(icon.right() + 10, line.top(), 150, 44), Qt::AlignLeft | Qt::AlignVCenter,
                       ours ? "Quillmere" : "Other app");
            const QRectF track(line.right() - 14 - 38, line.top() + 11, 38, 22);
            q.fillPath(qmShape(track, 11), qmColor(ours ? role::accentFill : role::well));
            q.setBrush(Qt::white);
            q.setPen(Qt::NoPen);
            q.drawEllipse(QRectF(ours ? track.right() - 20 : track.left() + 2, track.top() + 2, 18, 18));
            q.restore();
        };
        rowAt(header.bottom() + 1, false);
        rowAt(header.bottom() + 45, true);
        q.restore();
    }

    Kind kind_;
    bool granted_;
    OnboardingBrandImage* brand_;
};

QWidget* numberedInstructions(const std::vector<QString>& rows) {
    auto* box = new QWidget;
    box->setObjectName("instructions");
    auto* layout = column(box, 8);
    int number = 1;
    for (const auto& markdown : rows) {
        auto* line = new QWidget;
        auto* lineLayout = row(line, 8);
        auto* digit = new QMText(QString("%1.").arg(number++), qmFont(13, FontWeight::semibold, true), QMColor::textTertiary);
        lineLayout->addWidget(digit, 0, Qt::AlignTop);
        lineLayout->addWidget(instruction(markdown, QMColor::textSecondary), 1);
        layout->addWidget(line);
    }
    return box;
}

QWidget* permissionStep(const char* name, const QString& symbol, const QString& title, const QString& subtitle,
                        QWidget* instructions, const QString& grantedText, PermissionDrawing::Kind drawing, int spacing,
                        bool granted) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* outer = column(page, 0);
    auto* pair = new QWidget;
    auto* pairLayout = row(pair, 36 - 14);
    auto* texts = new QWidget;
    auto* textColumn = column(texts, spacing);
    textColumn->addWidget(makeOnboardingStepIcon(symbol), 0, Qt::AlignLeft);
    textColumn->addWidget(makeOnboardingHeading(title, subtitle));
    if (granted) {
        delete instructions;
        textColumn->addWidget(makeOnboardingGrantedLabel(grantedText));
    } else {
        textColumn->addWidget(instructions);
    }
    pairLayout->addWidget(texts, 1, Qt::AlignVCenter);
    pairLayout->addWidget(new PermissionDrawing(drawing, granted), 0, Qt::AlignVCenter);
    outer->addWidget(pair, 1);
    outer->addSpacing(24);
    return page;
}

} // namespace

QWidget* makeMicrophoneStep(bool granted) {
    auto* note = instruction("Your desktop may show a box like this one. Click **Allow**.", QMColor::textTertiary);
    note->setObjectName("instructions");
    return permissionStep("step:microphone", "mic.fill", "Let Quillmere hear you",
                          "It only listens while you hold your talk key. Nothing is recorded in the background.", note,
                          "Microphone allowed", PermissionDrawing::Kind::prompt, 22, granted);
}

QWidget* makeTypingStep(bool granted) {
    auto* steps = numberedInstructions({"Click **Open Settings** below.", "Turn on the switch next to **Quillmere**.",
                                        "Come back here. We'll notice by ourselves."});
    return permissionStep("step:typing", "keyboard", "Let Quillmere type for you",
                          "This lets your words appear right where your cursor is, in any app.", steps, "Typing allowed",
                          PermissionDrawing::Kind::list, 20, granted);
}

// MARK: talk key

OnboardingKeyCapButton::OnboardingKeyCapButton(const OnboardingKeyCap& cap, bool selected, QWidget* parent)
    : QAbstractButton(parent), cap_(cap), selected_(selected) {
    setObjectName(qs("cap:" + cap.id));
    setFixedSize(cap.width, selected ? 48 : 45);
    if (cap.choice) {
        setToolTip(qs("Use " + cap.choice->display));
        setAccessibleName(qs("Use " + cap.choice->display + " as talk key"));
        setCursor(Qt::PointingHandCursor);
    } else {
        // Keys without a choice take no clicks.
        setEnabled(false);
        setFocusPolicy(Qt::NoFocus);
    }
}

void OnboardingKeyCapButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    qmPaintLayer(p, size(), faceOpacity(), [this](QPainter& q) {
        q.setRenderHint(QPainter::Antialiasing);
        const double lip = selected_ ? 4 : 3;
        qmPaintKeycap(q, QRectF(rect()), selected_ ? QMKeycapKind::accent : QMKeycapKind::standard, 9, lip, selected_);
        q.setFont(qmFont(selected_ ? 18 : 13, FontWeight::medium, true));
        q.setPen(selected_ ? QColor(Qt::white)
                           : qmColor(cap_.choice ? QMColor::textPrimary : QMColor::textTertiary));
        q.drawText(QRectF(0, 0, width(), height() - lip - (selected_ ? 4 : 3) + lip), Qt::AlignCenter, qs(cap_.symbol));
        if (showsDot()) {
            q.setPen(Qt::NoPen);
            q.setBrush(qmColor(role::accentFill));
            q.drawEllipse(QRectF(width() / 2.0 - 2.5, 6, 5, 5));
        }
    });
}

QWidget* makeTalkKeyStep(const HotkeyShortcut& hotkey, bool isRecordingHotkey, TalkKeyStepActions actions) {
    auto* page = new QWidget;
    page->setObjectName("step:talkKey");
    auto* layout = column(page, 0);
    layout->addWidget(makeOnboardingHeading(
        qs("Your talk key: " + hotkey.display),
        "Hold it while you talk, let go when you're done. Click a highlighted key below to pick a different one."));
    layout->addSpacing(26);

    class Strip final : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(qmShape(QRectF(rect()), 16), qmColor(role::well));
        }
    };
    auto* strip = new Strip;
    strip->setObjectName("keyboardStrip");
    auto* stripLayout = row(strip, 8);
    stripLayout->setContentsMargins(20, 22, 20, 24);
    stripLayout->addStretch();
    for (const auto& cap : onboardingKeyboard()) {
        auto* button = new OnboardingKeyCapButton(cap, isChosenTalkKey(cap, hotkey.keyCode));
        if (cap.choice) {
            const auto choice = *cap.choice;
            QObject::connect(button, &QAbstractButton::clicked, button, [choose = actions.choose, choice] { choose(choice); });
        }
        stripLayout->addWidget(button, 0, Qt::AlignBottom);
    }
    stripLayout->addStretch();
    layout->addWidget(strip);
    layout->addSpacing(18);

    auto* capture = new QWidget;
    auto* captureLayout = row(capture, 10);
    captureLayout->addStretch();
    captureLayout->addWidget(text("Prefer a key combination?", 13, FontWeight::regular, QMColor::textSecondary));
    auto* recorder = new HotkeyRecorderButton("Press a different key");
    recorder->setObjectName("talkKeyRecorder");
    recorder->setFixedSize(190, 30);
    captureLayout->addWidget(recorder);
    captureLayout->addStretch();
    layout->addWidget(capture);

    auto* hint = text("Press the key or keys you want, or Escape to cancel.", 12, FontWeight::regular,
                      QMColor::textTertiary);
    hint->setObjectName("recordingHint");
    hint->setAlignment(Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(hint);
    hint->setVisible(isRecordingHotkey);
    recorder->onCapture = actions.capture;
    recorder->onRecordingChanged = [hint, changed = actions.recordingChanged](bool recording) {
        hint->setVisible(recording);
        if (changed) changed(recording);
    };
    if (isRecordingHotkey) recorder->setRecording(true);
    layout->addStretch();
    return page;
}

// MARK: try it

OnboardingResultBox::OnboardingResultBox(const std::optional<std::string>& result,
                                         OnboardingVoiceEngineState engineState, bool recording, double duration,
                                         QWidget* parent)
    : QWidget(parent), recording_(recording), hasResult_(result.has_value()) {
    setObjectName("resultBox");
    setFixedHeight(150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QString shown;
    QMColor color = QMColor::textTertiary;
    if (result) {
        shown = qs(*result);
        color = QMColor::textPrimary;
    } else if (engineState.kind == Kind::downloading) {
        shown = "Your voice engine is still downloading. You can try as soon as it's ready.";
    } else {
        shown = "Your words will appear here.";
    }
    auto* label = text(shown, 17, FontWeight::regular, color, true);
    label->setObjectName("resultText");
    if (result) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    label->setGeometry(18, 16, 600, 80);
    label->setParent(this);
    if (recording) {
        auto* pill = new QWidget(this);
        pill->setObjectName("listeningPill");
        auto* pillLayout = row(pill, 8);
        pillLayout->setContentsMargins(10 + 14 + 8, 0, 10, 0);
        auto* pillText = new QMText(qs("Listening · " + formatRecordingDuration(duration)), qmFont(12, FontWeight::semibold),
                                    QMColor::textPrimary);
        pillText->setColor([] { return overlay(overlay_palette::primaryText); });
        pillText->setObjectName("listeningText");
        pillLayout->addWidget(pillText);
        pill->setFixedHeight(28);
        pill->adjustSize();
        pill->setFixedWidth(pill->sizeHint().width());
    } else if (result) {
        auto* works = symbolLabel("checkmark", "It works!", 12, FontWeight::semibold, QMColor::successForeground);
        works->setObjectName("itWorks");
        works->setParent(this);
        works->adjustSize();
    }
}

void OnboardingResultBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(4, 4, -4, -4); // room for the glow
    if (recording_) {
        p.setPen(QPen(qmColor(role::accentFill, 0.22), 8));
        p.setBrush(Qt::NoBrush);
        p.drawPath(qmShape(bounds, 12));
    }
    p.fillPath(qmShape(bounds, 12), qmColor(QMColor::surface));
    const double line = borderWidth();
    p.setPen(QPen(qmColor(recording_ || hasResult_ ? role::accentFill : QMColor::borderStrong), line));
    p.setBrush(Qt::NoBrush);
    p.drawPath(qmShape(bounds.adjusted(line / 2, line / 2, -line / 2, -line / 2), 12 - line / 2));
    if (auto* pill = findChild<QWidget*>("listeningPill")) {
        const QRectF capsule(pill->geometry());
        p.fillPath(qmShape(capsule, 14), overlay(overlay_palette::keySurface));
        const QPointF dot(capsule.left() + 10 + 7, capsule.center().y());
        p.setPen(Qt::NoPen);
        p.setBrush(overlay(overlay_palette::recordingTint, 0.25));
        p.drawEllipse(dot, 7, 7);
        p.setBrush(overlay(overlay_palette::recordingTint));
        p.drawEllipse(dot, 4, 4);
    }
}

void OnboardingResultBox::resizeEvent(QResizeEvent*) {
    const QRectF bounds = QRectF(rect()).adjusted(4, 4, -4, -4);
    // Badges sit in the bottom trailing corner.
    if (auto* pill = findChild<QWidget*>("listeningPill"))
        pill->move(int(bounds.right() - 12 - pill->width()), int(bounds.bottom() - 12 - pill->height()));
    if (auto* works = findChild<QWidget*>("itWorks"))
        works->move(int(bounds.right() - 14 - works->width()), int(bounds.bottom() - 14 - works->height()));
    if (auto* label = findChild<QWidget*>("resultText"))
        label->setGeometry(int(bounds.left()) + 18, int(bounds.top()) + 16, int(bounds.width()) - 36,
                           int(bounds.height()) - 56);
}

QWidget* makeTryItStep(const std::string& talkKey, OnboardingVoiceEngineState engineState, bool recording,
                       double duration, const std::optional<std::string>& result) {
    auto* page = new QWidget;
    page->setObjectName("step:tryIt");
    auto* layout = column(page, 0);
    layout->addWidget(makeOnboardingHeading("Try it now", qs("Hold " + talkKey + ", say the sentence below, then let go.")));
    layout->addSpacing(20);
    auto* sentence = new OnboardingCard(12);
    sentence->setObjectName("sentenceCard");
    auto* sentenceLayout = row(sentence, 12);
    sentenceLayout->setContentsMargins(16, 14, 16, 14);
    auto* say = text("SAY", 11, FontWeight::medium, QMColor::textTertiary);
    QFont mono = qmFont(11, FontWeight::medium, true);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    say->setFont(mono);
    sentenceLayout->addWidget(say);
    sentenceLayout->addWidget(text("“Hello! This is my first note with Quillmere.”", 15, FontWeight::medium,
                                   QMColor::textPrimary));
    sentenceLayout->addStretch();
    layout->addWidget(sentence);
    layout->addSpacing(10); // the box keeps 4 points for its glow
    layout->addWidget(new OnboardingResultBox(result, engineState, recording, duration));
    layout->addStretch();
    return page;
}

// MARK: done

QWidget* makeDoneStep(const std::string& talkKey, bool launchAtLogin, std::function<void(bool)> setLaunchAtLogin) {
    auto* page = new QWidget;
    page->setObjectName("step:done");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    class Badge final : public QWidget {
    public:
        Badge() { setFixedSize(60, 60); }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            qmPaintKeycap(p, QRectF(rect()), QMKeycapKind::accent, 16, 5, true);
            qmPaintSymbol(p, QRectF(0, 0, 60, 55), "checkmark", 26, Qt::white);
        }
    };
    layout->addWidget(new Badge, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    auto* title = text("You're all set!", 32, FontWeight::bold, QMColor::textPrimary);
    QFont font = title->font();
    font.setWeight(QFont::Black);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.8);
    title->setFont(font);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    auto* instruction = text(qs("Open any app, click in a text box, and hold " + talkKey + "."), 15, FontWeight::regular,
                             QMColor::textSecondary);
    instruction->setObjectName("instruction");
    layout->addWidget(instruction, 0, Qt::AlignHCenter);
    layout->addSpacing(24);

    auto* tips = new QWidget;
    auto* tipsLayout = row(tips, 12);
    const std::pair<std::string, const char*> cards[] = {
        {talkKey, "Hold to talk"}, {"Let go", "Your text is typed"}, {"Tray", "Find Quill in the tray"}};
    int index = 0;
    for (const auto& [key, caption] : cards) {
        auto* card = new OnboardingCard(12);
        card->setObjectName(QString("tip%1").arg(index++));
        auto* cardLayout = column(card, 10);
        cardLayout->setContentsMargins(16, 16, 16, 16);
        auto* cap = new QMKeycapLabel(qs(key), 12);
        cap->setObjectName("tipKey");
        cap->setAccessibleName(qs(key));
        cardLayout->addWidget(cap, 0, Qt::AlignLeft);
        cardLayout->addWidget(text(caption, 14, FontWeight::semibold, QMColor::textPrimary));
        tipsLayout->addWidget(card, 1);
    }
    layout->addWidget(tips);
    layout->addSpacing(16);

    auto* loginRow = new OnboardingCard(12);
    loginRow->setObjectName("launchAtLoginRow");
    auto* loginLayout = row(loginRow, 0);
    loginLayout->setContentsMargins(16, 12, 16, 12);
    loginLayout->addWidget(text("Start Quillmere when I log in", 13, FontWeight::medium, QMColor::textPrimary));
    loginLayout->addStretch();
    auto* toggle = new QMSwitch("Open at login");
    toggle->setObjectName("launchAtLogin");
    toggle->setCheckable(true);
    toggle->setChecked(launchAtLogin);
    QObject::connect(toggle, &QAbstractButton::toggled, toggle, [setLaunchAtLogin](bool on) { setLaunchAtLogin(on); });
    loginLayout->addWidget(toggle);
    layout->addWidget(loginRow);
    layout->addStretch();
    return page;
}

} // namespace quillmere::ui
