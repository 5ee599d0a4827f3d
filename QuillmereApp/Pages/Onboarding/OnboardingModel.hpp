#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereApp/App/LanguagePicker.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Models/ModelRecommendationService.hpp"

namespace quillmere {

// The first-run steps in the order the flow walks them.
enum class OnboardingStep : int { welcome = 0, language, voiceEngine, microphone, typing, talkKey, tryIt, done };

std::optional<OnboardingStep> onboardingStepFromRaw(int raw);
const std::array<OnboardingStep, 8>& allOnboardingSteps();
// The six steps the progress bar shows (all but welcome and done).
const std::array<OnboardingStep, 6>& onboardingProgressSteps();
std::string_view progressTitle(OnboardingStep step);
bool showsProgressBar(OnboardingStep step);
bool showsEnginePill(OnboardingStep step);

// A key that can be the push-to-talk key. Flags are the device-independent ones the recorder reports.
struct OnboardingTalkKey {
    std::string id;
    std::string symbol;
    std::string display;
    std::uint16_t keyCode = 0;
    std::uint64_t modifierFlags = 0;
    friend bool operator==(const OnboardingTalkKey&, const OnboardingTalkKey&) = default;
};

namespace onboarding_keys {
inline constexpr std::uint64_t kFunctionFlag = 0x800000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kModifierMask = 0x9E0000;
const OnboardingTalkKey& fn();
const OnboardingTalkKey& rightCommand();
const OnboardingTalkKey& rightOption();
} // namespace onboarding_keys

// One key of the drawn keyboard strip. Fn raises no key event on Linux, so its cap offers no choice
// (it still shows as selected when a stored hotkey names it).
struct OnboardingKeyCap {
    std::string id;
    std::string symbol;
    int width = 0;
    std::optional<OnboardingTalkKey> choice;
    // The talk key this cap stands for when it is the stored one, choosable or not.
    std::optional<OnboardingTalkKey> represents;
};
const std::vector<OnboardingKeyCap>& onboardingKeyboard();

// True when the cap stands for a talk key whose key code is the stored one; flags are not compared.
bool isChosenTalkKey(const OnboardingKeyCap& cap, std::int64_t storedKeyCode);

struct OnboardingLanguageChoice {
    std::string code;
    std::string nativeName;
    static const std::vector<OnboardingLanguageChoice>& featured();
};
bool isFeaturedLanguage(std::string_view code);

// The state of the chosen voice engine.
struct OnboardingVoiceEngineState {
    enum class Kind { downloading, notStarted, ready, failed, unavailable };
    Kind kind = Kind::notStarted;
    double progress = 0; // only for downloading

    static OnboardingVoiceEngineState downloading(double p) { return {Kind::downloading, p}; }
    static OnboardingVoiceEngineState notStarted() { return {Kind::notStarted, 0}; }
    static OnboardingVoiceEngineState ready() { return {Kind::ready, 0}; }
    static OnboardingVoiceEngineState failed() { return {Kind::failed, 0}; }
    static OnboardingVoiceEngineState unavailable() { return {Kind::unavailable, 0}; }

    friend bool operator==(const OnboardingVoiceEngineState& a, const OnboardingVoiceEngineState& b) {
        return a.kind == b.kind && (a.kind != Kind::downloading || a.progress == b.progress);
    }
};

// At most three engines for the language: the preferred ones the catalog supports first, then the
// candidates in their order; each model once.
std::vector<ModelRecommendation> onboardingEngineChoices(const std::string& language,
                                                         const std::vector<ModelDescriptor>& catalog,
                                                         const std::vector<ModelRecommendation>& candidates);

// Texts of the step pages.
std::string moreLanguagesLabel(const std::string& selectedCode, const std::vector<LanguagePickerSection>& sections);
// The "I switch between languages" checkbox: on is automatic detection, off is English.
std::string languageForSwitchCheckbox(bool on);
std::string ratingStars(int rating);
std::string engineDetailLine(const ModelRecommendation& recommendation);
// p × 100 rounded half away from zero, then "%".
std::string onboardingPercentText(double progress);
std::string progressAccessibilityLabel(OnboardingStep current);
std::string formatRecordingDuration(double seconds);

// What the recorder's capture becomes: display text, key code and the flags as received. None for a
// lone Escape, which only ends recording.
struct CapturedTalkKey {
    std::string display;
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    friend bool operator==(const CapturedTalkKey&, const CapturedTalkKey&) = default;
};
std::optional<CapturedTalkKey> captureTalkKey(std::uint16_t keyCode, std::uint64_t flags);

} // namespace quillmere
