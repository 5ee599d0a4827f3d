#include "QuillmereApp/Pages/Diagnostics/DiagnosticsPageModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "Platform/Foundation/NumberFormat.hpp"
#include "QuillmereApp/App/NotificationCenter.hpp"
#include "QuillmereApp/Pages/Home/HomePageModel.hpp"
#include "QuillmereApp/Pages/Settings/SettingsSidebarModel.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere::diagnostics {

std::int64_t downloadableModelCount(const std::vector<ModelDescriptor>& available,
                                    const std::vector<ModelDescriptor>& installed) {
    std::set<std::string> installedIDs;
    for (const auto& model : installed) installedIDs.insert(model.id);
    return std::count_if(available.begin(), available.end(),
                         [&](const ModelDescriptor& model) { return !installedIDs.contains(model.id); });
}

std::string fileSizeText(std::int64_t bytes) {
    if (bytes < 1000) return std::to_string(std::max<std::int64_t>(bytes, 0)) + (bytes == 1 ? " byte" : " bytes");
    static const char* units[] = {"kB", "MB", "GB", "TB", "PB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    return quill::localizedDecimal(value, 1) + " " + units[unit];
}

std::string flowLabel(AppFlowState flow) {
    switch (flow) {
    case AppFlowState::idle: return "Idle";
    case AppFlowState::recording: return "Recording";
    case AppFlowState::transcribing: return "Transcribing";
    case AppFlowState::postProcessing: return "Cleanup";
    case AppFlowState::delivering: return "Delivering";
    case AppFlowState::completed: return "Completed";
    case AppFlowState::error: return "Error";
    }
    return "Idle";
}

std::vector<Row> snapshotRows(const AppStore& store) {
    const auto& library = store.modelLibrary();
    const auto profile = store.activeProfile();
    auto model = library.findModel(store.resolvedModelKey(profile));
    return {
        {"Available models", "Visible in the catalog.", std::to_string(library.availableModels().size())},
        {"Installed models", "Downloaded locally.", std::to_string(library.installedModels().size())},
        {"Downloadable models", "Still available to install.",
         std::to_string(downloadableModelCount(library.availableModels(), library.installedModels()))},
        {"Shared storage", "Estimated model size.", fileSizeText(library.installedModelBytes())},
        {"Use case", "Active workflow.", home::taskText(profile.taskMode)},
        {"Language", "Active profile language.", sidebar::profileLanguageName(profile)},
        {"Recommended model", "Current resolved model.", model ? shortDisplayName(*model) : "No model"},
        {"Model catalog", "Refresh model lists.", ""},
        {"Save settings", "Write the current config.", ""},
    };
}

std::vector<Row> diagnosticsRows(const AppStore& store) {
    const auto& state = store.state();
    std::vector<Row> rows = {
        {"Current flow", "Latest runtime state.", flowLabel(state.displayedFlowState())},
        {"Status", "Latest runtime message.", state.statusMessage},
        {"Onboarding", "Reset setup progress and reopen onboarding like a new user.", ""},
    };
    if (state.lastError) rows.push_back({"Last error", "Most recent failure.", *state.lastError});
    return rows;
}

void resetOnboarding(AppStore& store, const std::function<void()>& activate,
                     const std::function<void(std::string_view)>& post) {
    store.mutateConfig([](AppConfig& config) { config.onboardingCompleted = false; });
    store.scheduleConfigSave();
    home::openSetupGuide(activate, post);
}

std::string percentText(double value) {
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    return std::to_string(std::llround(clamped * 100.0)) + "%";
}

std::string secondsText(double seconds) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.2fs", seconds);
    return buffer;
}

namespace {
std::string closeLabel(RealtimeChunkCloseReason reason) {
    switch (reason) {
    case RealtimeChunkCloseReason::speechEnd: return "Speech end";
    case RealtimeChunkCloseReason::hardMax: return "Hard max";
    case RealtimeChunkCloseReason::stopFlush: return "Stop flush";
    case RealtimeChunkCloseReason::degradedLevelOnly: return "Level-only";
    }
    return "Speech end";
}
std::string optionalSeconds(const std::optional<double>& seconds) { return seconds ? secondsText(*seconds) : "None"; }
} // namespace

std::vector<Tile> audioTiles(const AudioProcessingDiagnosticsSnapshot& s) {
    std::string lastEvent = "No event";
    if (s.latestSpeechEvent)
        lastEvent = *s.latestSpeechEvent == AudioProcessingSpeechEvent::speechStart ? "Speech start" : "Speech end";
    std::string lastClose = "No chunk";
    if (s.latestChunkCloseReason)
        lastClose = closeLabel(*s.latestChunkCloseReason) + " \u00B7 " + optionalSeconds(s.latestChunkDuration);
    return {
        {"Mode", s.captureMode},
        {"Speech", s.isLikelySpeech ? "Speaking" : "Silent"},
        {"Boundary", s.boundaryMode == RealtimeChunkBoundaryMode::silero ? "Silero" : "Level only"},
        {"Silero", s.isSileroProcessing ? "Processing" : (s.isSileroEnabled ? "Enabled" : "Disabled")},
        {"VAD probability", s.latestSileroProbability ? percentText(*s.latestSileroProbability) : "No sample"},
        {"Last event", lastEvent},
        {"Preview chunk", optionalSeconds(s.activePreviewChunkDuration)},
        {"Fast transcribe", optionalSeconds(s.activeFastChunkDuration)},
        {"Emitted segments", std::to_string(s.emittedPreviewChunkCount) + " preview / " +
                                 std::to_string(s.emittedFastChunkCount) + " fast"},
        {"Last close", lastClose},
    };
}

std::string graphTitle(const AudioProcessingDiagnosticsSnapshot& snapshot) {
    return snapshot.isRecording ? "Live signal" : "No active recording";
}

std::string levelText(const AudioProcessingDiagnosticsSnapshot& snapshot) { return "Level " + percentText(snapshot.level); }

double graphY(double value, double height) {
    const double c = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    return height - c * height;
}

GraphGeometry graphGeometry(const AudioProcessingDiagnosticsSnapshot& snapshot,
                            const std::vector<AudioProcessingDiagnosticsSnapshot>& history, double width, double height) {
    GraphGeometry g;
    g.silenceBoundaryY = graphY(snapshot.silenceBoundaryThreshold, height);
    g.speechThresholdY = graphY(snapshot.speechThreshold, height);
    const std::vector<AudioProcessingDiagnosticsSnapshot> single{snapshot};
    const auto& samples = history.empty() ? single : history;
    if (samples.size() < 2) return g;
    const double step = width / double(samples.size() - 1);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double x = step * double(i);
        if (samples[i].isLikelySpeech) g.speechBands.push_back({x, std::max(step, 2.0)});
        g.levelLine.push_back({x, graphY(samples[i].level, height)});
    }
    return g;
}

} // namespace quillmere::diagnostics
