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
class QMSelect;
class QMLevelMeter;
class QMSection;
class QMFormRow;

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
    void setFeed(recording_panel_tab::PreviewFeed feed);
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
    bool isTestingInputLevel() const { return isTestingInputLevel_; }
    double inputTestLevel() const { return inputTestLevel_; }

    // Stops a running level test; unless silent, the store says "Input level test stopped".
    void stopInputLevelTest(bool silent);
    // Starts the level test on the chosen input; nothing while one runs or Background Audio is chosen.
    void startInputLevelTest();
    // The input source picker's choice: a device UID or one of the two pseudo ids.
    void selectInputSource(const std::string& id);

protected:
    void hideEvent(QHideEvent*) override;

private:
    void rebuild();
    QWidget* generalTab();
    QWidget* systemAccessSection();
    void replaceSystemAccessSection();
    QWidget* wakeWordTab();
    QWidget* recordingPanelTab();
    void syncGeneralControls();
    void recordingPanelConfigChanged();
    QWidget* audioTab();
    void syncAudioControls();
    void flowStateChanged();

    std::shared_ptr<AppStore> store_;
    SettingsRootModel& root_;
    SystemSettingsTab tab_;
    SettingsNotificationPoster post_;
    const SettingsWindowEnvironment& environment_;
    QVBoxLayout* layout_;
    std::uint64_t rootObserver_ = 0;
    std::uint64_t storeObserver_ = 0;
    std::uint64_t wakeWordObserver_ = 0;
    bool isRecordingHotkey_ = false;
    QPointer<HotkeyRecorderButton> shortcutRecorder_;
    QPointer<QAbstractButton> launchAtLogin_, autoCheckUpdates_;
    QPointer<QMSliderAccessory> holdSlider_, idleSlider_;
    // Recording panel tab: a change of the preview lines alone keeps the tab (and the slider's drag).
    std::optional<AppConfig> panelBuiltFrom_;
    QPointer<QMSliderAccessory> previewLines_;
    QPointer<RecordingPanelPreviewSurface> preview_;
    // Audio tab: built once and kept in step with the store (a rebuild would end a drag).
    bool isTestingInputLevel_ = false;
    double inputTestLevel_ = 0;
    bool wasRecording_ = false;
    struct AudioControls {
        QPointer<QMSelect> source, preset;
        QPointer<QMLevelMeter> meter;
        QPointer<QAbstractButton> testButton, pauseMedia;
        QPointer<QWidget> backgroundBanner, whileRecording;
        QPointer<QMFormRow> presetRow;
        QPointer<QMSection> speechSection;
        QPointer<QMSliderAccessory> volume, confidence, silence, pause, shortest;
    } audio_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quillmere::ui
