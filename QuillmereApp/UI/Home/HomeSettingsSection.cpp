#include "QuillmereApp/UI/Home/HomeSettingsSection.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QVariantAnimation>

#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"

namespace quillmere::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

QFont heroFont() {
    // The kit's heaviest weight stands in for the heavy display face.
    QFont font = qmFont(30, kit::FontWeight::bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.75);
    return font;
}

QVBoxLayout* column(QWidget* owner, int margin, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return layout;
}

// A card of radius 12 with the kit's shadow; the content is laid out by the caller.
class RoundedCard final : public QWidget {
public:
    explicit RoundedCard(QWidget* parent = nullptr) : QWidget(parent) { qmApplySurfaceShadow(this); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(qmShape(rect(), 12), qmColor(QMColor::surface));
        qmPaintSurfaceBorder(p, rect(), 12);
    }
};

// A kit symbol in one colour token.
class SymbolView final : public QWidget {
public:
    SymbolView(QString name, double size, QMColor color) : name_(std::move(name)), size_(size), color_(color) {
        setFixedSize(int(size), int(size));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        qmPaintSymbol(p, rect(), name_, size_, qmColor(color_));
    }

private:
    QString name_;
    double size_;
    QMColor color_;
};

// The small indeterminate spinner of the live form; still when animations are off.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(18, 18);
        if (QMTheme::animationsEnabled()) {
            auto* turn = new QVariantAnimation(this);
            turn->setStartValue(0.0);
            turn->setEndValue(360.0);
            turn->setDuration(900);
            turn->setLoopCount(-1);
            connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
                angle_ = v.toDouble();
                update();
            });
            turn->start();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(qmColor(QMColor::textTertiary), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(2, 2, 14, 14), int(-angle_ * 16), 270 * 16);
    }

private:
    double angle_ = 0;
};

} // namespace

// MARK: hero card

HomeHeroCard::HomeHeroCard(QWidget* parent) : QWidget(parent) {
    setObjectName("heroCard");
    setProperty("qmShapeRadius", 14); // its shadow follows the corners it paints
    qmApplySurfaceShadow(this);
}

void HomeHeroCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto shape = qmShape(rect(), 14);
    p.fillPath(shape, qmColor(QMColor::surface));
    if (panel_ && panel_->isVisible()) {
        p.save();
        p.setClipPath(shape);
        p.fillRect(QRect(panel_->mapTo(this, QPoint(0, 0)), QSize(panel_->width(), height())),
                   qmColor(kit::role::mutedSurface));
        p.restore();
    }
    qmPaintSurfaceBorder(p, rect(), 14);
}

// MARK: shortcut line

HomeShortcutLine::HomeShortcutLine(const QString& key, QWidget* parent) : QWidget(parent) {
    setObjectName("shortcutLine");
    hold_ = new QMText(home::holdText, heroFont(), QMColor::textPrimary, this);
    key_ = new QMKeycapLabel(key, 19, this);
    anywhere_ = new QMText(home::anywhereText, heroFont(), QMColor::textPrimary, this);
    anywhere_->setObjectName("anywhereText");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

bool HomeShortcutLine::fits(int width) const {
    return home::shortcutFitsOneRow(width, hold_->sizeHint().width(), key_->sizeHint().width(),
                                    anywhere_->sizeHint().width());
}

int HomeShortcutLine::heightForWidth(int width) const {
    const int row = std::max(hold_->sizeHint().height(), key_->sizeHint().height());
    return fits(width) ? row : row + 8 + anywhere_->sizeHint().height();
}

QSize HomeShortcutLine::sizeHint() const {
    const int w = hold_->sizeHint().width() + 10 + key_->sizeHint().width() + 10 + anywhere_->sizeHint().width();
    return {w, heightForWidth(w)};
}

QSize HomeShortcutLine::minimumSizeHint() const {
    const int w = std::max(hold_->sizeHint().width() + 10 + key_->sizeHint().width(), anywhere_->sizeHint().width());
    return {w, heightForWidth(w)};
}

void HomeShortcutLine::resizeEvent(QResizeEvent*) {
    oneRow_ = fits(width());
    const int row = std::max(hold_->sizeHint().height(), key_->sizeHint().height());
    auto place = [&](QWidget* w, int x, int rowTop) {
        const auto size = w->sizeHint();
        w->setGeometry(x, rowTop + (row - size.height()) / 2, size.width(), size.height());
    };
    place(hold_, 0, 0);
    place(key_, hold_->sizeHint().width() + 10, 0);
    if (oneRow_) {
        place(anywhere_, hold_->sizeHint().width() + 10 + key_->sizeHint().width() + 10, 0);
    } else {
        anywhere_->setGeometry(0, row + 8, anywhere_->sizeHint().width(), anywhere_->sizeHint().height());
    }
}

// MARK: setup step card

HomeSetupStepCard::HomeSetupStepCard(const home::SetupStep& step, std::function<void()> action, QWidget* parent)
    : QWidget(parent), done_(step.isDone) {
    setObjectName(qs("step:" + step.title));
    setMinimumHeight(128);
    setMinimumWidth(160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(qs(step.title));
    setAccessibleDescription(done_ ? "Done" : "Needed");
    auto* layout = column(this, 14, 8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    if (done_) {
        auto* check = new SymbolView("checkmark.circle.fill", 14, QMColor::successForeground);
        check->setObjectName("doneCheck");
        titleRow->addWidget(check);
    }
    title_ = new QMText(qs(step.title), qmFont(QMFont::bodyStrong), done_ ? QMColor::successForeground : QMColor::textPrimary);
    titleRow->addWidget(title_);
    titleRow->addStretch(1);
    layout->addLayout(titleRow);
    auto* detail = new QMText(qs(step.detail), qmFont(QMFont::caption), QMColor::textSecondary);
    detail->setWordWrap(true);
    layout->addWidget(detail);
    layout->addStretch(1);
    if (auto title = step.buttonTitle()) {
        auto* button = new QMButton(qs(*title), step.buttonIsPrimary() ? QMButtonVariant::primary : QMButtonVariant::secondary,
                                    QMButtonSize::small);
        button->setObjectName(qs("stepButton:" + *title));
        connect(button, &QAbstractButton::clicked, this, [action] { action(); });
        layout->addWidget(button, 0, Qt::AlignLeft);
    }
}

void HomeSetupStepCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto shape = qmShape(rect(), 12);
    p.fillPath(shape, qmColor(done_ ? QMColor::surface : QMColor::warningSoft));
    p.setPen(QPen(qmColor(QMColor::border), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(qmShape(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5));
}

// MARK: live icon

HomeLiveIcon::HomeLiveIcon(bool recording, QWidget* parent) : QWidget(parent), recording_(recording) {
    setFixedSize(56, 56);
    setObjectName("liveIcon");
    if (recording_ && QMTheme::animationsEnabled()) {
        auto* pulse = new QVariantAnimation(this);
        pulse->setStartValue(1.0);
        pulse->setKeyValueAt(0.5, 0.35);
        pulse->setEndValue(1.0);
        pulse->setDuration(1200);
        pulse->setLoopCount(-1);
        connect(pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            opacity_ = v.toDouble();
            update();
        });
        pulse->start();
        pulse_ = pulse;
    }
}

void HomeLiveIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qmColor(recording_ ? QMColor::dangerSoft : kit::role::accentTint));
    p.drawEllipse(rect());
    p.setOpacity(opacity_);
    qmPaintSymbol(p, rect(), recording_ ? "mic.fill" : "waveform", 22,
                  qmColor(recording_ ? QMColor::dangerForeground : QMColor::accentForeground));
}

// MARK: activity column

HomeActivityColumn::HomeActivityColumn(const DashboardMomentumStats::DayPoint& point, double barHeight, QWidget* parent)
    : QWidget(parent), count_(qs(compactWordCount(point.wordCount))), day_(qs(point.isToday ? "Today" : point.weekdayLabel)),
      barHeight_(barHeight), today_(point.isToday) {
    setAccessibleName(qs(home::columnAccessibilityLabel(point)));
    setObjectName(today_ ? "todayColumn" : "dayColumn");
    setFixedHeight(150);
    setMinimumWidth(26);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QRectF HomeActivityColumn::barRect() const {
    const double labelHeight = QFontMetricsF(qmFont(10, kit::FontWeight::regular, true)).height();
    const double barWidth = std::min(26.0, double(width()));
    // A whole-pixel foot, so the drawn height is the bar's height to the pixel.
    const double bottom = std::floor(height() - labelHeight - 6);
    return {(width() - barWidth) / 2, bottom - barHeight_, barWidth, barHeight_};
}

void HomeActivityColumn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto bar = barRect();
    qmPaintKeycap(p, bar, today_ ? QMKeycapKind::accent : QMKeycapKind::standard, 6, 3, false);
    const QFont countFont = qmFont(10, kit::FontWeight::regular);
    const QFont dayFont = qmFont(10, kit::FontWeight::regular, true);
    const double countHeight = QFontMetricsF(countFont).height();
    p.setFont(countFont);
    p.setPen(qmColor(QMColor::textTertiary));
    p.drawText(QRectF(-20, bar.top() - 6 - countHeight, width() + 40, countHeight), Qt::AlignCenter, count_);
    p.setFont(dayFont);
    p.setPen(qmColor(today_ ? QMColor::textPrimary : QMColor::textTertiary));
    const double dayHeight = QFontMetricsF(dayFont).height();
    p.drawText(QRectF(-20, height() - dayHeight, width() + 40, dayHeight), Qt::AlignCenter, day_);
}

// MARK: card row

HomeCardRow::HomeCardRow(QWidget* recent, QWidget* activity, QWidget* parent)
    : QWidget(parent), recent_(recent), activity_(activity) {
    setObjectName("cardRow");
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    layout_->addWidget(recent_, 1, Qt::AlignTop);
    layout_->addWidget(activity_, 0, Qt::AlignTop);
    arrange(true);
}

void HomeCardRow::arrange(bool sideBySide) {
    sideBySide_ = sideBySide;
    layout_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The recent card's 360 is reached through the switch width, not a minimum: a minimum would keep the
    // row from ever getting narrow enough to stack.
    if (sideBySide) {
        activity_->setFixedWidth(300);
        layout_->setAlignment(recent_, Qt::AlignTop);
        layout_->setAlignment(activity_, Qt::AlignTop);
    } else {
        activity_->setMinimumWidth(0);
        activity_->setMaximumWidth(QWIDGETSIZE_MAX);
        layout_->setAlignment(recent_, Qt::Alignment());
        layout_->setAlignment(activity_, Qt::Alignment());
    }
}

void HomeCardRow::resizeEvent(QResizeEvent* event) {
    const bool side = event->size().width() >= home::sideBySideCardsWidth;
    if (side != sideBySide_) arrange(side);
    QWidget::resizeEvent(event);
}

// MARK: page

HomeSettingsSection::HomeSettingsSection(std::shared_ptr<AppStore> store, SettingsRootModel& root,
                                         HomePageEnvironment environment, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), root_(root), environment_(std::move(environment)) {
    setObjectName("homePage");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(20);
    layout_->setAlignment(Qt::AlignTop);

    auto storeID = store_->addObserver([this](AppStoreProperty p) {
        if (p == AppStoreProperty::state) scheduleRebuild(hero);
        if (p == AppStoreProperty::config) scheduleRebuild(hero | momentum | cards);
    });
    auto historyID = store_->history().addObserver([this](HistoryState::Property p) {
        using P = HistoryState::Property;
        if (p == P::dashboardRange || p == P::dashboardQuery || p == P::dashboardAggregates) scheduleRebuild(momentum | cards);
        if (p == P::records) scheduleRebuild(cards);
    });
    auto libraryID = store_->modelLibrary().addObserver([this](ModelLibraryStore::Property p) {
        if (p == ModelLibraryStore::Property::availableModels || p == ModelLibraryStore::Property::installedModels)
            scheduleRebuild(hero | momentum | cards);
    });
    auto presentationID = store_->recordingPresentation().addObserver([this](RecordingPresentationProperty p) {
        if (p == RecordingPresentationProperty::recordingLevel && levelMeter_) {
            levelMeter_->setLevel(store_->recordingPresentation().recordingLevel());
            return;
        }
        if (p == RecordingPresentationProperty::realtimePreviewText ||
            p == RecordingPresentationProperty::isRealtimePreviewEnabled)
            scheduleRebuild(hero);
    });
    auto rootID = root_.addObserver([this](SettingsRootProperty p) {
        if (p == SettingsRootProperty::permissionStatus) scheduleRebuild(hero);
    });
    auto s = store_;
    SettingsRootModel* r = &root_;
    unsubscribe_ = {
        [s, storeID] { s->removeObserver(storeID); },
        [s, historyID] { s->history().removeObserver(historyID); },
        [s, libraryID] { s->modelLibrary().removeObserver(libraryID); },
        [s, presentationID] { s->recordingPresentation().removeObserver(presentationID); },
        [r, rootID] { r->removeObserver(rootID); },
    };
    pending_ = hero | momentum | cards;
    rebuild();
}

HomeSettingsSection::~HomeSettingsSection() {
    if (refreshTask_) refreshTask_->cancel();
    for (auto& off : unsubscribe_) off();
}

home::HeroMode HomeSettingsSection::heroMode() const {
    return home::heroMode(root_.permissionStatus(), store_->state().displayedFlowState());
}

DashboardMomentumStats HomeSettingsSection::momentumStats() const {
    auto& library = store_->modelLibrary();
    auto models = library.availableModels();
    models.insert(models.end(), library.installedModels().begin(), library.installedModels().end());
    const auto& history = store_->history();
    return DashboardMomentumStats(history.dashboardQuery(), history.dashboardAggregates(), models,
                                  store_->config().remoteTranscriptionModels, history.dashboardRange(),
                                  environment_.calendar(), std::chrono::duration<double>(store_->clock().wallNow().time_since_epoch()).count());
}

void HomeSettingsSection::openHistory() {
    root_.applyNavigationTarget(
        SettingsNavigationTarget::page(SettingsSelection::general(GeneralSettingsSelection::history)));
}

void HomeSettingsSection::openSetupGuide() {
    auto activate = environment_.activate;
    if (!activate) activate = [this] {
        window()->raise();
        window()->activateWindow();
    };
    home::openSetupGuide(activate, environment_.post);
}

void HomeSettingsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (refreshTask_) refreshTask_->cancel();
    std::weak_ptr<AppStore> weak = store_;
    refreshTask_ = quill::spawn(quill::mainExecutor(), [weak]() -> asio::awaitable<void> {
        if (auto store = weak.lock()) co_await store->reloadHistoryDashboard();
    });
}

void HomeSettingsSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (refreshTask_) refreshTask_->cancel();
    refreshTask_.reset();
}

void HomeSettingsSection::scheduleRebuild(int parts) {
    const bool queued = pending_ != 0;
    pending_ |= parts;
    if (queued) return;
    // Rebuilt from the event loop: the control that changed the store may be one of the widgets replaced.
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(this, [this, alive] {
        if (!alive.expired()) rebuild();
    }, Qt::QueuedConnection);
}

void HomeSettingsSection::replace(QPointer<QWidget>& slot, QWidget* widget, int index, int fadeMs) {
    if (slot && fadeMs > 0 && QMTheme::animationsEnabled() && slot->isVisible()) {
        // The old content fades out over the new one (ease in and out).
        auto* overlay = new QLabel(this);
        overlay->setObjectName("crossFade");
        overlay->setPixmap(slot->grab());
        overlay->setGeometry(slot->geometry());
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* effect = new QGraphicsOpacityEffect(overlay);
        overlay->setGraphicsEffect(effect);
        overlay->show();
        overlay->raise();
        auto* fade = new QPropertyAnimation(effect, "opacity", overlay);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        fade->setDuration(fadeMs);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        connect(fade, &QPropertyAnimation::finished, overlay, &QObject::deleteLater);
        fade->start();
    }
    if (slot) {
        layout_->removeWidget(slot);
        slot->hide();
        slot->deleteLater();
    }
    slot = widget;
    layout_->insertWidget(index, widget);
}

void HomeSettingsSection::rebuild() {
    const int parts = pending_;
    pending_ = 0;
    if (parts & hero) {
        const auto flow = store_->state().displayedFlowState();
        replace(hero_, makeHero(), 0, flow != shownFlow_ ? 200 : 0);
        shownFlow_ = flow;
    }
    if (parts & (momentum | cards)) {
        const auto stats = momentumStats();
        if (parts & momentum) {
            replace(momentum_, makeMomentum(stats), 1, stats.range != shownRange_ ? 180 : 0);
            shownRange_ = stats.range;
        }
        if (parts & cards) replace(cards_, makeCards(stats), 2);
    }
}

QWidget* HomeSettingsSection::makeHero() {
    auto* card = new HomeHeroCard;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    levelMeter_.clear();
    switch (heroMode()) {
    case home::HeroMode::setup: layout->addWidget(makeSetupHero()); break;
    case home::HeroMode::live: layout->addWidget(makeLiveHero()); break;
    case home::HeroMode::ready: layout->addWidget(makeReadyHero(card)); break;
    }
    return card;
}

QWidget* HomeSettingsSection::makeReadyHero(HomeHeroCard* card) {
    auto* ready = new QWidget;
    ready->setObjectName("readyHero");
    auto* row = new QHBoxLayout(ready);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* main = new QWidget;
    // The column's leading padding is 12 with the texts 10 further in, so that the setup guide button (whose
    // label starts inside its own padding) can sit 10 to the left of them; layouts take no negative margins.
    auto* outer = column(main, 22, 14);
    outer->setContentsMargins(12, 22, 22, 22);
    auto* mainColumn = new QVBoxLayout;
    mainColumn->setContentsMargins(10, 0, 0, 0);
    mainColumn->setSpacing(14);
    outer->addLayout(mainColumn);
    const auto status = home::readyStatus(store_->state());
    auto* label = new QMStatusLabel(qs(status.text), status.tone);
    label->setObjectName("heroStatus");
    label->setAccessibleName(qs(status.text));
    if (status.tooltip) label->setToolTip(qs(*status.tooltip));
    mainColumn->addWidget(label, 0, Qt::AlignLeft);
    mainColumn->addWidget(new HomeShortcutLine(qs(store_->config().pushToTalkHotkey.display)));
    mainColumn->addWidget(new QMText(home::releaseText, qmFont(QMFont::body), QMColor::textSecondary));
    if (home::showsContinueSetupGuide(store_->config())) {
        auto* button = new QMButton(home::continueSetupGuideTitle, QMButtonVariant::plain, QMButtonSize::small);
        button->setObjectName("continueSetupGuide");
        connect(button, &QAbstractButton::clicked, this, [this] { openSetupGuide(); });
        outer->addWidget(button, 0, Qt::AlignLeft);
    }
    row->addWidget(main, 1);
    row->addWidget(new QMDivider(Qt::Vertical));

    auto* panel = new QWidget;
    panel->setObjectName("profilePanel");
    panel->setFixedWidth(int(home::profilePanelWidth));
    auto* panelColumn = column(panel, 18, 10);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new QMText("Profile", qmFont(QMFont::caption), QMColor::textSecondary));
    header->addStretch(1);
    const auto& config = store_->config();
    QList<QMOption> options;
    for (const auto& profile : config.profiles) options.append({qs(profile.id.uuidString()), qs(profile.name)});
    auto* select = new QMSelect("Active profile", options, qs(config.activeProfileID.uuidString()),
                                qs(store_->activeProfile().name), QMButtonSize::small);
    select->setObjectName("activeProfileSelect");
    // One pixel over the ideal width: the select's text area is its width less the padding, and the
    // rounded ideal width can fall a fraction short of the name.
    select->setFixedWidth(select->sizeHint().width() + 1);
    std::weak_ptr<AppStore> weak = store_;
    connect(select, &QMMenuFace::selected, this, [weak](const QVariant& value) {
        auto store = weak.lock();
        auto id = quill::UUID::fromString(value.toString().toStdString());
        if (store && id) store->setActiveProfile(*id);
    });
    header->addWidget(select);
    panelColumn->addLayout(header);
    for (const auto& r : home::profileRows(*store_)) {
        auto* kv = new QMKeyValueRow(qs(r.key), qs(r.value));
        kv->setObjectName(qs("profileRow:" + r.key));
        panelColumn->addWidget(kv);
    }
    row->addWidget(panel);
    card->setPanel(panel);
    return ready;
}

QWidget* HomeSettingsSection::makeLiveHero() {
    const auto flow = store_->state().displayedFlowState();
    const auto live = home::liveText(flow, store_->recordingPresentation(), store_->state());
    auto* hero = new QWidget;
    hero->setObjectName("liveHero");
    auto* row = new QHBoxLayout(hero);
    row->setContentsMargins(22, 22, 22, 22);
    row->setSpacing(20);
    row->addWidget(new HomeLiveIcon(live.isRecording));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* status = new QMStatusLabel(qs(live.title), live.tone);
    status->setObjectName("heroStatus");
    status->setAccessibleName(qs(live.title));
    texts->addWidget(status, 0, Qt::AlignLeft);
    auto* preview = new QMText(qs(live.preview), qmFont(17, kit::FontWeight::regular), QMColor::textPrimary);
    preview->setObjectName("livePreview");
    preview->setWordWrap(true);
    preview->setMaximumHeight(int(std::ceil(QFontMetricsF(preview->font()).lineSpacing() * 3)));
    texts->addWidget(preview);
    row->addLayout(texts, 1);
    if (live.isRecording) {
        auto* meter = new QMLevelMeter(store_->recordingPresentation().recordingLevel(), 16, true);
        meter->setObjectName("liveLevel");
        levelMeter_ = meter;
        row->addWidget(meter);
    } else {
        auto* spinner = new Spinner;
        spinner->setObjectName("liveSpinner");
        row->addWidget(spinner);
    }
    return hero;
}

QWidget* HomeSettingsSection::makeSetupHero() {
    const auto permissions = root_.permissionStatus();
    auto* hero = new QWidget;
    hero->setObjectName("setupHero");
    auto* layout = column(hero, 22, 16);
    auto* status = new QMStatusLabel(qs(home::remainingStepsText(home::remainingStepCount(permissions))), QMTone::warning);
    status->setObjectName("heroStatus");
    status->setAccessibleName(qs(home::remainingStepsText(home::remainingStepCount(permissions))));
    layout->addWidget(status, 0, Qt::AlignLeft);
    auto* heading = new QMText(home::setupHeading, heroFont(), QMColor::textPrimary);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* grid = new QWidget;
    grid->setObjectName("setupGrid");
    grid->setMinimumWidth(int(home::setupGridMinimumWidth));
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(12);
    gridLayout->setVerticalSpacing(12);
    int index = 0;
    home::PermissionsBinding binding{[this] { return root_.permissionStatus(); },
                                     [this](PermissionsSnapshot s) { root_.setPermissionStatus(s); }};
    for (const auto& step : home::setupSteps(permissions, store_->config())) {
        std::function<void()> action;
        std::weak_ptr<bool> alive = alive_;
        // The snapshot belongs to the window: a request that outlives the page writes nothing.
        home::PermissionsBinding guarded{binding.get, [alive, set = binding.set](PermissionsSnapshot s) {
                                             if (!alive.expired()) set(s);
                                         }};
        switch (step.action) {
        case home::SetupStep::Action::allowMicrophone:
            action = [store = store_, guarded] { home::allowMicrophone(store, guarded); };
            break;
        case home::SetupStep::Action::grantAccessibility:
            action = [store = store_, guarded] { home::grantAccessibility(store, guarded); };
            break;
        case home::SetupStep::Action::openSetupGuide: action = [this] { openSetupGuide(); }; break;
        }
        gridLayout->addWidget(new HomeSetupStepCard(step, action), 0, index);
        gridLayout->setColumnStretch(index, 1);
        gridLayout->setColumnMinimumWidth(index, 160);
        ++index;
    }
    layout->addWidget(grid);
    return hero;
}

QWidget* HomeSettingsSection::makeMomentum(const DashboardMomentumStats& stats) {
    auto* tiles = new QWidget;
    tiles->setObjectName("momentumTiles");
    auto* grid = new QGridLayout(tiles);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    int column = 0;
    for (const auto& t : home::momentumTiles(stats)) {
        auto detail = t.detail ? std::optional<QString>(qs(*t.detail)) : std::nullopt;
        auto* tile = new QMStatTile(qs(t.label), qs(t.value), detail, t.emphasized);
        tile->setObjectName(qs("tile:" + t.label));
        tile->setMinimumWidth(130);
        grid->addWidget(tile, 0, column);
        grid->setColumnStretch(column, 1);
        ++column;
    }
    QList<QMSegment> segments;
    for (auto range : allDashboardRanges) segments.append({int(range), qs(segmentTitle(range)), false, QString()});
    auto* picker = new QMSegmentedControl("Statistics date range", segments, QMButtonSize::small);
    picker->setObjectName("rangePicker");
    picker->setSelection(int(store_->history().dashboardRange()));
    std::weak_ptr<AppStore> weak = store_;
    connect(picker, &QMSegmentedControl::selected, this, [weak](const QVariant& value) {
        if (auto store = weak.lock()) store->setDashboardRange(DashboardStatisticsRange(value.toInt()));
    });
    auto* section = new QMSection("Momentum", qs(home::momentumFooter(stats)), tiles, picker);
    section->setObjectName("momentumSection");
    return section;
}

QWidget* HomeSettingsSection::makeCards(const DashboardMomentumStats& stats) {
    return new HomeCardRow(makeRecent(), makeActivity(stats));
}

QWidget* HomeSettingsSection::makeRecent() {
    auto* card = new RoundedCard;
    card->setObjectName("recentCard");
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop);
    auto* header = new QWidget;
    header->setObjectName("recentHeader");
    header->setFixedHeight(44);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 4, 0);
    auto* title = new QMText("Recent", qmFont(16, kit::FontWeight::bold), QMColor::textPrimary);
    title->setAccessibleName("Recent");
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    auto* open = new QMButton("Open History", QMButtonVariant::plain, QMButtonSize::small);
    open->setObjectName("openHistory");
    connect(open, &QAbstractButton::clicked, this, [this] { openHistory(); });
    headerRow->addWidget(open);
    layout->addWidget(header);
    layout->addWidget(new QMDivider(Qt::Horizontal));

    const auto rows = home::recentRows(store_->history().records(), environment_.calendar());
    if (rows.empty()) {
        auto* empty = new QMText(home::recentEmptyText, qmFont(12, kit::FontWeight::regular), QMColor::textSecondary);
        empty->setObjectName("recentEmpty");
        empty->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(empty);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        auto* row = new QWidget;
        row->setObjectName("recentRow");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 10, 16, 10);
        line->setSpacing(14);
        auto* when = new QWidget;
        when->setFixedWidth(72);
        auto* whenColumn = new QVBoxLayout(when);
        whenColumn->setContentsMargins(0, 0, 0, 0);
        whenColumn->setSpacing(2);
        whenColumn->addWidget(new QMText(qs(r.time), qmFont(12, kit::FontWeight::medium, true), QMColor::textPrimary));
        auto* profile = new QMText(qs(r.profile), qmFont(11, kit::FontWeight::regular), QMColor::textTertiary);
        profile->setObjectName("recentProfile");
        profile->setElide(Qt::ElideRight);
        whenColumn->addWidget(profile);
        line->addWidget(when);
        auto* transcript = new QMText(qs(r.transcript), qmFont(13, kit::FontWeight::regular),
                                      r.isCompleted ? QMColor::textPrimary : QMColor::textSecondary);
        transcript->setObjectName("recentTranscript");
        transcript->setElide(Qt::ElideRight);
        transcript->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(transcript, 1);
        if (r.isFailed) {
            auto* badge = new QMBadge("Failed", QMTone::danger, false);
            badge->setObjectName("failedBadge");
            line->addWidget(badge);
        } else {
            auto* words = new QMText(qs(r.wordsText), qmFont(11, kit::FontWeight::regular, true), QMColor::textTertiary);
            words->setObjectName("recentWords");
            line->addWidget(words);
        }
        auto* copy = new QMIconButton("doc.on.doc", "Copy transcript", QMColor::textSecondary);
        copy->setObjectName("copyTranscript");
        copy->setToolTip("Copy transcript");
        copy->setEnabled(r.canCopy);
        std::weak_ptr<AppStore> weak = store_;
        connect(copy, &QAbstractButton::clicked, this, [weak, id = r.id] {
            if (auto store = weak.lock()) store->copyProcessedTranscript(id);
        });
        line->addWidget(copy);
        layout->addWidget(row);
        if (i + 1 < rows.size()) layout->addWidget(new QMDivider(Qt::Horizontal));
    }
    return card;
}

QWidget* HomeSettingsSection::makeActivity(const DashboardMomentumStats& stats) {
    auto* card = new QMCard(16, 12);
    card->setObjectName("activityCard");
    auto* layout = card->contentLayout();
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* title = new QMText("Last 7 days", qmFont(16, kit::FontWeight::bold), QMColor::textPrimary);
    title->setAccessibleName("Last 7 days");
    header->addWidget(title, 0, Qt::AlignBaseline);
    header->addStretch(1);
    header->addWidget(new QMText("words / day", qmFont(11, kit::FontWeight::regular), QMColor::textTertiary), 0,
                      Qt::AlignBaseline);
    layout->addLayout(header);
    auto* chart = new QWidget;
    chart->setObjectName("activityChart");
    auto* bars = new QHBoxLayout(chart);
    bars->setContentsMargins(0, 0, 0, 0);
    bars->setSpacing(10);
    const auto heights = home::barHeights(stats.weeklyPoints);
    for (std::size_t i = 0; i < stats.weeklyPoints.size(); ++i)
        bars->addWidget(new HomeActivityColumn(stats.weeklyPoints[i], heights[i]), 1);
    layout->addWidget(chart);
    if (!stats.insights.empty()) {
        layout->addWidget(new QMDivider(Qt::Horizontal));
        for (const auto& insight : stats.insights) {
            auto* row = new QMKeyValueRow(qs(insight.title), qs(insight.value));
            row->setObjectName(qs("insight:" + insight.id));
            row->setToolTip(qs(insight.detail));
            layout->addWidget(row);
        }
    }
    return card;
}

} // namespace quillmere::ui
