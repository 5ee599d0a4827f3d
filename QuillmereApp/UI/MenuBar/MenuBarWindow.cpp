#include "QuillmereApp/UI/MenuBar/MenuBarWindow.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmapCache>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QMKeycapKind keycapKind(MenuBarKeycapKind kind) {
    switch (kind) {
    case MenuBarKeycapKind::standard: return QMKeycapKind::standard;
    case MenuBarKeycapKind::accent: return QMKeycapKind::accent;
    case MenuBarKeycapKind::dark: return QMKeycapKind::dark;
    }
    return QMKeycapKind::accent;
}

QMColor keyTextColor(QMKeycapKind kind) {
    switch (kind) {
    case QMKeycapKind::standard: return QMColor::textPrimary;
    case QMKeycapKind::accent: return QMColor::onAccent;
    case QMKeycapKind::dark: return QMColor::inverseText;
    }
    return QMColor::textPrimary;
}

constexpr double keyHeight = 44;
constexpr double restingLip = 5;
constexpr double pressedLip = 1;
constexpr double pressDrop = 4;

QHBoxLayout* row(int spacing, QWidget* parent = nullptr) {
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(int spacing, QWidget* parent = nullptr) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Paints through a pixmap kept per look and size: a widget drawn the same way again (the menu shown once
// more, another card in the same state) is one blit instead of antialiased fills and strokes.
void paintCached(QWidget* widget, QPainter& p, const QString& look, const std::function<void(QPainter&)>& draw) {
    const qreal dpr = widget->devicePixelRatioF();
    const QString key = QStringLiteral("quillmere.menu/%1/%2x%3/%4/%5")
                            .arg(look)
                            .arg(widget->width())
                            .arg(widget->height())
                            .arg(dpr)
                            .arg(static_cast<int>(QMTheme::instance().appearance()));
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap((QSizeF(widget->size()) * dpr).toSize());
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        draw(painter);
        painter.end();
        QPixmapCache::insert(key, pixmap);
    }
    p.drawPixmap(0, 0, pixmap);
}

// A widget drawn in one token colour, repainted when the appearance changes.
class Fill final : public QWidget {
public:
    Fill(QMColor color, double radius, QWidget* parent = nullptr) : QWidget(parent), color_(color), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(qmShape(rect(), radius_), qmColor(color_));
    }

private:
    QMColor color_;
    double radius_;
};

// The application's badge in the header: the tray artwork on the accent key.
class AppIconBadge final : public QWidget {
public:
    explicit AppIconBadge(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(26, 26);
        setAccessibleName(QStringLiteral("Quillmere"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(qmShape(rect(), 6), qmColor(QMColor::accent));
        qmPaintSymbol(p, QRectF(rect()), QStringLiteral("waveform"), 16, qmColor(QMColor::onAccent));
    }
};

// One profile: ring, name and summary; the whole rounded card is the click target.
class ProfileCard final : public QAbstractButton {
public:
    ProfileCard(const MenuBarProfileCardModel& model, QWidget* parent = nullptr)
        : QAbstractButton(parent), selected_(model.isSelected) {
        setAttribute(Qt::WA_Hover);
        setAccessibleName(qs(model.name));
        setAccessibleDescription(qs(model.summary));
        setCheckable(false);
        auto* layout = row(10, this);
        layout->setContentsMargins(12, 9, 12, 9);
        layout->addSpacing(16 + 10); // the ring, drawn in paintEvent, and the gap after it
        auto* texts = column(2);
        auto* name = new QMText(qs(model.name), qmFont(13, selected_ ? kit::FontWeight::semibold : kit::FontWeight::medium),
                                QMColor::textPrimary);
        name->setElide(Qt::ElideRight);
        auto* summary = new QMText(qs(model.summary), qmFont(QMFont::caption), QMColor::textSecondary);
        summary->setElide(Qt::ElideRight);
        for (auto* label : {name, summary}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(name);
        texts->addWidget(summary);
        layout->addLayout(texts, 1);
    }
    bool isSelected() const { return selected_; }
    bool isHovering() const { return underMouse(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const bool hovering = isHovering();
        paintCached(this, painter, QStringLiteral("card/%1/%2").arg(selected_).arg(hovering),
                    [&](QPainter& p) { paintCard(p, hovering); });
    }
    void paintCard(QPainter& p, bool hovering) const {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = QRectF(rect());
        const QColor fill = selected_       ? qmColor(QMColor::accentSoft)
                            : hovering ? qmColor(QMColor::neutralSoft)
                                           : qmColor(QMColor::surface);
        p.fillPath(qmShape(bounds, 12), fill);
        const double border = selected_ ? 1.5 : 1;
        p.setPen(QPen(qmColor(selected_ ? QMColor::accentForeground : QMColor::border), border));
        p.setBrush(Qt::NoBrush);
        p.drawPath(qmShape(bounds.adjusted(border / 2, border / 2, -border / 2, -border / 2), 12 - border / 2));
        // The ring is stroked inside its 16-point circle: a 5-point ring leaves a small hole.
        const double ring = selected_ ? 5 : 1.5;
        const QRectF circle(12, (height() - 16) / 2.0, 16, 16);
        QPen pen(qmColor(selected_ ? QMColor::accentForeground : QMColor::textTertiary), ring, Qt::SolidLine,
                 Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.drawEllipse(circle.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    bool selected_;
};

} // namespace

// ---- action key

MenuBarActionButton::MenuBarActionButton(QMKeycapKind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    setFixedHeight(static_cast<int>(keyHeight + restingLip));
    setFont(qmFont(15, kit::FontWeight::semibold));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::pressed, this, [this] { placeMeter(); });
    connect(this, &QAbstractButton::released, this, [this] { placeMeter(); });
}

void MenuBarActionButton::setKind(QMKeycapKind kind) {
    kind_ = kind;
    update();
}

void MenuBarActionButton::setSymbol(const QString& name) {
    symbol_ = name;
    update();
}

void MenuBarActionButton::setLevelMeter(std::optional<double> level) {
    if (!level) {
        delete meter_;
        meter_ = nullptr;
        update();
        return;
    }
    if (!meter_) {
        meter_ = new QMLevelMeter(*level, 8, true, this);
        meter_->setAttribute(Qt::WA_TransparentForMouseEvents);
        meter_->show();
    }
    meter_->setLevel(*level);
    placeMeter();
}

QRectF MenuBarActionButton::keyRect() const {
    // Pressed: the key keeps its bottom edge, drops 4 points and shows a 1-point lip.
    if (isSunk()) return {0, pressDrop, double(width()), keyHeight + pressedLip};
    return {0, 0, double(width()), keyHeight + restingLip};
}

QRectF MenuBarActionButton::labelRect() const { return {0, isSunk() ? pressDrop : 0, double(width()), keyHeight}; }

QSize MenuBarActionButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int icon = meter_ ? meter_->sizeHint().width() : (symbol_.isEmpty() ? 0 : 18);
    return {icon + (icon ? 8 : 0) + fm.horizontalAdvance(text()) + 32, int(keyHeight + restingLip)};
}

QSize MenuBarActionButton::minimumSizeHint() const { return {static_cast<int>(keyHeight), int(keyHeight + restingLip)}; }

void MenuBarActionButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeMeter();
}

void MenuBarActionButton::placeMeter() {
    if (!meter_) return;
    const QFontMetrics fm(font());
    const QSize meter = meter_->sizeHint();
    const int content = meter.width() + (text().isEmpty() ? 0 : 8 + fm.horizontalAdvance(text()));
    const QRectF label = labelRect();
    meter_->setGeometry(int(label.center().x() - content / 2.0), int(label.center().y() - meter.height() / 2.0),
                        meter.width(), meter.height());
    update();
}

void MenuBarActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool sunk = isSunk();
    const QString look = QStringLiteral("key/%1/%2/%3/%4/%5/%6/%7")
                             .arg(static_cast<int>(kind_))
                             .arg(sunk)
                             .arg(isEnabled())
                             .arg(meter_ ? meter_->sizeHint().width() : -1)
                             .arg(symbol_, font().key(), text());
    paintCached(this, painter, look, [&](QPainter& layer) {
    qmPaintLayer(layer, size(), isEnabled() ? 1.0 : 0.5, [&](QPainter& p) {
        qmPaintKeycap(p, keyRect(), kind_, 12, sunk ? pressedLip : restingLip, !sunk);
        const QColor color = qmColor(keyTextColor(kind_));
        const QRectF label = labelRect();
        const QFontMetricsF fm(font());
        const double iconWidth = meter_ ? meter_->sizeHint().width() : (symbol_.isEmpty() ? 0 : 18);
        const double gap = iconWidth > 0 && !text().isEmpty() ? 8 : 0;
        const double textWidth = std::min(fm.horizontalAdvance(text()), label.width() - iconWidth - gap - 16);
        double x = label.center().x() - (iconWidth + gap + textWidth) / 2;
        if (!meter_ && !symbol_.isEmpty())
            qmPaintSymbol(p, QRectF(x, label.top(), iconWidth, label.height()), symbol_, 16, color);
        x += iconWidth + gap;
        p.setFont(font());
        p.setPen(color);
        p.drawText(QRectF(x, label.top(), textWidth, label.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(text(), Qt::ElideRight, textWidth));
    });
    });
}

// ---- window

struct MenuBarWindow::Shown {
    MenuBarHeaderStatus status;
    std::optional<UpdateAvailabilityState> update;
    MenuBarRecordKey recordKey;
    std::optional<MenuBarWakeKey> wakeKey;
    std::string hotkey;
    PermissionsSnapshot permissions;
    std::string selectedInput;
    std::vector<AudioInputDevice> devices;
    bool isSelecting = false;
    std::vector<std::tuple<quill::UUID, std::string, std::string, bool>> cards;
    std::string transcript;
    std::string hint;
};

MenuBarWindow::MenuBarWindow(std::shared_ptr<AppStore> store, MenuBarEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), store_(std::move(store)),
      environment_(std::move(environment)), column_(column(12, this)) {
    setObjectName(QStringLiteral("quillmere_menu_window"));
    setFixedWidth(windowWidth);
    column_->setContentsMargins(12, 12, 12, 12);
    if (!environment_.devices) environment_.devices = [] { return availableInputDevices(); };
    for (int i = 0; i < 6; ++i) {
        sections_.push_back(new QWidget(this));
        column_->addWidget(sections_.back());
    }
    if (environment_.readPermissions) permissionStatus_ = environment_.readPermissions();

    // The key window's Ctrl+R (the popup holds the keyboard while it is open).
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &MenuBarWindow::toggleRecording);

    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refreshPermissionStatus();
        });
    }
    connect(&QMTheme::instance(), &QMTheme::appearanceChanged, this, [this] { update(); });

    std::weak_ptr<bool> alive = alive_;
    observers_.push_back(store_->addObserver([this, alive](AppStoreProperty) {
        if (!alive.expired()) storeChanged();
    }));
    presentationObserver_ = store_->recordingPresentation().addObserver([this, alive](RecordingPresentationProperty property) {
        if (alive.expired() || property != RecordingPresentationProperty::recordingLevel) return;
        if (recordButton_ && recordButton_->levelMeter())
            recordButton_->setLevelMeter(store_->recordingPresentation().recordingLevel());
    });
    wakeObserver_ = store_->wakeWord().addObserver([this, alive](WakeWordRuntimeProperty) {
        if (!alive.expired()) storeChanged();
    });
    rebuild(true);
}

MenuBarWindow::~MenuBarWindow() {
    *alive_ = false;
    alive_.reset();
    for (auto id : observers_) store_->removeObserver(id);
    store_->recordingPresentation().removeObserver(presentationObserver_);
    store_->wakeWord().removeObserver(wakeObserver_);
}

std::vector<QAbstractButton*> MenuBarWindow::profileCards() const {
    std::vector<QAbstractButton*> cards;
    if (!profiles_) return cards;
    for (auto* card : profiles_->findChildren<QAbstractButton*>(QStringLiteral("profileCard"))) cards.push_back(card);
    return cards;
}

void MenuBarWindow::storeChanged() { rebuild(false); }

void MenuBarWindow::replaceSection(int index, QWidget* section) {
    QWidget* old = sections_[index];
    column_->replaceWidget(old, section);
    // Out of the tree at once (lookups see only the new section); deleted later, since a click inside it
    // may be what changed the store.
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
    sections_[index] = section;
    if (!section->isHidden() || !section->testAttribute(Qt::WA_WState_ExplicitShowHide)) section->show();
}

void MenuBarWindow::rebuild(bool force) {
    const auto& state = store_->state();
    const auto& config = store_->config();
    auto next = std::make_unique<Shown>();
    next->status = menuBarHeaderStatus(state);
    next->update = state.updateAvailability;
    next->recordKey = menuBarRecordKey(state);
    if (config.wakeWord.enabled) next->wakeKey = menuBarWakeKey(store_->wakeWord());
    next->hotkey = config.pushToTalkHotkey.display;
    next->permissions = permissionStatus_;
    next->selectedInput = selectedInputID(config.sound);
    next->devices = environment_.devices();
    next->isSelecting = selection_.isSelecting();
    for (const auto& card : menuBarProfileCards(config, [this](const quill::UUID& id) {
             return store_->profileModelDisplayName(id);
         }))
        next->cards.emplace_back(card.id, card.name, card.summary, card.isSelected);
    next->transcript = latestTranscriptText(state);
    next->hint = latestTranscriptHint(state);

    const Shown* last = shown_.get();
    std::swap(shown_, next);
    auto changed = [&](auto member) { return force || !last || !(last->*member == shown_.get()->*member); };
    bool any = false;
    if (changed(&Shown::status) || changed(&Shown::update)) replaceSection(0, makeHeader()), any = true;
    if (changed(&Shown::recordKey) || changed(&Shown::wakeKey) || changed(&Shown::hotkey))
        replaceSection(1, makeRecordAction()), any = true;
    const auto permissionsChanged = [&] {
        return force || !last || last->permissions.microphoneGranted != shown_->permissions.microphoneGranted ||
               last->permissions.accessibilityGranted != shown_->permissions.accessibilityGranted;
    };
    if (permissionsChanged()) replaceSection(2, makeBanner()), any = true;
    if (changed(&Shown::selectedInput) || changed(&Shown::devices) || changed(&Shown::isSelecting))
        replaceSection(3, makeAudioInput()), any = true;
    if (changed(&Shown::cards)) replaceSection(4, makeProfiles()), any = true;
    if (changed(&Shown::transcript) || changed(&Shown::hint)) replaceSection(5, makeTranscript()), any = true;
    if (any) fitHeight();
}

void MenuBarWindow::fitHeight() {
    column_->activate();
    const int height = column_->hasHeightForWidth() ? column_->totalHeightForWidth(windowWidth) : column_->totalSizeHint().height();
    setFixedSize(windowWidth, height);
}

QWidget* MenuBarWindow::makeHeader() {
    auto* header = new QWidget;
    auto* layout = row(10, header);
    layout->addWidget(new AppIconBadge);
    auto* titles = column(1);
    titles->addWidget(new QMText(QStringLiteral("Quillmere"), qmFont(QMFont::bodyStrong), QMColor::textPrimary));
    auto* status = new QMStatusLabel(qs(shown_->status.text), shown_->status.tone);
    status->setObjectName(QStringLiteral("headerStatus"));
    status->setAccessibleName(qs(shown_->status.text));
    titles->addWidget(status, 0, Qt::AlignLeft);
    layout->addLayout(titles);
    layout->addStretch(1);
    layout->addSpacing(8);
    updateButton_ = nullptr;
    if (shown_->update) {
        auto* button = new QMIconButton(QStringLiteral("arrow.down.circle"), qs(shown_->update->updateAvailableMessage()),
                                        QMColor::accentForeground);
        button->setObjectName(QStringLiteral("updateButton"));
        // The dot sits on the button's top-trailing corner, 2 points out.
        auto* holder = new QWidget;
        holder->setFixedSize(button->width() + 2, button->height() + 2);
        button->setParent(holder);
        button->move(0, 2);
        auto* dot = new QMStatusDot(QMTone::danger, 7, false, holder);
        dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        const QSize dotSize = dot->sizeHint();
        dot->setGeometry(button->width() + 2 - dotSize.width(), 0, dotSize.width(), dotSize.height());
        dot->setObjectName(QStringLiteral("updateDot"));
        NotificationCenter* center = environment_.center;
        connect(button, &QAbstractButton::clicked, button, [center] { center->post(NotificationCenter::checkForUpdates); });
        layout->addWidget(holder);
        updateButton_ = button;
    }
    auto* settings = new QMButton(QStringLiteral("Settings"), QMButtonVariant::secondary, QMButtonSize::large);
    settings->setLeadingSymbol(QStringLiteral("gearshape"));
    settings->setObjectName(QStringLiteral("settingsButton"));
    settings->setFont(qmFont(13, kit::FontWeight::semibold));
    settings->setToolTip(QStringLiteral("Open Settings"));
    connect(settings, &QAbstractButton::clicked, this, &MenuBarWindow::openSettingsWindow);
    layout->addWidget(settings);
    settingsButton_ = settings;

    auto* quit = new QMButton(QString(), QMButtonVariant::secondary, QMButtonSize::large);
    quit->setSymbol(QStringLiteral("power"));
    quit->setObjectName(QStringLiteral("quitButton"));
    quit->setToolTip(QStringLiteral("Quit Quillmere"));
    quit->setAccessibleName(QStringLiteral("Quit Quillmere"));
    connect(quit, &QAbstractButton::clicked, this, [this] {
        if (environment_.quit) environment_.quit();
    });
    layout->addWidget(quit);
    quitButton_ = quit;
    return header;
}

QWidget* MenuBarWindow::makeRecordAction() {
    auto* section = new QWidget;
    auto* layout = column(6, section);
    auto* keys = row(8);
    const auto& key = shown_->recordKey;
    auto* record = new MenuBarActionButton(keycapKind(key.kind));
    record->setObjectName(QStringLiteral("recordButton"));
    record->setText(qs(key.text));
    record->setAccessibleName(qs(key.text));
    record->setEnabled(key.isEnabled);
    record->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (key.icon == MenuBarRecordIcon::levelMeter) record->setLevelMeter(store_->recordingPresentation().recordingLevel());
    else record->setSymbol(key.icon == MenuBarRecordIcon::timer ? QStringLiteral("timer") : QStringLiteral("mic.fill"));
    connect(record, &QAbstractButton::clicked, this, &MenuBarWindow::toggleRecording);
    keys->addWidget(record, 1);
    recordButton_ = record;

    wakeButton_ = nullptr;
    if (shown_->wakeKey) {
        auto* wake = new MenuBarActionButton(keycapKind(shown_->wakeKey->kind));
        wake->setObjectName(QStringLiteral("wakeButton"));
        wake->setSymbol(QStringLiteral("ear"));
        wake->setFixedWidth(44);
        wake->setToolTip(qs(shown_->wakeKey->tooltip));
        wake->setAccessibleName(qs(shown_->wakeKey->tooltip));
        wake->setAccessibleDescription(qs(shown_->wakeKey->statusText));
        std::weak_ptr<AppStore> weak = store_;
        connect(wake, &QAbstractButton::clicked, wake, [weak] {
            if (auto store = weak.lock()) store->setWakeWordListeningRequested(!store->wakeWord().isListeningRequested());
        });
        keys->addWidget(wake);
        wakeButton_ = wake;
    }
    layout->addLayout(keys);

    auto* hint = row(6);
    hint->addStretch(1);
    hint->addWidget(new QMText(QStringLiteral("or hold"), qmFont(QMFont::caption), QMColor::textSecondary));
    hint->addWidget(new QMKeycapLabel(qs(shown_->hotkey), 11));
    hint->addWidget(new QMText(QStringLiteral("anywhere"), qmFont(QMFont::caption), QMColor::textSecondary));
    hint->addStretch(1);
    layout->addLayout(hint);
    return section;
}

QWidget* MenuBarWindow::makeBanner() {
    banner_ = nullptr;
    if (!permissionsBannerVisible(shown_->permissions)) {
        auto* empty = new QWidget;
        empty->setFixedHeight(0);
        empty->hide();
        return empty;
    }
    auto* actions = new QWidget;
    auto* layout = row(8, actions);
    for (const auto& title : permissionsBannerButtons(shown_->permissions)) {
        auto* button = new QMButton(qs(title), QMButtonVariant::primary, QMButtonSize::small);
        button->setObjectName(qs(title));
        const bool microphone = title == "Allow Microphone";
        connect(button, &QAbstractButton::clicked, this, [this, microphone] { requestPermission(microphone); });
        layout->addWidget(button);
    }
    layout->addStretch(1);
    auto* banner = new QMBanner(QStringLiteral("Action needed"),
                                QStringLiteral("Grant microphone and typing access so Quillmere can work everywhere."),
                                QMTone::warning, actions);
    banner->setObjectName(QStringLiteral("permissionsBanner"));
    banner_ = banner;
    return banner;
}

void MenuBarWindow::requestPermission(bool microphone) {
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<AppStore> weakStore = store_;
    quill::spawn(quill::mainExecutor(), [this, alive, weakStore, microphone]() -> asio::awaitable<void> {
        auto store = weakStore.lock();
        if (!store) co_return;
        const bool granted = microphone ? co_await store->requestMicrophonePermission()
                                        : co_await store->requestAccessibilityPermission();
        if (alive.expired()) co_return;
        // The other fields as they are now: another request may have answered meanwhile.
        (microphone ? permissionStatus_.microphoneGranted : permissionStatus_.accessibilityGranted) = granted;
        rebuild(false);
    });
}

void MenuBarWindow::refreshPermissionStatus() {
    if (!environment_.readPermissions) return;
    permissionStatus_ = environment_.readPermissions();
    permissionStatus_.speechGranted = true;
    rebuild(false);
}

void MenuBarWindow::fillAudioOptions(QMSelect* select) {
    const auto& devices = shown_->devices;
    QList<QMOption> options{{qs(std::string(systemDefaultInputID)), QStringLiteral("System Default")}};
    for (const auto& device : devices) options.push_back({qs(device.uid), qs(device.name)});
    options.push_back({qs(std::string(backgroundAudioInputID)), QStringLiteral("Background Audio")});
    select->setOptions(options);
    select->menu()->insertSeparator(select->menu()->actions().back());
    select->setCurrent(qs(selectedInputLabel(store_->config().sound, devices)));
    select->updateGeometry();
}

QWidget* MenuBarWindow::makeAudioInput() {
    auto* select = new QMSelect(QStringLiteral("Audio source"), {}, qs(shown_->selectedInput), QString(),
                                QMButtonSize::small);
    select->setObjectName(QStringLiteral("audioSourceSelect"));
    select->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    select->setEnabled(!shown_->isSelecting);
    fillAudioOptions(select);
    connect(select, &QMMenuFace::selected, this, [this](const QVariant& value) { selectInput(value.toString()); });
    // The list is read again as the menu opens, so a device plugged in while the window is open is offered.
    connect(select->menu(), &QMenu::aboutToShow, select, [this, select] {
        auto devices = environment_.devices();
        if (devices == shown_->devices) return;
        shown_->devices = std::move(devices);
        fillAudioOptions(select);
    });
    audioSelect_ = select;
    auto* box = new QMGroupBox;
    box->addWidget(new QMFormRow(QStringLiteral("Audio source"), std::nullopt, std::nullopt, select));
    return box;
}

void MenuBarWindow::selectInput(const QString& chosen) {
    auto choice = selection_.begin(store_->config().sound, chosen.toStdString());
    // The menu shows the store's setting, not the click, until the store changes it.
    if (!choice) {
        rebuild(true);
        return;
    }
    rebuild(false);
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<AppStore> weakStore = store_;
    const AudioInputChoice pair = *choice;
    quill::spawn(quill::mainExecutor(), [this, alive, weakStore, pair]() -> asio::awaitable<void> {
        if (auto store = weakStore.lock()) co_await store->selectAudioInput(pair.source, pair.deviceUID);
        if (alive.expired()) co_return;
        selection_.finish();
        rebuild(false);
    });
}

QWidget* MenuBarWindow::makeProfiles() {
    auto* section = new QWidget;
    section->setAccessibleName(QStringLiteral("Profiles"));
    auto* layout = column(6, section);
    auto* heading = new QMText(QStringLiteral("Profiles"), qmFont(QMFont::title), QMColor::textPrimary);
    heading->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(heading);
    std::weak_ptr<AppStore> weak = store_;
    for (const auto& [id, name, summary, isSelected] : shown_->cards) {
        auto* card = new ProfileCard({id, name, summary, isSelected});
        card->setObjectName(QStringLiteral("profileCard"));
        const quill::UUID profileID = id;
        connect(card, &QAbstractButton::clicked, card, [weak, profileID] {
            if (auto store = weak.lock()) store->setActiveProfile(profileID);
        });
        layout->addWidget(card);
    }
    profiles_ = section;
    return section;
}

QWidget* MenuBarWindow::makeTranscript() {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("transcriptCard"));
    auto* surface = new Fill(QMColor::surface, 12, card);
    surface->lower();
    auto* layout = column(0, card);

    auto* header = new QWidget;
    header->setFixedHeight(40);
    auto* headerRow = row(6, header);
    headerRow->setContentsMargins(16, 0, 4, 0);
    headerRow->addWidget(new QMText(QStringLiteral("Latest transcript"), qmFont(QMFont::title), QMColor::textPrimary));
    headerRow->addStretch(1);
    auto* copy = new QMButton(QStringLiteral("Copy"), QMButtonVariant::plain, QMButtonSize::small);
    copy->setObjectName(QStringLiteral("copyButton"));
    copy->setEnabled(!shown_->transcript.empty());
    std::weak_ptr<AppStore> weak = store_;
    connect(copy, &QAbstractButton::clicked, copy, [weak] {
        auto store = weak.lock();
        // The text at the moment of the click, not the one shown when the card was built.
        if (store) store->copyTextToPasteboard(latestTranscriptText(store->state()), "Copied processed transcript");
    });
    headerRow->addWidget(copy);
    copyButton_ = copy;
    layout->addWidget(header);
    layout->addWidget(new QMDivider);

    if (!shown_->transcript.empty()) {
        auto* text = new QTextBrowser;
        text->setObjectName(QStringLiteral("transcriptText"));
        text->setFrameShape(QFrame::NoFrame);
        text->setFont(qmFont(QMFont::body));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setPlainText(qs(shown_->transcript));
        text->document()->setDocumentMargin(16);
        QTextBlockFormat spacing;
        spacing.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
        QTextCursor cursor(text->document());
        cursor.select(QTextCursor::Document);
        cursor.mergeBlockFormat(spacing);
        QPalette palette = text->palette();
        palette.setColor(QPalette::Base, qmColor(QMColor::surface));
        palette.setColor(QPalette::Text, qmColor(QMColor::textPrimary));
        text->setPalette(palette);
        text->viewport()->setAutoFillBackground(false);
        text->setAutoFillBackground(false);
        // 120 to 260 high: the document's height within those bounds.
        text->document()->setTextWidth(windowWidth - 24 - 2);
        const int wanted = static_cast<int>(text->document()->size().height()) + 2;
        text->setFixedHeight(std::clamp(wanted, 120, 260));
        layout->addWidget(text);
        transcriptArea_ = text;
    } else {
        auto* hint = new QMText(qs(shown_->hint), qmFont(QMFont::detail), QMColor::textSecondary);
        hint->setObjectName(QStringLiteral("transcriptHint"));
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        hint->setMinimumHeight(96);
        hint->setContentsMargins(16, 0, 16, 0);
        layout->addWidget(hint);
        transcriptArea_ = hint;
    }

    // The border is drawn over the content, inside the edge.
    class Border final : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            qmPaintSurfaceBorder(p, QRectF(rect()), 12);
        }
    };
    auto* border = new Border(card);
    border->setAttribute(Qt::WA_TransparentForMouseEvents);
    class Tracker final : public QObject {
    public:
        Tracker(QWidget* card, QWidget* surface, QWidget* border) : QObject(card), surface_(surface), border_(border) {
            card->installEventFilter(this);
        }
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Resize) {
                const QRect r = static_cast<QWidget*>(watched)->rect();
                surface_->setGeometry(r);
                border_->setGeometry(r);
                border_->raise();
            }
            return false;
        }

    private:
        QWidget* surface_;
        QWidget* border_;
    };
    new Tracker(card, surface, border);
    return card;
}

void MenuBarWindow::toggleRecording() {
    if (store_->state().displayedFlowState() == AppFlowState::recording) store_->stopRecording();
    else if (recordButton_ && recordButton_->isEnabled()) store_->requestRecordingStart(RecordingStartTrigger::menuBar, true);
}

void MenuBarWindow::openSettingsWindow() {
    close();
    if (environment_.openSettings) environment_.openSettings();
}

void MenuBarWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), qmColor(QMColor::canvas));
}

void MenuBarWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshPermissionStatus();
}

QPoint MenuBarWindow::placement(const QPoint& anchor, const QSize& size, const QRect& available) {
    // Centred under the anchor, then pushed inside the free area (above it when a panel is at the bottom).
    QPoint origin(anchor.x() - size.width() / 2, anchor.y());
    if (origin.y() + size.height() > available.bottom() + 1) origin.setY(anchor.y() - size.height());
    origin.setX(std::clamp(origin.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width())));
    origin.setY(std::clamp(origin.y(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height())));
    return origin;
}

void MenuBarWindow::present(const QPoint& anchor) {
    // Read before showing, so a granted permission's banner never flashes.
    refreshPermissionStatus();
    fitHeight();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) move(placement(anchor, size(), screen->availableGeometry()));
    show();
    raise();
    activateWindow();
}

} // namespace quillmere::ui
