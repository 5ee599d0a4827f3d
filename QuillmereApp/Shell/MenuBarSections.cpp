#include "QuillmereApp/Shell/MenuBarSections.hpp"

#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

MenuBarHeaderStatus menuBarHeaderStatus(const AppRuntimeState& state) {
    if (state.isModelWarmupInProgress) return {"Warming up model", kit::QMTone::accent};
    switch (state.displayedFlowState()) {
    case AppFlowState::recording: return {"Listening", kit::QMTone::danger};
    case AppFlowState::transcribing: return {"Transcribing", kit::QMTone::accent};
    case AppFlowState::postProcessing: return {"Cleaning up", kit::QMTone::accent};
    case AppFlowState::delivering: return {"Inserting text", kit::QMTone::accent};
    case AppFlowState::error: return {"Last session failed", kit::QMTone::warning};
    case AppFlowState::idle:
    case AppFlowState::completed: break;
    }
    return {"Ready", kit::QMTone::success};
}

std::string profileSummary(const Profile& profile, const std::string& modelName) {
    const TranscriptionLanguage language(TranscriptionLanguage::normalizedCode(profile.preferredLanguage));
    const auto label = language.rawValue() == "auto" ? std::string("Auto language") : language.displayName();
    return label + " · " + modelName;
}

std::vector<MenuBarProfileCardModel> menuBarProfileCards(
    const AppConfig& config, const std::function<std::string(const quill::UUID&)>& modelName) {
    std::vector<MenuBarProfileCardModel> cards;
    for (const auto& profile : config.profiles) {
        cards.push_back({profile.id, profile.name, profileSummary(profile, modelName(profile.id)),
                         profile.id == config.activeProfileID});
    }
    return cards;
}

std::string latestTranscriptText(const AppRuntimeState& state) {
    const auto* session = state.displayedSession();
    return session ? session->processedTranscript : std::string();
}

std::string latestTranscriptHint(const AppRuntimeState& state) {
    switch (state.displayedFlowState()) {
    case AppFlowState::transcribing:
    case AppFlowState::postProcessing:
    case AppFlowState::delivering:
        return "Your result will appear here when transcription finishes.";
    default:
        return "Start a recording to see the latest result here.";
    }
}

bool permissionsBannerVisible(const PermissionsSnapshot& snapshot) {
    return !snapshot.microphoneGranted || !snapshot.accessibilityGranted;
}

std::vector<std::string> permissionsBannerButtons(const PermissionsSnapshot& snapshot) {
    std::vector<std::string> buttons;
    if (!snapshot.microphoneGranted) buttons.emplace_back("Allow Microphone");
    if (!snapshot.accessibilityGranted) buttons.emplace_back("Allow Typing");
    return buttons;
}

} // namespace quillmere
