#include "QuillmereApp/UI/Settings/SystemSettingsView.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Pages/Settings/RecordingPanelPreviewModel.hpp"
#include "QuillmereApp/Pages/Settings/SystemSettingsModel.hpp"
#include "QuillmereApp/Pages/Settings/WakeWordPageModel.hpp"
#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/HotkeyRecorderButton.hpp"
#include "QuillmereApp/UI/Indicator/RecordingIndicatorView.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"
#include "QuillmereApp/UI/Settings/SettingsPageRouter.hpp"
#include "QuillmereApp/UI/Settings/SettingsRootView.hpp"

namespace quillmere::ui {
namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
QColor rgbf(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
QColor white(double a) { return rgbf(1, 1, 1, a); }

} // namespace

// MARK: permission row

SystemPermissionRow::SystemPermissionRow(const QString& title, const QString& detail, const QString& systemImage,
                                         bool granted, const QString& actionTitle, std::function<void()> action,
                                         QWidget* parent)
    : QWidget(parent), granted_(granted) {
    setMinimumHeight(56);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    // The icon's tile is painted with the row, so it follows the appearance.
    row->addSpacing(28 + 12);
    symbol_ = systemImage;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new QMText(title, qmFont(13, kit::FontWeight::regular), QMColor::textPrimary));
    auto* detailLabel = new QMText(detail, qmFont(11, kit::FontWeight::regular), QMColor::textSecondary);
    detailLabel->setWordWrap(true);
    texts->addWidget(detailLabel);
    row->addLayout(texts, 1);
    if (granted) {
        row->addWidget(new QMStatusLabel("Allowed", QMTone::success));
    } else {
        auto* button = new QMButton(actionTitle, kit::QMButtonVariant::primary, kit::QMButtonSize::small);
        connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
        button_ = button;
        row->addWidget(button);
    }
}

void SystemPermissionRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!granted_) p.fillRect(rect(), qmColor(QMColor::warningSoft));
    QRectF tile(16, (height() - 28) / 2.0, 28, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(qmColor(granted_ ? QMColor::successSoft : QMColor::surface));
    p.drawRoundedRect(tile, 8, 8);
    qmPaintSymbol(p, tile, symbol_, 13, qmColor(granted_ ? QMColor::successForeground : QMColor::warningForeground));
}

// MARK: licences row

OpenSourceLicensesLinkRow::OpenSourceLicensesLinkRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(qmSymbol("doc.text").pixmap(12, 12));
    row->addWidget(icon);
    row->addWidget(new QMText("Open Source Licenses", qmFont(QMFont::caption), QMColor::textSecondary));
    auto* button = new QMButton("View notices", kit::QMButtonVariant::plain, kit::QMButtonSize::small);
    button->setToolTip("Open the bundled third-party license notices in your text editor.");
    button->setAccessibleName("View open source license notices");
    button->setObjectName("viewNotices");
    connect(button, &QAbstractButton::clicked, this, [] {
        // A missing notices file makes the click do nothing.
        if (auto url = applicationResourceURL("ThirdPartyNotices", "txt"))
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(url->string())));
    });
    button_ = button;
    row->addWidget(button);
    row->addWidget(new QMText("\u00b7 opens in your text editor", qmFont(10, kit::FontWeight::regular), QMColor::textTertiary));
    row->addStretch(1);
}

// MARK: preview

RecordingPanelPreviewSurface::RecordingPanelPreviewSurface(recording_panel_tab::PreviewFeed feed, QWidget* parent)
    : QWidget(parent), feed_(std::move(feed)) {
    setAccessibleName(feed_.notch.style == RecordingOverlayStyle::mini ? "Mini recording overlay preview"
                                                                      : "Notch UI preview");
}

QRectF RecordingPanelPreviewSurface::panelRect() const {
    using namespace panel_preview;
    const auto& n = feed_.notch;
    double top = 14 + 16 + 18;
    if (n.style == RecordingOverlayStyle::mini) {
        auto size = miniFrame(n.enabled, feed_.usesBackgroundAudio);
        return {(width() - size.width) / 2, top, size.width, size.height};
    }
    double height = 38 + 5 + 2 * 16 + 12 + (feed_.usesBackgroundAudio ? warningFooterHeight : 0);
    return {(width() - notchColumnWidth) / 2, top, notchColumnWidth, height};
}

void RecordingPanelPreviewSurface::setFeed(recording_panel_tab::PreviewFeed feed) {
    feed_ = std::move(feed);
    updateGeometry();
    update();
}

QSize RecordingPanelPreviewSurface::sizeHint() const {
    QRectF panel = const_cast<RecordingPanelPreviewSurface*>(this)->panelRect();
    return {520, std::max(210, int(std::ceil(panel.bottom() + 20 + 8 + 18)))};
}

void RecordingPanelPreviewSurface::paintEvent(QPaintEvent*) {
    using namespace panel_preview;
    const auto& n = feed_.notch;
    const bool on = n.enabled;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF stage = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(stage, 18, 18);
    p.setClipPath(clip);
    QLinearGradient bg(0, 0, 0, height());
    bg.setColorAt(0, rgbf(0.165, 0.161, 0.22));
    bg.setColorAt(1, rgbf(0.09, 0.086, 0.122));
    p.fillRect(rect(), bg);
    // Two soft glows: radial gradients stand in for the blurred circles.
    auto glow = [&](QPointF centre, double diameter, double blur, QColor color, double opacity) {
        double r = diameter / 2 + blur;
        QRadialGradient g(centre, r);
        color.setAlphaF(float(opacity));
        g.setColorAt(0, color);
        g.setColorAt(diameter / 2 / r, QColor(color.red(), color.green(), color.blue(), int(color.alpha() * 0.5)));
        g.setColorAt(1, Qt::transparent);
        p.fillRect(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), g);
    };
    QPointF centre(width() / 2.0, height() / 2.0);
    glow(centre + QPointF(-120, -10), 180, 22, rgbf(0.949, 0.502, 0.353), on ? 0.18 : 0.08);
    glow(centre + QPointF(130, 26), 150, 24, rgbf(0.969, 0.663, 0.557), on ? 0.12 : 0.05);

    // Header.
    p.setPen(Qt::NoPen);
    p.setBrush(on ? rgbf(1, 0, 0, 0.88) : rgbf(0.5, 0.5, 0.5, 0.45));
    p.drawEllipse(QRectF(16, 14 + 4, 7, 7));
    p.setFont(qmFont(11, kit::FontWeight::semibold));
    p.setPen(white(0.82));
    p.drawText(QRectF(33, 14, 200, 16), Qt::AlignVCenter | Qt::AlignLeft, on ? "Recording preview" : "Preview disabled");
    p.setFont(qmFont(11, kit::FontWeight::regular));
    p.setPen(white(0.5));
    p.drawText(QRectF(width() - 16 - 260, 14, 260, 16), Qt::AlignVCenter | Qt::AlignRight,
               qs(placementSummary(n.style, n.display, n.placement, n.fixedPosition)));

    // Panel.
    QRectF panel = panelRect();
    double level = on ? enabledLevel : disabledLevel;
    int elapsed = on ? enabledElapsedSeconds : 0;
    p.save();
    p.setOpacity(on ? 1 : 0.78);
    QPainterPath shape;
    const bool mini = n.style == RecordingOverlayStyle::mini;
    // The indicator's own outline and key background.
    if (mini) {
        shape = qmShape(panel, 18);
        paintRecordingOverlayKeyBackground(p, panel, 18);
    } else {
        const double t = 6;
        shape = notchShape(panel.adjusted(-t, 0, t, 0), t, 18);
        p.fillPath(shape, rgbf(0, 0, 0, on ? 0.94 : 0.72));
    }
    p.strokePath(shape, QPen(white(0.08), 1));
    p.setClipPath(shape);

    const double scale = 1.2;
    auto drawSlot = [&](NotchUIContent content, QPointF origin, double rowHeight, bool leading) -> double {
        const QColor soft = rgbf(0.969, 0.663, 0.557);
        p.setFont(qmFont(10 * scale, kit::FontWeight::medium));
        switch (content) {
        case NotchUIContent::status:
            p.setPen(Qt::NoPen);
            p.setBrush(rgbf(1.0, 0.42, 0.357));
            p.drawEllipse(QRectF(origin.x() + (leading ? 0 : 3), origin.y() + (rowHeight - 7) / 2, 7, 7));
            return 10;
        case NotchUIContent::timer:
            p.setPen(white(0.68));
            p.drawText(QRectF(origin.x(), origin.y(), 40, rowHeight), Qt::AlignCenter, qs(elapsedText(elapsed)));
            return 40;
        case NotchUIContent::waveform: {
            auto bars = levelBars(level);
            double x = origin.x();
            for (const auto& bar : bars) {
                QColor c = rgbf(0.949, 0.502, 0.353, bar.opacity);
                p.setPen(Qt::NoPen);
                p.setBrush(c);
                p.drawRoundedRect(QRectF(x, origin.y() + (rowHeight - bar.height) / 2, 2.4, bar.height), 1.2, 1.2);
                x += 2.4 + 2.2;
            }
            return x - origin.x();
        }
        case NotchUIContent::profileName:
        case NotchUIContent::profileLanguage: {
            auto text = qs(content == NotchUIContent::profileName ? trimmedProfileName(feed_.profileName)
                                                                  : feed_.profileLanguage);
            p.setPen(soft);
            double w = std::max(content == NotchUIContent::profileName ? 64.0 : 72.0,
                                double(QFontMetrics(p.font()).horizontalAdvance(text)));
            p.drawText(QRectF(origin.x(), origin.y(), w, rowHeight), Qt::AlignVCenter | Qt::AlignLeft, text);
            return w;
        }
        }
        return 0;
    };
    auto drawLock = [&](QPointF rightEdge, double rowHeight, double fontSize) {
        p.setFont(qmFont(fontSize, kit::FontWeight::medium, true));
        double w = QFontMetrics(p.font()).horizontalAdvance("lock") + 14;
        QRectF key(rightEdge.x() - w, rightEdge.y() + (rowHeight - 18) / 2, w, 18);
        paintRecordingOverlaySmallKey(p, key, false);
        p.setPen(qmRgb(overlay_palette::secondaryText));
        p.drawText(key.adjusted(0, -1, 0, -1), Qt::AlignCenter, "lock");
        return w;
    };
    auto drawFooter = [&](double bottom) {
        double top = bottom - warningFooterHeight;
        p.fillRect(QRectF(panel.left(), top, panel.width(), 1), white(0.14));
        p.setFont(qmFont(9.5, kit::FontWeight::medium));
        p.setPen(white(0.72));
        p.drawText(QRectF(panel.left() + 12, top + 1, panel.width() - 24, warningFooterHeight - 1), Qt::AlignCenter,
                   QString("\u26A0 Background Audio on. Mic not used."));
    };

    if (mini) {
        double top = panel.top() + (on ? 8 : 11);
        double rowHeight = 30;
        drawSlot(n.leftContent, QPointF(panel.left() + 13, top), rowHeight, true);
        double lockWidth = drawLock(QPointF(panel.right() - 13, top), rowHeight, 11);
        double rightWidth = n.rightContent == NotchUIContent::waveform ? 44.2 : 72;
        drawSlot(n.rightContent, QPointF(panel.right() - 13 - lockWidth - 10 - rightWidth, top), rowHeight, false);
        p.setFont(qmFont(10 * 1.4, kit::FontWeight::medium));
        QString text = on ? QString() : QString("Preview disabled");
        if (on)
            for (const auto& line : miniSampleLines(int(n.miniRealtimeChunkLineLimit)))
                text += (text.isEmpty() ? "" : "\n") + qs(line);
        p.setPen(white(on ? 0.62 : 0.42));
        p.drawText(QRectF(panel.left() + 13, top + rowHeight + 7, panel.width() - 26, 120), Qt::AlignLeft | Qt::AlignTop,
                   text);
    } else {
        double rowHeight = 38;
        drawSlot(n.leftContent, QPointF(panel.left() + 14, panel.top()), rowHeight, true);
        double lockWidth = drawLock(QPointF(panel.right() - 14, panel.top()), rowHeight, 9.5 * scale);
        double rightWidth = n.rightContent == NotchUIContent::waveform ? 44.2 : 40;
        drawSlot(n.rightContent, QPointF(panel.right() - 14 - lockWidth - 8 - rightWidth, panel.top()), rowHeight, false);
        p.setFont(qmFont(11 * scale, kit::FontWeight::medium));
        p.setPen(white(on ? 0.82 : 0.46));
        p.drawText(QRectF(panel.left() + 14, panel.top() + rowHeight + 5, panel.width() - 28, 2 * 16 + 4),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   on ? "Quarterly planning notes are ready for review."
                      : "Enable Notch UI to show the recording panel while capturing audio.");
    }
    if (feed_.usesBackgroundAudio) drawFooter(panel.bottom() - (mini ? 4 : 0));
    p.restore();

    // Placeholder lines under the panel.
    double y = height() - 18 - 8;
    double widths[3] = {132, 90, 112};
    double opacities[3] = {0.28, 0.22, 0.18};
    double total = 132 + 90 + 112 + 20;
    double x = (width() - total) / 2;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(white(opacities[i]));
        p.drawRoundedRect(QRectF(x, y, widths[i], 8), 4, 4);
        x += widths[i] + 10;
    }
    p.setClipping(false);
    p.setPen(QPen(white(0.06), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(stage, 18, 18);
}

// MARK: section

SystemSettingsSectionView::SystemSettingsSectionView(std::shared_ptr<AppStore> store, SettingsRootModel& root,
                                                     SystemSettingsTab tab, const SettingsWindowEnvironment& environment,
                                                     QWidget* parent)
    : QWidget(parent), store_(std::move(store)), root_(root), tab_(tab), post_(environment.post),
      environment_(environment) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    rootObserver_ = root_.addObserver([this](SettingsRootProperty p) {
        if (p == SettingsRootProperty::permissionStatus && tab_ == SystemSettingsTab::general) replaceSystemAccessSection();
    });
    wasRecording_ = store_->state().displayedFlowState() == AppFlowState::recording;
    storeObserver_ = store_->addObserver([this](AppStoreProperty p) {
        if (p == AppStoreProperty::state) flowStateChanged();
        if (p != AppStoreProperty::config) return;
        if (tab_ == SystemSettingsTab::general) syncGeneralControls();
        else if (tab_ == SystemSettingsTab::audio) syncAudioControls();
        else if (tab_ == SystemSettingsTab::recordingPanel) recordingPanelConfigChanged();
        else if (tab_ == SystemSettingsTab::wakeWord) rebuild();
    });
    wakeWordObserver_ = store_->wakeWord().addObserver([this](auto) {
        if (tab_ == SystemSettingsTab::wakeWord) rebuild();
    });
    rebuild();
}

SystemSettingsSectionView::~SystemSettingsSectionView() {
    // Leaving the tab or the page never leaves a level test running.
    stopInputLevelTest(true);
    root_.removeObserver(rootObserver_);
    store_->removeObserver(storeObserver_);
    store_->wakeWord().removeObserver(wakeWordObserver_);
}

void SystemSettingsSectionView::rebuild() {
    while (auto* item = layout_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    QWidget* content = nullptr;
    switch (tab_) {
    case SystemSettingsTab::general: content = generalTab(); break;
    case SystemSettingsTab::audio: content = audioTab(); break;
    case SystemSettingsTab::wakeWord: content = wakeWordTab(); break;
    case SystemSettingsTab::recordingPanel: content = recordingPanelTab(); break;
    default:
        // Tabs owned by other pages come from the router's table; they follow the store themselves.
        content = makeSettingsTabPage(tab_, {store_, root_, environment_});
        if (!content) {
            content = new QMText(QString("%1 settings are not available in this build.").arg(QString::fromUtf8(tabTitle(tab_).data())),
                                 qmFont(QMFont::body), QMColor::textSecondary);
            content->setObjectName("settingsPlaceholder");
        }
    }
    layout_->addWidget(content);
}

QWidget* SystemSettingsSectionView::systemAccessSection() {
    auto permissions = root_.permissionStatus();
    std::weak_ptr<bool> alive = alive_;
    auto request = [this, alive](bool microphone) {
        std::weak_ptr<AppStore> weakStore = store_;
        quill::spawn(quill::mainExecutor(), [this, alive, weakStore, microphone]() -> asio::awaitable<void> {
            auto store = weakStore.lock();
            if (!store) co_return;
            bool granted = microphone ? co_await store->requestMicrophonePermission()
                                      : co_await store->requestAccessibilityPermission();
            if (alive.expired()) co_return;
            auto snapshot = root_.permissionStatus();
            (microphone ? snapshot.microphoneGranted : snapshot.accessibilityGranted) = granted;
            root_.setPermissionStatus(snapshot);
        });
    };
    auto* microphone = new SystemPermissionRow("Microphone", "Allows Quillmere to record your voice.", "mic",
                                               permissions.microphoneGranted, "Allow", [request] { request(true); });
    microphone->setObjectName("permission:Microphone");
    auto* typing = new SystemPermissionRow("Type into apps",
                                           "Allows Quillmere to paste or type the final text into the active app.",
                                           "keyboard", permissions.accessibilityGranted, "Grant Access",
                                           [request] { request(false); });
    typing->setObjectName("permission:Type into apps");
    auto* access = new QMSection("System access", std::nullopt, settingsGroup({microphone, typing}));
    access->setObjectName("systemAccessSection");
    return access;
}

void SystemSettingsSectionView::replaceSystemAccessSection() {
    // Only the permission rows change: the rest of the tab stays, so a shortcut being recorded or a
    // slider being dragged is not cut off.
    auto* old = findChild<QWidget*>("systemAccessSection");
    auto* layout = old && old->parentWidget() ? old->parentWidget()->layout() : nullptr;
    if (!layout) return rebuild();
    auto* fresh = systemAccessSection();
    delete layout->replaceWidget(old, fresh);
    old->hide();
    old->deleteLater();
}

QWidget* SystemSettingsSectionView::generalTab() {
    auto* access = systemAccessSection();
    const auto& config = store_->config();
    auto store = store_;
    auto* recorder = new HotkeyRecorderButton(qs(config.pushToTalkHotkey.display));
    recorder->setObjectName("shortcutRecorder");
    recorder->setFixedWidth(180);
    recorder->setRecording(isRecordingHotkey_);
    auto* shortcutRow = new QMFormRow("Start recording", qs(std::string(general_tab::shortcutDetail(isRecordingHotkey_))),
                                      std::nullopt, recorder);
    shortcutRow->setObjectName("shortcutRow");
    recorder->onRecordingChanged = [this, shortcutRow](bool recording) {
        isRecordingHotkey_ = recording;
        shortcutRow->detailLabel()->setText(qs(std::string(general_tab::shortcutDetail(recording))));
    };
    recorder->onCapture = [store](std::uint16_t keyCode, std::uint64_t flags) {
        store->setPushToTalkHotkeyFromMacFlags(general_tab::capturedShortcutDisplay(keyCode, flags), keyCode, flags);
    };
    shortcutRecorder_ = recorder;

    // A slider that relabels itself as it moves and hands the store its whole-number value.
    auto slider = [this](const QString& name, std::int64_t stored, double upper, double step,
                         std::string (*label)(double), std::function<void(double)> set) {
        auto* s = new QMSliderAccessory(double(stored), 0, upper, step, qs(label(double(stored))), 180);
        s->setObjectName(name);
        connect(s, &QMSliderAccessory::valueChanged, this, [s, label, set = std::move(set)](double v) {
            s->setValueLabel(qs(label(v)));
            set(v);
        });
        return s;
    };
    auto* holdSlider = slider("holdToLockSlider", config.hotkeyHoldTriggerDurationSeconds, 15, 1,
                              general_tab::holdToLockLabel, [store](double v) {
                                  store->setHotkeyHoldTriggerDurationSeconds(general_tab::holdToLockStoreValue(v));
                              });
    holdSlider_ = holdSlider;
    auto* shortcut = new QMSection(
        "Shortcut", std::nullopt,
        settingsGroup({shortcutRow,
                 new QMFormRow("Hold-to-lock delay",
                               QString("Hold the shortcut this long to keep recording after you lift your fingers."),
                               std::nullopt, holdSlider)}));

    auto* login = settingsSwitchFor("Launch at login", config.launchAtLoginEnabled,
                                 [this, store](bool v) {
                                     store->setLaunchAtLoginEnabled(v);
                                     // A refused entry leaves the config as it was: show what the desktop has.
                                     syncGeneralControls();
                                 });
    launchAtLogin_ = login;
    auto* autoCheck = settingsSwitchFor("Auto check updates", config.autoCheckUpdatesOnSettingsOpen,
                                     [store](bool v) { store->setAutoCheckUpdatesOnSettingsOpen(v); });
    autoCheckUpdates_ = autoCheck;
    auto* check = new QMButton("Check for Updates", kit::QMButtonVariant::secondary, kit::QMButtonSize::regular);
    check->setObjectName("checkForUpdates");
    auto post = post_;
    connect(check, &QAbstractButton::clicked, this, [post] { if (post) post(checkForUpdatesNotification); });
    auto* updates = new QMSection(
        "Startup & updates", std::nullopt,
        settingsGroup({new QMFormRow("Open at login", QString("Start Quillmere automatically after you sign in to your computer."),
                               std::nullopt, login),
                 new QMFormRow("Check for updates automatically",
                               QString("Look for a new release quietly when this window opens."), std::nullopt, autoCheck),
                 new QMFormRow("Software updates", std::nullopt, std::nullopt, check)}));

    auto* idleSlider = slider("idleReleaseSlider", config.modelIdleReleaseIntervalMinutes, 60, 5,
                              general_tab::idleReleaseLabel, [store](double v) {
                                  store->setModelIdleReleaseIntervalMinutes(general_tab::idleReleaseStoreValue(v));
                              });
    idleSlider_ = idleSlider;
    auto* advanced = new QMSection(
        "Advanced Settings", std::nullopt,
        settingsGroup({new QMFormRow("Free model memory",
                               QString("Unload speech and cleanup models after they have been idle this long."),
                               std::nullopt, idleSlider)}));
    return settingsColumn({access, shortcut, updates, advanced, new OpenSourceLicensesLinkRow});
}

// The general tab is not rebuilt on config changes (a drag or a shortcut recording would be cut off),
// so its controls follow the store here.
void SystemSettingsSectionView::syncGeneralControls() {
    const auto& config = store_->config();
    if (shortcutRecorder_) shortcutRecorder_->setTitle(qs(config.pushToTalkHotkey.display));
    auto setSwitch = [](QAbstractButton* button, bool on) {
        if (!button || button->isChecked() == on) return;
        QSignalBlocker block(button);
        button->setChecked(on);
    };
    setSwitch(launchAtLogin_, config.launchAtLoginEnabled);
    setSwitch(autoCheckUpdates_, config.autoCheckUpdatesOnSettingsOpen);
    auto setSlider = [](QMSliderAccessory* slider, double value, const std::string& label) {
        if (!slider || slider->slider()->isSliderDown()) return;
        QSignalBlocker block(slider);
        slider->setValue(value);
        slider->setValueLabel(qs(label));
    };
    double hold = double(config.hotkeyHoldTriggerDurationSeconds);
    setSlider(holdSlider_, hold, general_tab::holdToLockLabel(hold));
    double idle = double(config.modelIdleReleaseIntervalMinutes);
    setSlider(idleSlider_, idle, general_tab::idleReleaseLabel(idle));
}

QWidget* SystemSettingsSectionView::wakeWordTab() {
    const auto& config = store_->config();
    auto& runtime = store_->wakeWord();
    auto status = wake_word_page::status(runtime.status(), config.wakeWord.enabled, runtime.lastDetectedAt());
    auto store = store_;
    auto* banner = new QMBanner("Experimental", QString(wake_word_page::bannerMessage), QMTone::accent);

    auto* enable = settingsSwitchFor("Wake word", config.wakeWord.enabled, [store](bool v) { store->setWakeWordEnabled(v); });
    auto* statusBox = new QWidget;
    auto* statusRow = new QHBoxLayout(statusBox);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    auto* badge = new QMBadge(qs(status.badge), status.tone, false);
    badge->setObjectName("wakeWordBadge");
    statusRow->addWidget(badge);
    auto* listening = settingsSwitchFor("Wake word listening", runtime.isListeningRequested(),
                                     [store](bool v) { store->setWakeWordListeningRequested(v); });
    listening->setAccessibleDescription(qs(status.badge));
    listening->setEnabled(config.wakeWord.enabled);
    statusRow->addWidget(listening);
    auto* statusFormRow = new QMFormRow("Status", qs(status.detail), std::nullopt, statusBox);
    statusFormRow->setObjectName("wakeWordStatus");
    auto* top = settingsColumn({settingsGroup({new QMFormRow("Enable Wake Word", std::nullopt, QString(wake_word_page::enableHelp), enable),
                                 statusFormRow}),
                        status.unavailableMessage
                            ? new QMBanner("Not listening", qs(*status.unavailableMessage), QMTone::warning)
                            : nullptr},
                       12);

    QList<QMSegment> segments;
    for (const auto& s : wake_word_page::sensitivitySegments()) segments.append({QVariant(int(s.value)), qs(s.title), false, {}});
    auto* sensitivity = new QMSegmentedControl("Wake word sensitivity", segments, kit::QMButtonSize::small);
    sensitivity->setObjectName("wakeWordSensitivity");
    sensitivity->setSelection(int(config.wakeWord.sensitivity));
    connect(sensitivity, &QMSegmentedControl::selected, this,
            [store](const QVariant& v) { store->setWakeWordSensitivity(WakeWordSensitivity(v.toInt())); });
    auto* gating = settingsSwitchFor("Speech detection first", config.wakeWord.listensOnlyDuringSpeech,
                                  [store](bool v) { store->setWakeWordListensOnlyDuringSpeech(v); });
    auto* listeningSection = new QMSection(
        "Listening", std::nullopt,
        settingsGroup({new QMFormRow("Sensitivity", std::nullopt,
                               QString("Strict triggers less often by mistake. Responsive catches quieter or faster speech."),
                               sensitivity),
                 new QMFormRow("Only check during speech", std::nullopt,
                               QString("Runs a speech detector first, so typing, music, and other sounds don't wake the "
                                       "wake word model. Saves energy in noisy rooms, but adds a little work while "
                                       "people talk."),
                               gating)}));

    double silence = config.wakeWord.autoStopSilenceSeconds;
    auto* slider = new QMSliderAccessory(silence, 0, 5, 0.5, qs(wake_word_page::silenceLabel(silence)), 180);
    slider->setObjectName("wakeWordSilence");
    connect(slider, &QMSliderAccessory::valueChanged, this,
            [store](double v) { store->setWakeWordAutoStopSilenceSeconds(v); });
    auto* repeat = settingsSwitchFor("Stop with wake word", config.wakeWord.stopsOnRepeatedWakeWord,
                                  [store](bool v) { store->setWakeWordStopsOnRepeatedWakeWord(v); });
    auto* sounds = settingsSwitchFor("Wake word sounds", config.wakeWord.playsActivationSound,
                                  [store](bool v) { store->setWakeWordPlaysActivationSound(v); });
    auto* recordingSection = new QMSection(
        "Recording", std::nullopt,
        settingsGroup({new QMFormRow("Stop after silence", std::nullopt,
                               QString("Ends the recording once you stop talking for this long. Off keeps recording "
                                       "until you stop it another way. Your recording shortcut always stops it too."),
                               slider),
                 new QMFormRow("Stop by saying \"Hey Voice\" again", std::nullopt,
                               QString("Repeat the wake word to end the recording. The phrase is cut from the end of "
                                       "the audio, so it isn't typed. Works together with Stop after silence."),
                               repeat),
                 new QMFormRow("Play sounds", std::nullopt,
                               QString("Chimes when a recording starts or stops by voice. Start speaking after the chime."),
                               sounds)}));
    auto* lower = settingsColumn({listeningSection, recordingSection});
    lower->setObjectName("wakeWordLowerSections");
    lower->setEnabled(wake_word_page::lowerSectionsEnabled(config));
    return settingsColumn({banner, new QMSection("Wake word", std::nullopt, top), lower});
}

void SystemSettingsSectionView::recordingPanelConfigChanged() {
    const auto& config = store_->config();
    if (panelBuiltFrom_ && previewLines_ && preview_) {
        auto other = config;
        other.notchUI.miniRealtimeChunkLineLimit = panelBuiltFrom_->notchUI.miniRealtimeChunkLineLimit;
        if (other == *panelBuiltFrom_) {
            panelBuiltFrom_ = config;
            if (!previewLines_->slider()->isSliderDown()) {
                QSignalBlocker block(previewLines_);
                previewLines_->setValue(double(config.notchUI.miniRealtimeChunkLineLimit));
            }
            previewLines_->setValueLabel(qs(recording_panel_tab::rows(config.notchUI).previewLinesLabel));
            preview_->setFeed(recording_panel_tab::previewFeed(config, store_->activeProfile()));
            return;
        }
    }
    rebuild();
}

QWidget* SystemSettingsSectionView::recordingPanelTab() {
    panelBuiltFrom_ = store_->config();
    auto feed = recording_panel_tab::previewFeed(store_->config(), store_->activeProfile());
    auto* preview = new RecordingPanelPreviewSurface(feed);
    preview->setObjectName("recordingPanelPreview");
    preview_ = preview;
    const auto& notch = store_->config().notchUI;
    const auto rows = recording_panel_tab::rows(notch);
    auto store = store_;

    auto* enable = settingsSwitchFor("Enable panel", notch.enabled, [store](bool v) { store->setNotchUIEnabled(v); });
    QList<QMSegment> styles;
    for (auto [value, raw] : EnumNames<RecordingOverlayStyle>::cases)
        styles.append({QVariant(int(value)), qs(recording_panel_tab::title(value)), false, {}});
    auto* style = new QMSegmentedControl("Recording overlay style", styles, kit::QMButtonSize::small);
    style->setObjectName("overlayStyle");
    style->setSelection(int(notch.style));
    connect(style, &QMSegmentedControl::selected, this,
            [store](const QVariant& v) { store->setRecordingOverlayStyle(RecordingOverlayStyle(v.toInt())); });

    // A select over some of an enum's values, calling `set` with the chosen one.
    auto select = [this](const QString& label, const auto& choices, auto current, auto set) {
        using T = decltype(current);
        QList<QMOption> options;
        for (const auto& [value, title] : choices) options.append({QVariant(int(value)), qs(title)});
        auto* picker = new QMSelect(label, options, QVariant(int(current)), qs(recording_panel_tab::title(current)),
                                    kit::QMButtonSize::regular);
        picker->setObjectName(label);
        picker->setFixedWidth(200);
        connect(picker, &QMSelect::selected, this, [set](const QVariant& v) { set(T(v.toInt())); });
        return picker;
    };
    auto allOf = [](auto current) {
        using T = decltype(current);
        std::vector<std::pair<T, std::string>> choices;
        for (auto [value, raw] : EnumNames<T>::cases) choices.emplace_back(value, recording_panel_tab::title(value));
        return choices;
    };
    auto* display = select("Notch UI display", allOf(notch.display), notch.display,
                           [store](NotchUIDisplay v) { store->setNotchUIDisplay(v); });
    std::vector<std::pair<RecordingOverlayPlacement, std::string>> placements;
    for (const auto& c : rows.placementOptions) placements.emplace_back(c.value, c.title);
    auto* placement = select("Recording overlay placement", placements, notch.placement,
                             [store](RecordingOverlayPlacement v) { store->setRecordingOverlayPlacement(v); });
    placement->setEnabled(rows.placementEnabled);

    auto* panelBox = new QMGroupBox;
    panelBox->addWidget(new QMFormRow("Show panel while recording",
                                      QString("A small floating panel shows recording status at a glance."),
                                      std::nullopt, enable));
    // Rows below the switch go grey while the panel is off.
    auto addRow = [panelBox, on = rows.controlsEnabled](QWidget* row) {
        panelBox->addWidget(new QMDivider(Qt::Horizontal));
        row->setEnabled(on);
        panelBox->addWidget(row);
    };
    addRow(new QMFormRow("Style", std::nullopt, std::nullopt, style));
    addRow(new QMFormRow("Show panel on", std::nullopt, std::nullopt, display));
    std::optional<QString> placementDetail;
    if (rows.placementDetail) placementDetail = qs(*rows.placementDetail);
    addRow(new QMFormRow("Placement", placementDetail, std::nullopt, placement));
    if (rows.showsPinnedPosition)
        addRow(new QMFormRow("Pinned position", std::nullopt, std::nullopt,
                             select("Recording overlay position", allOf(notch.fixedPosition), notch.fixedPosition,
                                    [store](RecordingOverlayFixedPosition v) { store->setRecordingOverlayFixedPosition(v); })));
    if (rows.showsPreviewLines) {
        auto* lines = new QMSliderAccessory(double(notch.miniRealtimeChunkLineLimit), 2, 10, 1, qs(rows.previewLinesLabel), 180);
        lines->setObjectName("previewLinesSlider");
        previewLines_ = lines;
        connect(lines, &QMSliderAccessory::valueChanged, this, [store](double v) {
            store->setMiniRealtimeChunkLineLimit(general_tab::roundedSliderValue(v));
        });
        addRow(new QMFormRow("Preview lines", QString("How many lines of live text the mini panel can show."),
                             std::nullopt, lines));
    }

    auto* content = settingsGroup({new QMFormRow("Left side", std::nullopt, std::nullopt,
                                           select("Left slot", allOf(notch.leftContent), notch.leftContent,
                                                  [store](NotchUIContent v) { store->setNotchUILeftContent(v); })),
                             new QMFormRow("Right side", std::nullopt, std::nullopt,
                                           select("Right slot", allOf(notch.rightContent), notch.rightContent,
                                                  [store](NotchUIContent v) { store->setNotchUIRightContent(v); }))});
    content->setObjectName("panelContent");
    content->setEnabled(rows.controlsEnabled);
    auto* tab = settingsColumn({new QMSection("Preview", QString("The panel appears only while Quillmere is recording."), preview),
                        new QMSection("Panel", std::nullopt, panelBox), new QMSection("Panel content", std::nullopt, content)});
    // Taller than the window: the page scrolls rather than squeezing the rows.
    tab->setMinimumHeight(tab->sizeHint().height());
    return tab;
}

} // namespace quillmere::ui
