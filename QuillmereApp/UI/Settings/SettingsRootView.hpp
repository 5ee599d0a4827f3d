#pragma once
#include <memory>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/Pages/Settings/SettingsRootModel.hpp"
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
};

// The "Update" pill of the sidebar header; empty without an offer.
class UpdateAvailableBadge final : public QAbstractButton {
    Q_OBJECT
public:
    UpdateAvailableBadge(std::optional<UpdateAvailabilityState> update, double size, std::shared_ptr<quill::Clock> clock,
                         SettingsNotificationPoster post, QWidget* parent = nullptr);
    UpdateBadgeModel& model() { return model_; }
    QSize sizeHint() const override;
    QWidget* tooltipCard() const { return card_; }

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
    QPointer<QWidget> card_;
};

// The settings window's content: the 272-wide sidebar, a divider and the page under its header.
// Built at each opening and dropped at close, so a new window starts on Home.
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
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void rebuildSidebar();
    void rebuildDetail();
    QWidget* makeToolbar();
    QWidget* makePage(SettingsPageKind kind);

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
    SettingsPageKind shownKind_ = SettingsPageKind::home;
    SystemSettingsTab shownTab_ = SystemSettingsTab::general;
};

} // namespace quillmere::ui
