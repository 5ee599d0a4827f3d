#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/History/SessionRecord.hpp"
#include "QuillmereApp/Pages/Home/DashboardMomentumStats.hpp"
#include "QuillmereApp/Pages/Kit/KitTokens.hpp"
#include "QuillmereApp/Store/RuntimeState.hpp"

namespace quillmere {

class AppStore;
class ModelLibraryStore;

namespace home {

enum class HeroMode { setup, live, ready };

// Missing permissions come first, a running session included.
HeroMode heroMode(const PermissionsSnapshot& permissions, AppFlowState flow);

struct StatusText {
    std::string text;
    kit::QMTone tone = kit::QMTone::success;
    std::optional<std::string> tooltip;
};

// "Last session failed" (with the error as tooltip) only for a failed displayed session with an error text.
StatusText readyStatus(const AppRuntimeState& state);
inline constexpr const char* holdText = "Hold";
inline constexpr const char* anywhereText = "anywhere to dictate.";
inline constexpr const char* releaseText = "Release to insert the text where you are typing.";
inline constexpr const char* continueSetupGuideTitle = "Continue Setup Guide";
inline bool showsContinueSetupGuide(const AppConfig& config) { return !config.onboardingCompleted; }

// Widths the layouts need: the shortcut line on one row, and the two cards side by side.
inline constexpr double profilePanelWidth = 280;
inline constexpr double sideBySideCardsWidth = 360 + 12 + 300;
inline constexpr double setupGridMinimumWidth = 3 * 160 + 2 * 12;
bool shortcutFitsOneRow(double available, double holdWidth, double keycapWidth, double anywhereWidth);

struct ProfileRow {
    std::string key;
    std::string value;
};
std::string taskText(ProfileTaskMode mode);
std::string outputText(OutputMode mode);
// Language, Model, Task, Output of the active profile; "No model" when the library does not know its model.
std::vector<ProfileRow> profileRows(const Profile& profile, const std::string& resolvedModelKey,
                                    const ModelLibraryStore& library);
std::vector<ProfileRow> profileRows(const AppStore& store);

// The live form.
struct LiveText {
    bool isRecording = false;
    std::string title;
    kit::QMTone tone = kit::QMTone::accent;
    std::string preview;
};
LiveText liveText(AppFlowState flow, const RecordingPresentationState& presentation, const AppRuntimeState& state);

// The setup form.
struct SetupStep {
    std::string title;
    std::string detail;
    bool isDone = false;
    std::string actionTitle;
    std::optional<std::string> doneActionTitle;
    enum class Action { allowMicrophone, grantAccessibility, openSetupGuide } action;
    // The button shown, if any, and whether it is the primary one.
    std::optional<std::string> buttonTitle() const { return isDone ? doneActionTitle : actionTitle; }
    bool buttonIsPrimary() const { return !isDone; }
};
int remainingStepCount(const PermissionsSnapshot& permissions);
std::string remainingStepsText(int count);
inline constexpr const char* setupHeading = "Give Quillmere a mic and a keyboard.";
std::vector<SetupStep> setupSteps(const PermissionsSnapshot& permissions, const AppConfig& config);

// Brings the application forward, then asks for the onboarding window.
void openSetupGuide(const std::function<void()>& activate, const std::function<void(std::string_view)>& post);
// Each asks the store, then writes its answer into the snapshot the getter reads at that moment.
struct PermissionsBinding {
    std::function<PermissionsSnapshot()> get;
    std::function<void(PermissionsSnapshot)> set;
};
quill::Task<void> allowMicrophone(std::shared_ptr<AppStore> store, PermissionsBinding binding);
quill::Task<void> grantAccessibility(std::shared_ptr<AppStore> store, PermissionsBinding binding);

// The momentum section and the activity card.
std::string momentumFooter(const DashboardMomentumStats& stats);
struct Tile {
    std::string label;
    std::string value;
    std::optional<std::string> detail;
    bool emphasized = false;
};
std::vector<Tile> momentumTiles(const DashboardMomentumStats& stats);
// max(8, words x 110 / busiest), busiest at least 1.
std::vector<double> barHeights(const std::vector<DashboardMomentumStats::DayPoint>& points);
std::string columnAccessibilityLabel(const DashboardMomentumStats::DayPoint& point);
inline constexpr double chartBarMaxHeight = 110;

// The recent transcripts card: at most five of the loaded records.
inline constexpr const char* recentEmptyText = "Your latest transcripts will show up here.";
struct RecentRow {
    UUID id;
    std::string time;
    std::string profile;
    std::string transcript;
    bool isCompleted = false;
    bool isFailed = false;
    std::string wordsText; // "42 w" when not failed
    bool canCopy = false;
};
std::vector<RecentRow> recentRows(const std::vector<SessionRecord>& records, const quill::Calendar& calendar);

} // namespace home
} // namespace quillmere
