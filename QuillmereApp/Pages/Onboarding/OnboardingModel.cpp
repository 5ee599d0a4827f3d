#include "QuillmereApp/Pages/Onboarding/OnboardingModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "Platform/Input/KeyCodes.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Services/Hotkeys/HotkeyDisplayNames.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"

namespace quillmere {

namespace {

constexpr std::string_view kUnifiedEnglish = "Brookworks/parakeet-unified-en-0.6b-coreml";
constexpr std::string_view kEnglishV2 = "Brookworks/parakeet-tdt-0.6b-v2-coreml";
constexpr std::string_view kUltra = "Brookworks/parakeet-ultra-coreml";
constexpr std::string_view kMultilingualV3 = "Brookworks/parakeet-tdt-0.6b-v3-coreml";
constexpr std::string_view kStreaming = "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";

bool listsLanguage(const ModelDescriptor& model, const std::string& language) {
    return std::any_of(model.languages.begin(), model.languages.end(),
                       [&](const TranscriptionLanguage& l) { return l.rawValue() == language; });
}

} // namespace

std::optional<OnboardingStep> onboardingStepFromRaw(int raw) {
    if (raw < 0 || raw > static_cast<int>(OnboardingStep::done)) return std::nullopt;
    return static_cast<OnboardingStep>(raw);
}

const std::array<OnboardingStep, 8>& allOnboardingSteps() {
    static const std::array<OnboardingStep, 8> steps{OnboardingStep::welcome,    OnboardingStep::language,
                                                     OnboardingStep::voiceEngine, OnboardingStep::microphone,
                                                     OnboardingStep::typing,     OnboardingStep::talkKey,
                                                     OnboardingStep::tryIt,      OnboardingStep::done};
    return steps;
}

const std::array<OnboardingStep, 6>& onboardingProgressSteps() {
    static const std::array<OnboardingStep, 6> steps{OnboardingStep::language, OnboardingStep::voiceEngine,
                                                     OnboardingStep::microphone, OnboardingStep::typing,
                                                     OnboardingStep::talkKey, OnboardingStep::tryIt};
    return steps;
}

std::string_view progressTitle(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::language: return "Language";
    case OnboardingStep::voiceEngine: return "Voice engine";
    case OnboardingStep::microphone: return "Microphone";
    case OnboardingStep::typing: return "Typing";
    case OnboardingStep::talkKey: return "Talk key";
    case OnboardingStep::tryIt: return "Try it";
    case OnboardingStep::welcome:
    case OnboardingStep::done: return "";
    }
    return "";
}

bool showsProgressBar(OnboardingStep step) {
    return step != OnboardingStep::welcome && step != OnboardingStep::done;
}

bool showsEnginePill(OnboardingStep step) {
    return step != OnboardingStep::welcome && step != OnboardingStep::voiceEngine;
}

namespace onboarding_keys {
const OnboardingTalkKey& fn() {
    static const OnboardingTalkKey key{"fn", "fn", "Fn", 63, kFunctionFlag};
    return key;
}
const OnboardingTalkKey& rightCommand() {
    static const OnboardingTalkKey key{"rightCommand", "⌘", "Right Command", 54, kCommandFlag};
    return key;
}
const OnboardingTalkKey& rightOption() {
    static const OnboardingTalkKey key{"rightOption", "⌥", "Right Option", 61, kOptionFlag};
    return key;
}
} // namespace onboarding_keys

const std::vector<OnboardingKeyCap>& onboardingKeyboard() {
    using namespace onboarding_keys;
    static const std::vector<OnboardingKeyCap> keyboard{
        {"fn", "fn", 52, std::nullopt, fn()},
        {"control", "⌃", 52, std::nullopt, std::nullopt},
        {"leftOption", "⌥", 52, std::nullopt, std::nullopt},
        {"leftCommand", "⌘", 64, std::nullopt, std::nullopt},
        {"space", "space", 200, std::nullopt, std::nullopt},
        {"rightCommand", "⌘", 64, rightCommand(), rightCommand()},
        {"rightOption", "⌥", 52, rightOption(), rightOption()},
    };
    return keyboard;
}

bool isChosenTalkKey(const OnboardingKeyCap& cap, std::int64_t storedKeyCode) {
    return cap.represents && cap.represents->keyCode == storedKeyCode;
}

const std::vector<OnboardingLanguageChoice>& OnboardingLanguageChoice::featured() {
    static const std::vector<OnboardingLanguageChoice> choices{
        {"en", "English"}, {"vi", "Tiếng Việt"}, {"es", "Español"},
        {"ja", "日本語"},   {"fr", "Français"},  {"de", "Deutsch"},
    };
    return choices;
}

bool isFeaturedLanguage(std::string_view code) {
    const auto& featured = OnboardingLanguageChoice::featured();
    return std::any_of(featured.begin(), featured.end(), [&](const auto& c) { return c.code == code; });
}

std::vector<ModelRecommendation> onboardingEngineChoices(const std::string& language,
                                                         const std::vector<ModelDescriptor>& catalog,
                                                         const std::vector<ModelRecommendation>& candidates) {
    std::map<std::string, const ModelRecommendation*> byID;
    for (const auto& c : candidates) byID.try_emplace(c.model.id, &c);

    static const std::vector<std::string_view> english{kUnifiedEnglish, kEnglishV2};
    static const std::vector<std::string_view> multilingual{kUltra, kMultilingualV3, kStreaming};
    const auto& preferred = language == "en" ? english : multilingual;

    std::vector<std::string_view> supported;
    for (auto id : preferred) {
        auto entry = std::find_if(catalog.begin(), catalog.end(), [&](const ModelDescriptor& m) { return m.id == id; });
        if (entry != catalog.end() && listsLanguage(*entry, language)) supported.push_back(id);
    }
    const bool hasBatchMultilingual =
        std::find(supported.begin(), supported.end(), kMultilingualV3) != supported.end() ||
        std::find(supported.begin(), supported.end(), kUltra) != supported.end();
    // The streaming model is not moved ahead of a batch model that fits; it may still follow later.
    if (hasBatchMultilingual) std::erase(supported, kStreaming);

    std::vector<ModelRecommendation> result;
    std::set<std::string> seen;
    for (auto id : supported) {
        auto it = byID.find(std::string(id));
        if (it != byID.end() && seen.insert(it->first).second) result.push_back(*it->second);
    }
    for (const auto& c : candidates) {
        if (seen.insert(c.model.id).second) result.push_back(c);
    }
    if (result.size() > 3) result.resize(3);
    return result;
}

std::string moreLanguagesLabel(const std::string& selectedCode, const std::vector<LanguagePickerSection>& sections) {
    if (isFeaturedLanguage(selectedCode) || selectedCode == "auto") return "More languages…";
    for (const auto& section : sections) {
        for (const auto& option : section.options) {
            if (option.language.rawValue() == selectedCode) return option.language.displayName();
        }
    }
    return TranscriptionLanguage(quill::lowercasedInCurrentLocale(quill::trimmingWhitespaceAndNewlines(selectedCode)))
        .displayName();
}

std::string languageForSwitchCheckbox(bool on) {
    return on ? "auto" : "en";
}

std::string ratingStars(int rating) {
    const int filled = std::clamp(rating, 0, 5);
    std::string text;
    for (int i = 0; i < 5; ++i) text += i < filled ? "★" : "☆";
    return text;
}

std::string engineDetailLine(const ModelRecommendation& recommendation) {
    const auto& model = recommendation.model;
    std::string line;
    if (model.sizeBytes) line = formatFileByteCount(*model.sizeBytes) + " · ";
    line += "Speed " + ratingStars(model.speedRating) + " · Accuracy " + ratingStars(model.accuracyRating);
    return line;
}

std::string onboardingPercentText(double progress) {
    const double scaled = progress * 100;
    if (!std::isfinite(scaled)) return "0%";
    return std::to_string(static_cast<long long>(std::round(scaled))) + "%";
}

std::string progressAccessibilityLabel(OnboardingStep current) {
    const auto& steps = onboardingProgressSteps();
    auto it = std::find(steps.begin(), steps.end(), current);
    const long position = it == steps.end() ? 0 : it - steps.begin();
    return "Step " + std::to_string(position + 1) + " of " + std::to_string(steps.size()) + ", " +
           std::string(progressTitle(current));
}

std::string formatRecordingDuration(double seconds) {
    long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::optional<CapturedTalkKey> captureTalkKey(std::uint16_t keyCode, std::uint64_t flags) {
    const std::uint64_t modifiers = flags & onboarding_keys::kModifierMask;
    if (keyCode == quill::input::vk::kEscape && modifiers == 0) return std::nullopt;
    return CapturedTalkKey{hotkeyShortcutDisplayText(keyCode, modifiers), keyCode, flags};
}

} // namespace quillmere
