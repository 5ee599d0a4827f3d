#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Pages/Onboarding/OnboardingModel.hpp"

namespace quillmere {

class AppStore;

// What the flow needs of its window and the desktop.
struct OnboardingEnvironment {
    // Reads both permission states without prompting.
    std::function<PermissionsSnapshot()> readPermissions;
    // Closes the window that hosts the flow.
    std::function<void()> closeWindow;
    // Brings the settings window up (after finishing).
    std::function<void()> openSettings;
    // Opens the desktop's accessibility settings.
    std::function<void()> openAccessibilitySettings;
    std::shared_ptr<quill::Clock> clock = quill::Clock::system();
};

enum class OnboardingAction {
    finish,
    finishAndOpenSettings,
    advance,
    back,
    requestVoiceEngine,
    requestMicrophone,
    requestAccessibility,
    resetPractice,
};

struct OnboardingFooterButton {
    enum class Variant { primary, quiet, plain };
    std::string title;
    Variant variant = Variant::primary;
    // Symbol drawn before the title, empty for none.
    std::string systemImage;
    // Return presses it.
    bool isDefault = false;
    OnboardingAction action = OnboardingAction::advance;
    friend bool operator==(const OnboardingFooterButton&, const OnboardingFooterButton&) = default;
};

// The footer: what sits at the leading edge, whether the engine pill follows, and the action buttons.
struct OnboardingFooter {
    enum class Leading { privacyLabel, back, openSettings };
    Leading leading = Leading::back;
    bool showsEnginePill = false;
    std::vector<OnboardingFooterButton> actions;
};

// The first-run flow: the current step and navigation, the footer, live permission status, the voice
// engine's choice and download, the practice baseline and completion. Main thread only; the store is
// observed, and `onChange` runs after anything a view shows may have changed.
class OnboardingFlow final : public std::enable_shared_from_this<OnboardingFlow> {
public:
    static std::shared_ptr<OnboardingFlow> make(std::shared_ptr<AppStore> store, OnboardingEnvironment environment,
                                                OnboardingStep initialStep = OnboardingStep::welcome);
    ~OnboardingFlow();
    OnboardingFlow(const OnboardingFlow&) = delete;
    OnboardingFlow& operator=(const OnboardingFlow&) = delete;

    std::function<void()> onChange;

    // The window appeared: reads permissions, then refreshes the model catalog.
    void appear();

    // Values.
    OnboardingStep step() const { return step_; }
    const PermissionsSnapshot& permissionStatus() const { return permissionStatus_; }
    bool engineRequested() const { return engineRequested_; }
    const std::optional<std::string>& chosenModelID() const { return chosenModelID_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool on);
    const std::optional<std::string>& practiceBaseline() const { return practiceBaseline_; }
    AppStore& store() const { return *store_; }

    // Derived on every call.
    quill::UUID targetProfileID() const;
    std::string onboardingLanguageCode() const;
    std::vector<ModelRecommendation> engineChoices() const;
    std::optional<ModelDescriptor> chosenModel() const;
    bool isChosenModelInstalled() const;
    OnboardingVoiceEngineState voiceEngineState() const;
    std::string latestDictationText() const;
    std::optional<std::string> practiceResult() const;
    std::string talkKeyDisplay() const;
    bool isRecording() const;
    double recordingDuration() const;
    OnboardingFooter footer() const;

    // Operations.
    void perform(OnboardingAction action);
    void advanceStep();
    void stepBack();
    void finishOnboarding();
    void finishAndOpenSettings();
    void selectLanguage(const std::string& code);
    void selectVoiceEngine(const std::string& modelID);
    void requestVoiceEngine();
    void applyChosenModelToProfile();
    void refreshPermissions();
    void requestMicrophone();
    void requestAccessibility();
    void resetPracticeBaseline();
    // The talk-key page's choices: a cap's key or a recorded shortcut, stored as the push-to-talk hotkey.
    void chooseTalkKey(const OnboardingTalkKey& key);
    void captureTalkKey(std::uint16_t keyCode, std::uint64_t flags);

private:
    OnboardingFlow(std::shared_ptr<AppStore> store, OnboardingEnvironment environment, OnboardingStep initialStep);
    void attach();
    void setStep(OnboardingStep step);
    void restartPermissionPoll();
    void changed();
    void observeInstall();

    std::shared_ptr<AppStore> store_;
    OnboardingEnvironment env_;
    OnboardingStep step_;
    PermissionsSnapshot permissionStatus_{false, true, false};
    bool engineRequested_ = false;
    std::optional<std::string> chosenModelID_;
    bool launchAtLogin_ = true;
    std::optional<std::string> practiceBaseline_;
    bool lastChosenInstalled_ = false;
    bool appeared_ = false;
    bool finished_ = false;

    std::uint64_t storeObserver_ = 0;
    std::uint64_t libraryObserver_ = 0;
    std::optional<quill::Task<void>> loadTask_;
    std::optional<quill::Task<void>> pollTask_;
};

// The command that opens the desktop's accessibility settings, by $XDG_CURRENT_DESKTOP.
std::vector<std::string> accessibilitySettingsCommand(std::string_view currentDesktop);

} // namespace quillmere
