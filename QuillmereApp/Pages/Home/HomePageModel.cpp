#include "QuillmereApp/Pages/Home/HomePageModel.hpp"

#include <algorithm>

#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Foundation/CalendarText.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/App/NotificationCenter.hpp"
#include "QuillmereApp/Pages/Settings/SettingsSidebarModel.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere::home {

HeroMode heroMode(const PermissionsSnapshot& permissions, AppFlowState flow) {
    if (!permissions.microphoneGranted || !permissions.accessibilityGranted) return HeroMode::setup;
    switch (flow) {
    case AppFlowState::recording:
    case AppFlowState::transcribing:
    case AppFlowState::postProcessing:
    case AppFlowState::delivering: return HeroMode::live;
    default: return HeroMode::ready;
    }
}

StatusText readyStatus(const AppRuntimeState& state) {
    if (state.lastError && !state.lastError->empty() && state.displayedFlowState() == AppFlowState::error)
        return {"Last session failed", kit::QMTone::danger, *state.lastError};
    return {"Ready to type", kit::QMTone::success, std::nullopt};
}

bool shortcutFitsOneRow(double available, double holdWidth, double keycapWidth, double anywhereWidth) {
    return holdWidth + 10 + keycapWidth + 10 + anywhereWidth <= available;
}

std::string taskText(ProfileTaskMode mode) {
    return mode == ProfileTaskMode::pushToTalk ? "Quick dictation" : "Audio file transcription";
}

std::string outputText(OutputMode mode) {
    switch (mode) {
    case OutputMode::insertAtCursorPreferred: return "Insert at cursor";
    case OutputMode::clipboardOnly: return "Clipboard only";
    case OutputMode::doNothing: return "Do nothing";
    }
    return "Insert at cursor";
}

std::vector<ProfileRow> profileRows(const Profile& profile, const std::string& resolvedModelKey,
                                    const ModelLibraryStore& library) {
    auto model = library.findModel(resolvedModelKey);
    return {
        {"Language", sidebar::profileLanguageName(profile)},
        {"Model", model ? shortDisplayName(*model) : "No model"},
        {"Task", taskText(profile.taskMode)},
        {"Output", outputText(profile.outputMode)},
    };
}

std::vector<ProfileRow> profileRows(const AppStore& store) {
    auto profile = store.activeProfile();
    return profileRows(profile, store.resolvedModelKey(profile), store.modelLibrary());
}

LiveText liveText(AppFlowState flow, const RecordingPresentationState& presentation, const AppRuntimeState& state) {
    LiveText live;
    live.isRecording = flow == AppFlowState::recording;
    switch (flow) {
    case AppFlowState::recording: live.title = "Listening"; live.tone = kit::QMTone::danger; break;
    case AppFlowState::postProcessing: live.title = "Cleaning up"; break;
    case AppFlowState::delivering: live.title = "Inserting text"; break;
    default: live.title = "Transcribing"; break;
    }
    auto preview = quill::trimmingWhitespaceAndNewlines(presentation.realtimePreviewText());
    if (!preview.empty()) {
        live.preview = preview;
    } else if (live.isRecording) {
        live.preview = presentation.isRealtimePreviewEnabled() ? "Speak now. The live preview appears here." : "Speak now.";
    } else {
        live.preview = state.statusMessage;
    }
    return live;
}

int remainingStepCount(const PermissionsSnapshot& permissions) {
    return int(!permissions.microphoneGranted) + int(!permissions.accessibilityGranted);
}

std::string remainingStepsText(int count) {
    return count == 1 ? "1 step before you can dictate" : std::to_string(count) + " steps before you can dictate";
}

std::vector<SetupStep> setupSteps(const PermissionsSnapshot& permissions, const AppConfig& config) {
    using A = SetupStep::Action;
    return {
        {"Microphone", "Needed to hear you while you hold the shortcut.", permissions.microphoneGranted,
         "Allow Microphone", std::nullopt, A::allowMicrophone},
        {"Type into apps", "Accessibility access lets Quillmere insert text at your cursor.",
         permissions.accessibilityGranted, "Grant Access", std::nullopt, A::grantAccessibility},
        {"Welcome guide", "Pick a language, a model, and your shortcut.", config.onboardingCompleted,
         "Continue Setup", std::string("Open Guide"), A::openSetupGuide},
    };
}

void openSetupGuide(const std::function<void()>& activate, const std::function<void(std::string_view)>& post) {
    if (activate) activate();
    if (post) post(NotificationCenter::openOnboarding);
}

namespace {
// Asks the store, then writes the answer (granted or not) into the snapshot as it is at that moment.
quill::Task<void> requestPermission(std::shared_ptr<AppStore> store, PermissionsBinding binding,
                                    bool PermissionsSnapshot::*field) {
    return quill::spawn(quill::mainExecutor(), [store, binding, field]() -> asio::awaitable<void> {
        const bool granted = field == &PermissionsSnapshot::microphoneGranted
                                 ? co_await store->requestMicrophonePermission()
                                 : co_await store->requestAccessibilityPermission();
        auto snapshot = binding.get();
        snapshot.*field = granted;
        binding.set(snapshot);
    });
}
} // namespace

quill::Task<void> allowMicrophone(std::shared_ptr<AppStore> store, PermissionsBinding binding) {
    return requestPermission(std::move(store), std::move(binding), &PermissionsSnapshot::microphoneGranted);
}

quill::Task<void> grantAccessibility(std::shared_ptr<AppStore> store, PermissionsBinding binding) {
    return requestPermission(std::move(store), std::move(binding), &PermissionsSnapshot::accessibilityGranted);
}

std::string momentumFooter(const DashboardMomentumStats& stats) {
    std::string lead = stats.completedSessionCount < 1 ? "Start transcribing to build a visible practice streak for the "
                                                       : "A quick look at the progress your sessions made in the ";
    return lead + std::string(footerPhrase(stats.range)) + ".";
}

std::vector<Tile> momentumTiles(const DashboardMomentumStats& stats) {
    const std::string suffix(tileSuffix(stats.range));
    const auto streak = stats.currentStreakDays;
    return {
        {"Sessions", std::to_string(stats.completedSessionCount), compactCount(stats.rangeSessionCount) + " " + suffix,
         false},
        {"Words captured", compactCount(stats.totalProcessedWords),
         compactCount(stats.rangeProcessedWords) + " " + suffix, false},
        {"Time saved", compactDuration(stats.savedTypingSeconds), std::string("vs. typing at 40 wpm"), true},
        {"Current streak", streak == 1 ? "1 day" : std::to_string(streak) + " days",
         std::string(streak > 0 ? "active practice streak" : "record today to start"), false},
    };
}

std::vector<double> barHeights(const std::vector<DashboardMomentumStats::DayPoint>& points) {
    std::int64_t busiest = 0;
    for (const auto& p : points) busiest = std::max(busiest, p.wordCount);
    const double m = busiest < 1 ? 1.0 : double(busiest);
    std::vector<double> heights;
    for (const auto& p : points) heights.push_back(std::max(8.0, double(p.wordCount) * chartBarMaxHeight / m));
    return heights;
}

std::string columnAccessibilityLabel(const DashboardMomentumStats::DayPoint& point) {
    return point.accessibilityDate + ", " + std::to_string(point.wordCount) + " words, " +
           std::to_string(point.sessionCount) + " sessions";
}

std::vector<RecentRow> recentRows(const std::vector<SessionRecord>& records, const quill::Calendar& calendar) {
    std::vector<RecentRow> rows;
    for (std::size_t i = 0; i < records.size() && i < 5; ++i) {
        const auto& r = records[i];
        RecentRow row;
        row.id = r.id;
        row.time = quill::shortTimeText(calendar, r.createdAt);
        row.profile = r.profileName ? *r.profileName : "Session";
        row.transcript = r.displayTranscript();
        row.isCompleted = r.status == SessionRecordStatus::completed;
        row.isFailed = r.status == SessionRecordStatus::failed;
        if (!row.isFailed) row.wordsText = std::to_string(r.processedWordCount) + " w";
        row.canCopy = !r.processedTranscript.empty();
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace quillmere::home
