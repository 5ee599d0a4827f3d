#pragma once
#include <memory>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "QuillmereApp/Pages/Settings/RecordingPanelTabModel.hpp"
#include "QuillmereApp/Pages/Settings/SettingsRootModel.hpp"

class QVBoxLayout;

namespace quillmere {
class AppStore;
class HotkeyRecorderButton;
}

namespace quillmere::ui {

struct SettingsWindowEnvironment;
class QMSliderAccessory;

// One permission: icon, title and detail, and "Allowed" or the button that asks for it.
class SystemPermissionRow final : public QWidget {
    Q_OBJECT
public:
    SystemPermissionRow(const QString& title, const QString& detail, const QString& systemImage, bool granted,
                        const QString& actionTitle, std::function<void()> action, QWidget* parent = nullptr);
    bool isGranted() const { return granted_; }
    QAbstractButton* actionButton() const { return button_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool granted_;
    QString symbol_;
    QAbstractButton* button_ = nullptr;
};

// The footnote that opens the bundled licence notices in the desktop's text editor.
class OpenSourceLicensesLinkRow final : public QWidget {
    Q_OBJECT
public:
    explicit OpenSourceLicensesLinkRow(QWidget* parent = nullptr);
    QAbstractButton* viewButton() const { return button_; }

private:
    QAbstractButton* button_;
};

// The static mock-up of the recording panel over its dark stage.
class RecordingPanelPreviewSurface final : public QWidget {
    Q_OBJECT
public:
    RecordingPanelPreviewSurface(recording_panel_tab::PreviewFeed feed, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Where the panel mock-up is drawn, in widget coordinates.
    QRectF panelRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    recording_panel_tab::PreviewFeed feed_;
};

// The shared settings page for one tab.
class SystemSettingsSectionView final : public QWidget {
    Q_OBJECT
public:
    SystemSettingsSectionView(std::shared_ptr<AppStore> store, SettingsRootModel& root, SystemSettingsTab tab,
                              const SettingsWindowEnvironment& environment, QWidget* parent = nullptr);
    ~SystemSettingsSectionView() override;
    SystemSettingsTab tab() const { return tab_; }

private:
    void rebuild();
    QWidget* generalTab();
    QWidget* wakeWordTab();
    QWidget* recordingPanelTab();
    void syncGeneralControls();

    std::shared_ptr<AppStore> store_;
    SettingsRootModel& root_;
    SystemSettingsTab tab_;
    SettingsNotificationPoster post_;
    QVBoxLayout* layout_;
    std::uint64_t rootObserver_ = 0;
    std::uint64_t storeObserver_ = 0;
    std::uint64_t wakeWordObserver_ = 0;
    bool isRecordingHotkey_ = false;
    QPointer<HotkeyRecorderButton> shortcutRecorder_;
    QPointer<QAbstractButton> launchAtLogin_, autoCheckUpdates_;
    QPointer<QMSliderAccessory> holdSlider_, idleSlider_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quillmere::ui
