#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "QuillmereApp/App/NotificationCenter.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Shell/MenuBarAudioInput.hpp"
#include "QuillmereApp/Shell/MenuBarRecordModel.hpp"
#include "QuillmereApp/Shell/MenuBarSections.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMPaint.hpp"

class QVBoxLayout;

namespace quillmere {
class AppStore;
}

namespace quillmere::ui {

// A physical key 44 high on a 5-point lip that sinks 4 points while held; a disabled key never sinks.
class MenuBarActionButton final : public QAbstractButton {
    Q_OBJECT
public:
    MenuBarActionButton(QMKeycapKind kind, QWidget* parent = nullptr);
    void setKind(QMKeycapKind kind);
    QMKeycapKind kind() const { return kind_; }
    // A symbol drawn before the text; none while a level meter is shown.
    void setSymbol(const QString& name);
    // The live level in place of the symbol (recording).
    void setLevelMeter(std::optional<double> level);
    QMLevelMeter* levelMeter() const { return meter_; }
    bool isSunk() const { return isDown() && isEnabled(); }
    QRectF keyRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QRectF labelRect() const;
    void placeMeter();
    QMKeycapKind kind_;
    QString symbol_;
    QMLevelMeter* meter_ = nullptr;
};

// What the menu needs from the running program.
struct MenuBarEnvironment {
    // The microphones to offer (the shared device list by default).
    std::function<std::vector<AudioInputDevice>()> devices;
    // The cached permission state, read before showing and at each activation.
    std::function<PermissionsSnapshot()> readPermissions;
    // Opens or brings forward the settings window.
    std::function<void()> openSettings;
    // The program's quit path.
    std::function<void()> quit;
    NotificationCenter* center = &NotificationCenter::shared();
};

// The tray's popup: header, record keys, permissions banner, audio source, profiles and the latest
// transcript, 360 wide, following the store. Sections are rebuilt only when what they show changed.
class MenuBarWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 360;

    MenuBarWindow(std::shared_ptr<AppStore> store, MenuBarEnvironment environment, QWidget* parent = nullptr);
    ~MenuBarWindow() override;

    // Shows the window near `anchor` (the icon, else the pointer), inside that screen's free area.
    void present(const QPoint& anchor);
    // Where a window of this size opens for an anchor on a screen area.
    static QPoint placement(const QPoint& anchor, const QSize& size, const QRect& available);

    void toggleRecording();
    void openSettingsWindow();
    void refreshPermissionStatus();
    const PermissionsSnapshot& permissionStatus() const { return permissionStatus_; }
    bool isSelectingInput() const { return selection_.isSelecting(); }

    // The sections, for tests and screens.
    MenuBarActionButton* recordButton() const { return recordButton_; }
    MenuBarActionButton* wakeButton() const { return wakeButton_; }
    QWidget* banner() const { return banner_; }
    QMSelect* audioSelect() const { return audioSelect_; }
    QAbstractButton* updateButton() const { return updateButton_; }
    QAbstractButton* settingsButton() const { return settingsButton_; }
    QAbstractButton* quitButton() const { return quitButton_; }
    QAbstractButton* copyButton() const { return copyButton_; }
    QWidget* transcriptArea() const { return transcriptArea_; }
    std::vector<QAbstractButton*> profileCards() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    struct Shown;
    void storeChanged();
    void rebuild(bool force);
    void replaceSection(int index, QWidget* section);
    QWidget* makeHeader();
    QWidget* makeRecordAction();
    QWidget* makeBanner();
    QWidget* makeAudioInput();
    void fillAudioOptions(QMSelect* select);
    QWidget* makeProfiles();
    QWidget* makeTranscript();
    void selectInput(const QString& chosen);
    void requestPermission(bool microphone);
    void fitHeight();

    std::shared_ptr<AppStore> store_;
    MenuBarEnvironment environment_;
    PermissionsSnapshot permissionStatus_{false, true, false};
    AudioInputSelection selection_;
    std::unique_ptr<Shown> shown_;
    std::vector<std::uint64_t> observers_;
    std::uint64_t presentationObserver_ = 0;
    std::uint64_t wakeObserver_ = 0;
    QVBoxLayout* column_;
    std::vector<QWidget*> sections_;
    QPointer<MenuBarActionButton> recordButton_;
    QPointer<MenuBarActionButton> wakeButton_;
    QPointer<QWidget> banner_;
    QPointer<QMSelect> audioSelect_;
    QPointer<QAbstractButton> updateButton_;
    QPointer<QAbstractButton> settingsButton_;
    QPointer<QAbstractButton> quitButton_;
    QPointer<QAbstractButton> copyButton_;
    QPointer<QWidget> transcriptArea_;
    QPointer<QWidget> profiles_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quillmere::ui
