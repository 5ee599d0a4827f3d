#pragma once
#include <optional>
#include <memory>
#include <utility>

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Pages/Settings/SettingsRootModel.hpp"
#include "QuillmereApp/Pages/Settings/SettingsSidebarModel.hpp"
#include "QuillmereApp/Pages/Settings/UpdateBadgeModel.hpp"
#include "QuillmereApp/Store/RuntimeState.hpp"

class QVBoxLayout;

namespace quillmere {
class AppStore;
}

namespace quillmere::ui {

// What the settings window needs from the application shell.
struct SettingsWindowEnvironment {
    SettingsNotificationPoster post;
    PermissionSnapshotReader readPermissions;
    std::shared_ptr<quill::Clock> clock = quill::Clock::system();
    const BundleInfo* bundle = &BundleInfo::main();
    // The microphones on offer now; read whenever the audio tab shows them.
    std::function<std::vector<AudioInputDevice>()> inputDevices = [] { return availableInputDevices(); };
};

// The card under the update pill: it grows from 0.98 and fades in, and shrinks and fades out again.
class UpdateTooltipCard final : public QWidget {
    Q_OBJECT
public:
    UpdateTooltipCard(const QString& message, QWidget* parent);
    // 0 hidden ... 1 shown; drawn as the opacity, and the scale from 0.98 to 1.
    double progress() const { return progress_; }
    double drawnScale() const { return 0.98 + 0.02 * progress_; }
    // Eases out to `target` over `milliseconds` (at once with the kit's animations off), then calls `done`.
    void animateTo(double target, int milliseconds, std::function<void()> done = {});
    QVariantAnimation* animation() const { return animation_; }
    const QString& message() const { return message_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString message_;
    double progress_ = 0;
    QPointer<QVariantAnimation> animation_;
};

// The "Update" pill of the sidebar header; empty without an offer.
class UpdateAvailableBadge final : public QAbstractButton {
    Q_OBJECT
public:
    UpdateAvailableBadge(std::optional<UpdateAvailabilityState> update, double size, std::shared_ptr<quill::Clock> clock,
                         SettingsNotificationPoster post, QWidget* parent = nullptr);
    // A badge rebuilt away takes its card with it.
    ~UpdateAvailableBadge() override;
    UpdateBadgeModel& model() { return model_; }
    QSize sizeHint() const override;
    UpdateTooltipCard* tooltipCard() const { return card_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void placeCard();
    std::optional<UpdateAvailabilityState> update_;
    double size_;
    UpdateBadgeModel model_;
    QPointer<UpdateTooltipCard> card_;
};

// The product's mark in the sidebar header: the "BrandMark" resource, else the application icon, else
// the waveform on the accent colour. Clipped to a rounded square; silent to assistive technologies.
class SettingsAppIconBadge final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsAppIconBadge(QWidget* parent = nullptr);
    // The image shown; null when the drawn fallback is used.
    const QPixmap& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap image_;
};

// The settings window's content: the 272-wide sidebar, a divider and the page under its header.
// Built at each opening and dropped at close, so a new window starts on Home. Its sidebar and page
// are built when it is first polished, so only the page shown by then is made.
class SettingsRootView final : public QWidget {
    Q_OBJECT
public:
    SettingsRootView(std::shared_ptr<AppStore> store, SettingsWindowEnvironment environment, QWidget* parent = nullptr);
    ~SettingsRootView() override;

    SettingsRootModel& model() { return *model_; }
    QWidget* sidebar() const { return sidebar_; }
    QWidget* detail() const { return detail_; }
    QWidget* page() const { return page_; }

protected:
    bool event(QEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void buildPending();
    void rebuildSidebar();
    void rebuildDetail();
    QWidget* makeToolbar();

    std::shared_ptr<AppStore> store_;
    SettingsWindowEnvironment environment_;
    std::unique_ptr<SettingsRootModel> model_;
    QWidget* sidebar_;
    QWidget* detail_;
    QVBoxLayout* sidebarLayout_;
    QVBoxLayout* detailLayout_;
    QPointer<QWidget> page_;
    QPointer<QWidget> toolbar_;
    std::vector<std::uint64_t> storeObservers_;
    std::uint64_t historyObserver_ = 0;
    std::uint64_t modelObserver_ = 0;
    bool shown_ = false;
    bool sidebarPending_ = true;
    bool detailPending_ = true;
    SettingsPageKind shownKind_ = SettingsPageKind::home;
    SystemSettingsTab shownTab_ = SystemSettingsTab::general;
    std::optional<SettingsSelection> shownSelection_;
    std::optional<std::pair<SettingsSidebarContent, std::optional<UpdateAvailabilityState>>> shownSidebar_;
};

} // namespace quillmere::ui
