#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Indicator/IndicatorPorts.hpp"
#include "QuillmereApp/Indicator/IndicatorStoreSource.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelModel.hpp"
#include "QuillmereApp/Indicator/RecordingOverlayFocusResolver.hpp"

namespace quillmere {

class AppStore;

// What must not change while a caret-tracking step waits for the focus answer or the caret read.
struct PlacementTrackingSignature {
    bool enabled = false;
    RecordingOverlayStyle style = RecordingOverlayStyle::notch;
    RecordingOverlayPlacement placement = RecordingOverlayPlacement::notch;
    RecordingOverlayFixedPosition fixedPosition = RecordingOverlayFixedPosition::bottomRight;
    NotchUIDisplay display = NotchUIDisplay::activeScreen;
    AppFlowState flow = AppFlowState::idle;
    OutputMode outputMode = OutputMode::insertAtCursorPreferred;
    InsertTargetPreference insertTargetPreference = InsertTargetPreference::originalField;
    std::optional<quill::UUID> sessionID;
    static PlacementTrackingSignature of(const PanelSnapshot& snapshot);
    friend bool operator==(const PlacementTrackingSignature&, const PlacementTrackingSignature&) = default;
};

// Turns the store's state into the recording indicator: fills the model, shows, places and hides the
// panel, and shows the outcome of a finished session. Observes the store from outside; main thread only.
class RecordingIndicatorPanelController {
public:
    RecordingIndicatorPanelController(IndicatorPanelFactory panelFactory, std::shared_ptr<IndicatorScreenProviding> screens,
                                      std::shared_ptr<CaretSource> caretSource,
                                      std::shared_ptr<quill::Clock> clock = quill::Clock::system());
    ~RecordingIndicatorPanelController();
    RecordingIndicatorPanelController(const RecordingIndicatorPanelController&) = delete;
    RecordingIndicatorPanelController& operator=(const RecordingIndicatorPanelController&) = delete;

    // Creates the panel (once) and starts observing; a later attach silences the earlier one.
    void attach(const std::shared_ptr<AppStore>& store);
    void attach(std::shared_ptr<IndicatorStoreSource> source);

    RecordingIndicatorPanelModel& model() { return model_; }
    IndicatorPanelSurface* panel() const { return panel_.get(); }
    const std::optional<PanelSnapshot>& latestSnapshot() const { return latestSnapshot_; }
    bool isPanelInteractive() const { return isPanelInteractive_; }
    RecordingOverlayFocusResolver& focusResolver() { return focusResolver_; }
    bool isTrackingPlacement() const { return placementTrackingTask_.has_value(); }

    // Placement rules.
    static RecordingOverlayPlacement effectivePlacement(const PanelSnapshot& snapshot);
    static bool usesCursorTracking(RecordingOverlayStyle style, RecordingOverlayPlacement placement);
    static bool isActiveFlow(AppFlowState flow);
    static IndicatorRect cursorAnchoredFrame(const IndicatorScreen& screen, const IndicatorRect& caret, double width,
                                             double height);
    static IndicatorRect fixedPositionFrame(const IndicatorScreen& screen, RecordingOverlayFixedPosition position,
                                            double width, double height);
    std::optional<IndicatorScreen> screenForDisplay(NotchUIDisplay display) const;

    // Screens, active window or workspace changed: re-place at once.
    void handlePlacementEnvironmentChange();
    asio::awaitable<void> refreshTrackedPlacement();

    static constexpr double screenMargin = 18;
    static constexpr double caretGap = 16;
    static constexpr double notchHeightWithoutNotch = 32;
    static constexpr double warningFooterHeight = 24;
    static constexpr double caretPollInterval = 0.35;

private:
    void observeSnapshot(std::uint64_t generation);
    void scheduleSnapshotPass(std::uint64_t generation);
    void applySnapshot(const PanelSnapshot& snapshot);
    void updateModel(const PanelSnapshot& snapshot);
    void updateRecordingDurationTracking(const PanelSnapshot& snapshot);
    void updateRecordingDuration(quill::Clock::WallTime start);
    void updateLevelIndicators(double level);
    void resetLevelIndicators();
    void scheduleDismiss(double delay);
    void cancelDismiss();
    void setInteractive(bool interactive);

    void updatePlacement(const PanelSnapshot& snapshot);
    void positionPanel(const PanelSnapshot& snapshot, RecordingOverlayPlacement placement,
                       RecordingOverlayFixedPosition fixedPosition, const std::optional<IndicatorRect>& caret);
    void startPlacementTracking();
    void stopPlacementTracking();
    asio::awaitable<bool> shouldFallBackToFixedPosition(PanelSnapshot snapshot);
    void registerEnvironmentNotifications();
    std::optional<IndicatorScreen> primaryScreen(const std::vector<IndicatorScreen>& screens) const;

    IndicatorPanelFactory panelFactory_;
    std::shared_ptr<IndicatorScreenProviding> screens_;
    std::shared_ptr<quill::Clock> clock_;
    // Tasks hold this weakly: they stop once the controller is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::shared_ptr<IndicatorStoreSource> store_;
    RecordingIndicatorPanelModel model_;
    RecordingOverlayFocusResolver focusResolver_;
    std::unique_ptr<IndicatorPanelSurface> panel_;
    std::optional<PanelSnapshot> latestSnapshot_;
    std::uint64_t observationGeneration_ = 0;
    bool snapshotPassScheduled_ = false;
    std::optional<quill::Task<void>> durationTask_;
    std::optional<quill::Task<void>> placementTrackingTask_;
    std::optional<quill::Task<void>> dismissTask_;
    // Each start of a task bumps its token; a task whose token is stale ends without effect.
    std::uint64_t durationToken_ = 0;
    std::uint64_t trackingToken_ = 0;
    std::uint64_t dismissToken_ = 0;
    bool isPanelInteractive_ = false;
    std::optional<quill::Clock::WallTime> observedRecordingStartedAt_;
    std::optional<RecordingOverlayPlacement> currentPlacement_;
    std::optional<RecordingOverlayFixedPosition> currentFixedPosition_;
    std::optional<IndicatorRect> currentCursorRect_;
    bool hasRegisteredNotifications_ = false;
};

} // namespace quillmere
