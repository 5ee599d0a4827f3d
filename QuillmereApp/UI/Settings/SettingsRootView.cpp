#include "QuillmereApp/UI/Settings/SettingsRootView.hpp"

#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "QuillmereApp/Pages/Settings/SettingsSidebarModel.hpp"
#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"
#include "QuillmereApp/UI/History/HistoryPageView.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"
#include "QuillmereApp/UI/Settings/SettingsPageRouter.hpp"

namespace quillmere::ui {
namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

bool isDark() { return QMTheme::instance().appearance() == Appearance::dark; }
QColor rgbf(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

QMText* smallText(const QString& text, QMColor color) {
    return new QMText(text, qmFont(11, kit::FontWeight::regular), color);
}

} // namespace

// MARK: update badge

UpdateAvailableBadge::UpdateAvailableBadge(std::optional<UpdateAvailabilityState> update, double size,
                                           std::shared_ptr<quill::Clock> clock, SettingsNotificationPoster post,
                                           QWidget* parent)
    : QAbstractButton(parent), update_(std::move(update)), size_(size), model_(std::move(clock)) {
    setVisible(update_.has_value());
    setCursor(Qt::PointingHandCursor);
    if (update_) {
        setAccessibleName(UpdateBadgeModel::accessibilityLabel);
        setAccessibleDescription(qs(update_->updateAvailableMessage()));
    }
    connect(this, &QAbstractButton::clicked, this, [post] { UpdateBadgeModel::click(post); });
    model_.addObserver([this](UpdateBadgeProperty) { placeCard(); });
}

UpdateAvailableBadge::~UpdateAvailableBadge() {
    if (card_) card_->deleteLater();
}

QSize UpdateAvailableBadge::sizeHint() const {
    if (!update_) return {0, 0};
    QFontMetrics metrics(qmFont(12, kit::FontWeight::semibold));
    return {metrics.horizontalAdvance("Update") + 20, int(std::lround(size_))};
}

void UpdateAvailableBadge::paintEvent(QPaintEvent*) {
    if (!update_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark();
    QRectF pill(0.5, 0.5, width() - 1, size_ - 1);
    double radius = UpdateBadgeModel::cornerRadius(size_);
    p.setPen(QPen(dark ? rgbf(1, 1, 1, 0.28) : rgbf(1, 1, 1, 0.95), 1));
    p.setBrush(dark ? rgbf(0.16, 0.18, 0.22, 0.96) : rgbf(1, 1, 1, 0.92));
    p.drawRoundedRect(pill, radius, radius);
    QLinearGradient gradient(0, 0, 0, size_);
    gradient.setColorAt(0, dark ? rgbf(0.48, 0.70, 1.00) : rgbf(0.14, 0.46, 0.96));
    gradient.setColorAt(1, dark ? rgbf(0.20, 0.48, 0.98) : rgbf(0.08, 0.33, 0.86));
    p.setPen(QPen(QBrush(gradient), 1));
    p.setFont(qmFont(12, kit::FontWeight::semibold));
    p.drawText(QRectF(0, 0, width(), size_), Qt::AlignCenter, "Update");
    double dot = UpdateBadgeModel::dotDiameter(size_);
    QRectF dotRect(width() - dot, 0, dot, dot);
    p.setPen(Qt::NoPen);
    p.setBrush(rgbf(0.98, 0.24, 0.42));
    p.drawEllipse(dotRect);
    p.setPen(QPen(rgbf(1, 1, 1, 0.9), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(dotRect.adjusted(0.5, 0.5, -0.5, -0.5));
}

void UpdateAvailableBadge::enterEvent(QEnterEvent*) {
    if (update_) model_.setHovering(true);
}
void UpdateAvailableBadge::leaveEvent(QEvent*) {
    if (update_) model_.setHovering(false);
}
void UpdateAvailableBadge::hideEvent(QHideEvent*) { model_.disappear(); }

UpdateTooltipCard::UpdateTooltipCard(const QString& message, QWidget* parent) : QWidget(parent), message_(message) {
    setObjectName("updateTooltipCard");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(message);
    const int width = int(UpdateBadgeModel::tooltipWidth);
    QFontMetrics metrics(qmFont(11, kit::FontWeight::medium));
    QRect text = metrics.boundingRect(QRect(0, 0, width - 16, 1000), Qt::TextWordWrap, message);
    setFixedSize(width, text.height() + 10);
}

void UpdateTooltipCard::animateTo(double target, int milliseconds, std::function<void()> done) {
    if (animation_) animation_->stop();
    if (!QMTheme::animationsEnabled()) {
        progress_ = target;
        update();
        if (done) done();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(progress_);
    animation->setEndValue(target);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toDouble();
        update();
    });
    if (done) connect(animation, &QVariantAnimation::finished, this, [done = std::move(done)] { done(); });
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void UpdateTooltipCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(progress_);
    const QPointF centre = QRectF(rect()).center();
    p.translate(centre);
    p.scale(drawnScale(), drawnScale());
    p.translate(-centre);
    const bool dark = isDark();
    QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(dark ? rgbf(1, 1, 1, 0.18) : rgbf(0, 0, 0, 0.10), 1));
    p.setBrush(dark ? rgbf(0.12, 0.13, 0.16, 0.98) : rgbf(1, 1, 1, 0.98));
    p.drawRoundedRect(card, 7, 7);
    p.setPen(qmColor(QMColor::textPrimary));
    p.setFont(qmFont(11, kit::FontWeight::medium));
    p.drawText(QRectF(rect()).adjusted(8, 5, -8, -5), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, message_);
}

void UpdateAvailableBadge::placeCard() {
    if (!model_.showsTooltip() || !update_) {
        // The card leaves on its own: it fades out, then goes.
        if (card_) {
            QPointer<UpdateTooltipCard> leaving = card_;
            card_->animateTo(0, 80, [leaving] {
                if (leaving) leaving->deleteLater();
            });
        }
        card_ = nullptr;
        return;
    }
    if (card_ || !window()) return;
    auto* card = new UpdateTooltipCard(qs(update_->updateAvailableMessage()), window());
    // Hangs 36 below the pill, lined up with its trailing edge.
    QPoint bottomRight = mapTo(window(), QPoint(width(), int(size_)));
    card->move(bottomRight.x() - card->width(), bottomRight.y() + 36 - card->height());
    card->show();
    card->raise();
    card_ = card;
    card->animateTo(1, 100);
}

// MARK: icon badge

SettingsAppIconBadge::SettingsAppIconBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(30, 30);
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
    // The artwork is rendered from its SVG once per file; later windows share the pixmap.
    if (auto url = applicationResourceURL("BrandMark", "svg")) {
        const QFileInfo file(QString::fromStdString(url->string()));
        const QString key = QStringLiteral("quillmere.brandmark/") + file.absoluteFilePath() + QLatin1Char('@') +
                            QString::number(file.lastModified().toMSecsSinceEpoch());
        if (!QPixmapCache::find(key, &image_)) {
            image_ = QIcon(file.absoluteFilePath()).pixmap(60, 60);
            QPixmapCache::insert(key, image_);
        }
    }
    if (image_.isNull()) image_ = QGuiApplication::windowIcon().pixmap(60, 60);
}

void SettingsAppIconBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    if (!image_.isNull()) {
        p.drawPixmap(rect(), image_);
        return;
    }
    p.fillRect(rect(), qmColor(QMColor::accent));
    qmPaintSymbol(p, QRectF(rect()), "waveform", 15, Qt::white);
}

// MARK: root

SettingsRootView::SettingsRootView(std::shared_ptr<AppStore> store, SettingsWindowEnvironment environment,
                                   QWidget* parent)
    : QWidget(parent), store_(std::move(store)), environment_(std::move(environment)),
      model_(std::make_unique<SettingsRootModel>(*environment_.bundle)) {
    setObjectName("settingsRoot");
    setMinimumWidth(715);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new QWidget(this);
    sidebar_->setObjectName("settingsSidebar");
    sidebar_->setFixedWidth(int(sidebar::width));
    sidebarLayout_ = new QVBoxLayout(sidebar_);
    sidebarLayout_->setContentsMargins(10, 12, 10, 10);
    sidebarLayout_->setSpacing(0);
    row->addWidget(sidebar_);
    row->addWidget(new QMDivider(Qt::Vertical, this));
    detail_ = new QWidget(this);
    detail_->setObjectName("settingsDetail");
    detailLayout_ = new QVBoxLayout(detail_);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    detailLayout_->setSpacing(0);
    row->addWidget(detail_, 1);

    modelObserver_ = model_->addObserver([this](SettingsRootProperty) {
        rebuildSidebar();
        rebuildDetail();
    });
    storeObservers_.push_back(store_->addObserver([this](AppStoreProperty property) {
        if (property == AppStoreProperty::config || property == AppStoreProperty::state) rebuildSidebar();
        if (property == AppStoreProperty::config && model_->pageKind(store_->config()) != SettingsPageKind::sharedSettings)
            rebuildDetail();
    }));
    historyObserver_ = store_->history().addObserver([this](auto) { rebuildSidebar(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) model_->applicationDidBecomeActive(environment_.readPermissions);
    });
    connect(&QMTheme::instance(), &QMTheme::appearanceChanged, this, [this] { update(); });
    // Nothing is built yet: a selection made before the window first shows builds only its own page.
}

SettingsRootView::~SettingsRootView() {
    // Pages observe the model; they go before it does.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    for (auto id : storeObservers_) store_->removeObserver(id);
    store_->history().removeObserver(historyObserver_);
    model_->removeObserver(modelObserver_);
}

bool SettingsRootView::event(QEvent* event) {
    // Polished once, just before the first show: the sidebar and the page chosen by then are built.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Polish) buildPending();
    return handled;
}

void SettingsRootView::buildPending() {
    if (sidebarPending_) rebuildSidebar();
    if (detailPending_) rebuildDetail();
}

void SettingsRootView::showEvent(QShowEvent*) {
    buildPending();
    if (shown_) return;
    shown_ = true;
    model_->appear(store_, environment_.post, environment_.readPermissions);
}

void SettingsRootView::hideEvent(QHideEvent*) {
    if (!shown_) return;
    shown_ = false;
    model_->disappear(environment_.post);
}

void SettingsRootView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), qmColor(kit::role::windowBackground));
    p.fillRect(sidebar_->geometry(), qmColor(QMColor::neutralSoft));
}

void SettingsRootView::rebuildSidebar() {
    sidebarPending_ = !testAttribute(Qt::WA_WState_Polished);
    if (sidebarPending_) return;
    const auto& config = store_->config();
    const auto& update = store_->state().updateAvailability;
    auto content = sidebar::content(config, store_->history().overviewTotals().sessionCount, update,
                                    model_->selection(), model_->permissionStatus());
    // Most store changes (status, levels, sessions) leave the sidebar as it is.
    if (shownSidebar_ && shownSidebar_->first == content && shownSidebar_->second == update) return;
    shownSidebar_.emplace(content, update);
    while (auto* item = sidebarLayout_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }

    auto* header = new QWidget(sidebar_);
    header->setObjectName("sidebarHeader");
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 0, 8, 16);
    headerRow->setSpacing(10);
    auto* icon = new SettingsAppIconBadge(header);
    icon->setObjectName("appIconBadge");
    headerRow->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new QMText(sidebar::productName, qmFont(15, kit::FontWeight::bold), QMColor::textPrimary);
    texts->addWidget(name);
    texts->addWidget(smallText(sidebar::tagline, QMColor::textSecondary));
    headerRow->addLayout(texts);
    headerRow->addStretch(1);
    auto* badge = new UpdateAvailableBadge(update, 22, environment_.clock, environment_.post);
    badge->setObjectName("updateBadge");
    headerRow->addWidget(badge);
    sidebarLayout_->addWidget(header);

    auto* scroll = new QScrollArea(sidebar_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    auto navigationRow = [this](const SidebarNavigationRow& row) {
        QWidget* trailing = nullptr;
        if (row.trailingText) trailing = smallText(qs(*row.trailingText), QMColor::textTertiary);
        if (row.showsWarningDot) {
            trailing = new QMStatusDot(QMTone::warning, 7, false);
            trailing->setToolTip("Permissions need attention");
            trailing->setObjectName("permissionWarningDot");
        }
        auto* entry = new QMSidebarEntry(qs(row.symbol), qs(row.title), trailing);
        entry->setObjectName("sidebar:" + qs(row.title));
        entry->setSelected(row.selected);
        auto selection = row.selection;
        connect(entry, &QAbstractButton::clicked, this, [this, selection] { model_->setSelection(selection); });
        return entry;
    };
    for (const auto& row : content.topRows) rows->addWidget(navigationRow(row));

    auto* plus = new QMIconButton("plus", "New profile", QMColor::textSecondary);
    plus->setToolTip("New Profile");
    plus->setAccessibleName("New profile");
    plus->setObjectName("newProfileButton");
    connect(plus, &QAbstractButton::clicked, this, [this] { store_->createProfile(); });
    rows->addWidget(new QMSidebarSectionHeader("Profiles", plus));
    for (const auto& profile : content.profiles) {
        QWidget* trailing = profile.isActive ? smallText("Active", QMColor::textTertiary) : nullptr;
        auto* entry = new QMSidebarEntry(QString(), qs(profile.name), trailing);
        entry->setObjectName("profile:" + qs(profile.name));
        entry->setSelected(profile.selected);
        entry->setToolTip(qs(profile.tooltip));
        entry->setAccessibleDescription(qs(profile.accessibilityValue));
        auto* dot = new QMStatusDot(QMTone::accent, 8, !profile.isActive, entry);
        dot->setObjectName(profile.isActive ? "activeDot" : "inactiveDot");
        dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        dot->setGeometry(15, 12, dot->sizeHint().width(), dot->sizeHint().height());
        auto id = profile.id;
        connect(entry, &QAbstractButton::clicked, this, [this, id] { model_->setSelection(SettingsSelection::profile(id)); });
        rows->addWidget(entry);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turns it on; the sidebar colour shows through
    sidebarLayout_->addWidget(scroll, 1);
    auto* divider = new QMDivider(Qt::Horizontal);
    sidebarLayout_->addSpacing(8);
    sidebarLayout_->addWidget(divider);
    sidebarLayout_->addSpacing(8);
    sidebarLayout_->addWidget(navigationRow(content.settingsRow));
}

QWidget* SettingsRootView::makeToolbar() {
    auto bar = model_->toolbar(store_->config());
    using Trailing = SettingsPageToolbar::Trailing;
    if (bar.trailing == Trailing::historyToolbar) return new HistoryPageToolbar(store_);
    QWidget* accessory = nullptr;
    if (bar.badge) accessory = new QMBadge(qs(*bar.badge), QMTone::success, false);
    QWidget* trailing = nullptr;
    switch (bar.trailing) {
    case Trailing::transcribeFileButton:
    case Trailing::makeActiveButton: {
        bool home = bar.trailing == Trailing::transcribeFileButton;
        auto* button = new QMButton(home ? "Transcribe File" : "Make Active", kit::QMButtonVariant::secondary,
                                    kit::QMButtonSize::regular);
        button->setObjectName(home ? "transcribeFileButton" : "makeActiveButton");
        connect(button, &QAbstractButton::clicked, this, [this] { model_->pressToolbarButton(*store_); });
        trailing = button;
        break;
    }
    case Trailing::tabSwitcher: {
        QList<QMSegment> segments;
        for (const auto& s : model_->tabSegments())
            segments.append({QVariant(int(s.tab)), qs(s.title), s.showsDot, qs(s.symbol)});
        auto* control = new QMSegmentedControl("Settings sections", segments, kit::QMButtonSize::small);
        control->setObjectName("settingsTabs");
        control->setSelection(int(model_->systemTab()));
        connect(control, &QMSegmentedControl::selected, this,
                [this](const QVariant& value) { model_->setSystemTab(SystemSettingsTab(value.toInt())); });
        trailing = control;
        break;
    }
    default: break;
    }
    auto subtitle = bar.subtitle ? std::optional<QString>(qs(*bar.subtitle)) : std::nullopt;
    auto* toolbar = new QMPageToolbar(qs(bar.title), subtitle, accessory, trailing);
    toolbar->setObjectName("pageToolbar");
    return toolbar;
}

void SettingsRootView::rebuildDetail() {
    detailPending_ = !testAttribute(Qt::WA_WState_Polished);
    if (detailPending_) return;
    auto kind = model_->pageKind(store_->config());
    if (toolbar_) {
        detailLayout_->removeWidget(toolbar_);
        toolbar_->deleteLater();
    }
    toolbar_ = makeToolbar();
    detailLayout_->insertWidget(0, toolbar_);
    // The page keeps its own state while only the header changes (a permission refresh, a tab dot); a
    // profile's page also while its profile is edited (the caret and unsaved text stay).
    bool samePage = page_ && kind == shownKind_ && (kind != SettingsPageKind::sharedSettings || shownTab_ == model_->systemTab()) &&
                    (kind != SettingsPageKind::profile || shownSelection_ == model_->effectiveSelection());
    if (samePage) return;
    if (page_) {
        detailLayout_->removeWidget(page_);
        page_->deleteLater();
    }
    shownKind_ = kind;
    shownTab_ = model_->systemTab();
    shownSelection_ = model_->effectiveSelection();
    if (SettingsRootModel::pageScrolls(kind)) {
        auto* scroll = new QMPageScroll(SettingsRootModel::pageMaxWidth);
        scroll->addWidget(makeSettingsPage(kind, {store_, *model_, environment_}));
        page_ = scroll;
    } else {
        page_ = makeSettingsPage(kind, {store_, *model_, environment_});
    }
    page_->setObjectName("settingsPage");
    detailLayout_->addWidget(page_, 1);
}

} // namespace quillmere::ui
