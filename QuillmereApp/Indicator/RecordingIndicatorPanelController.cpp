#include "QuillmereApp/Indicator/RecordingIndicatorPanelController.hpp"

#include <cmath>

#include <asio/post.hpp>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Executors.hpp"

namespace quillmere {

RecordingIndicatorPanelController::RecordingIndicatorPanelController(IndicatorPanelFactory panelFactory,
                                                                     std::shared_ptr<IndicatorScreenProviding> screens,
                                                                     std::shared_ptr<CaretSource> caretSource,
                                                                     std::shared_ptr<quill::Clock> clock)
    : panelFactory_(std::move(panelFactory)),
      screens_(std::move(screens)),
      clock_(clock ? std::move(clock) : quill::Clock::system()),
      focusResolver_(std::move(caretSource), screens_, clock_) {}

RecordingIndicatorPanelController::~RecordingIndicatorPanelController() {
    alive_.reset();
    if (store_) store_->stopObserving();
    for (auto* task : {&durationTask_, &placementTrackingTask_, &dismissTask_})
        if (*task) (*task)->cancel();
}

bool RecordingIndicatorPanelController::isActiveFlow(AppFlowState flow) {
    return flow == AppFlowState::recording || flow == AppFlowState::transcribing ||
           flow == AppFlowState::postProcessing || flow == AppFlowState::delivering;
}

void RecordingIndicatorPanelController::attach(const std::shared_ptr<AppStore>& store) {
    attach(makeAppStoreIndicatorSource(store));
}

void RecordingIndicatorPanelController::attach(std::shared_ptr<IndicatorStoreSource> source) {
    if (store_) store_->stopObserving();
    store_ = std::move(source);
    if (!panel_ && panelFactory_) {
        panel_ = panelFactory_(model_);
        // Created hidden; it takes mouse events only while recording.
        if (panel_) panel_->setIgnoresMouseEvents(true);
    }
    std::weak_ptr<IndicatorStoreSource> weakStore = store_;
    model_.setOnHoldButtonTap([weakStore] {
        if (auto store = weakStore.lock(); store && store->isAlive()) store->holdButtonTapped();
    });
    std::uint64_t generation = ++observationGeneration_;
    latestSnapshot_.reset();
    snapshotPassScheduled_ = false;
    if (durationTask_) durationTask_->cancel();
    durationTask_.reset();
    ++durationToken_;
    stopPlacementTracking();
    registerEnvironmentNotifications();

    std::weak_ptr<int> alive = alive_;
    store_->observe([this, alive, generation] {
        if (alive.lock()) scheduleSnapshotPass(generation);
    }, [this, alive, generation] {
        if (!alive.lock() || generation != observationGeneration_ || !store_ || !store_->isAlive()) return;
        updateLevelIndicators(store_->recordingLevel());
    });
    observeSnapshot(generation);
    if (generation == observationGeneration_ && store_->isAlive()) updateLevelIndicators(store_->recordingLevel());
}

// All changes of one main-loop turn become one rebuild.
void RecordingIndicatorPanelController::scheduleSnapshotPass(std::uint64_t generation) {
    if (generation != observationGeneration_ || snapshotPassScheduled_) return;
    snapshotPassScheduled_ = true;
    std::weak_ptr<int> alive = alive_;
    asio::post(quill::mainExecutor(), [this, alive, generation] {
        if (!alive.lock() || generation != observationGeneration_) return;
        snapshotPassScheduled_ = false;
        observeSnapshot(generation);
    });
}

void RecordingIndicatorPanelController::observeSnapshot(std::uint64_t generation) {
    if (generation != observationGeneration_ || !store_ || !store_->isAlive()) return;
    auto snapshot = store_->makeSnapshot();
    if (latestSnapshot_ && *latestSnapshot_ == snapshot) return;
    latestSnapshot_ = snapshot;
    applySnapshot(snapshot);
}

void RecordingIndicatorPanelController::applySnapshot(const PanelSnapshot& snapshot) {
    if (!panel_) return;
    updateModel(snapshot);
    updateRecordingDurationTracking(snapshot);

    if (!snapshot.notchUI.enabled) {
        cancelDismiss();
        stopPlacementTracking();
        focusResolver_.reset();
        resetLevelIndicators();
        if (panel_->isVisible()) panel_->hide();
        setInteractive(false);
        return;
    }
    if (isActiveFlow(snapshot.flow)) {
        cancelDismiss();
        if (model_.outcome()) model_.setOutcome(std::nullopt);
        bool recording = snapshot.flow == AppFlowState::recording;
        if (recording != isPanelInteractive_) setInteractive(recording);
        // The bars and the voice dot belong to recording alone, even before the next level update.
        if (!recording) resetLevelIndicators();
        updatePlacement(snapshot);
        return;
    }
    stopPlacementTracking();
    focusResolver_.reset();
    resetLevelIndicators();
    double delay = 0.18;
    bool finished = snapshot.flow == AppFlowState::completed || snapshot.flow == AppFlowState::error;
    if (panel_->isVisible() && !model_.outcome() && finished) {
        model_.setOutcome(snapshot.flow == AppFlowState::completed ? RecordingPanelOutcome::delivered(snapshot.outputMode)
                                                                   : RecordingPanelOutcome::failed(snapshot.lastError));
        cancelDismiss();
        delay = snapshot.flow == AppFlowState::completed ? 1.4 : 4.0;
    }
    scheduleDismiss(delay);
}

void RecordingIndicatorPanelController::updateModel(const PanelSnapshot& s) {
    model_.setStyle(s.notchUI.style);
    model_.setMiniRealtimeChunkLineLimit(s.notchUI.miniRealtimeChunkLineLimit);
    model_.setLeftContent(s.notchUI.leftContent);
    model_.setRightContent(s.notchUI.rightContent);
    model_.setFlow(s.flow);
    model_.setIsHotkeyHoldModeEnabled(s.isHotkeyHoldModeEnabled);
    model_.setIsRealtimePreviewEnabled(s.isRealtimePreviewEnabled);
    model_.setRealtimePreviewText(s.realtimePreviewText);
    model_.setRealtimePreviewCommittedText(s.realtimePreviewCommittedText);
    model_.setRealtimePreviewUnstableText(s.realtimePreviewUnstableText);
    model_.setRealtimePreviewChunkTexts(s.realtimePreviewChunkTexts);
    model_.setRealtimePreviewPhase(s.realtimePreviewPhase);
    model_.setRealtimePreviewStrategy(s.realtimePreviewStrategy);
    model_.setActiveProfileName(s.profileName);
    model_.setActiveProfileLanguage(s.profileLanguage);
    model_.setUsesBackgroundAudio(s.usesBackgroundAudio);
}

void RecordingIndicatorPanelController::updateRecordingDurationTracking(const PanelSnapshot& snapshot) {
    if (snapshot.flow == AppFlowState::recording && snapshot.recordingStartedAt) {
        auto start = *snapshot.recordingStartedAt;
        updateRecordingDuration(start);
        if (observedRecordingStartedAt_ == start && durationTask_) return;
        if (durationTask_) durationTask_->cancel();
        observedRecordingStartedAt_ = start;
        std::uint64_t token = ++durationToken_;
        std::weak_ptr<int> alive = alive_;
        auto clock = clock_;
        durationTask_ = quill::spawn(quill::mainExecutor(), [this, alive, token, clock, start]() -> asio::awaitable<void> {
            for (;;) {
                try {
                    co_await clock->sleepSeconds(1.0);
                } catch (const quill::CancellationError&) {
                    co_return;
                }
                if (!alive.lock() || token != durationToken_) co_return;
                updateRecordingDuration(start);
            }
        });
        return;
    }
    if (durationTask_) durationTask_->cancel();
    durationTask_.reset();
    ++durationToken_;
    observedRecordingStartedAt_.reset();
    if (model_.recordingDuration() != 0) model_.setRecordingDuration(0);
}

void RecordingIndicatorPanelController::updateRecordingDuration(quill::Clock::WallTime start) {
    double seconds = std::chrono::duration<double>(clock_->wallNow() - start).count();
    double whole = seconds < 0 ? 0 : std::floor(seconds);
    if (model_.recordingDuration() != whole) model_.setRecordingDuration(whole);
}

void RecordingIndicatorPanelController::updateLevelIndicators(double level) {
    if (!latestSnapshot_ || !latestSnapshot_->notchUI.enabled || latestSnapshot_->flow != AppFlowState::recording) {
        resetLevelIndicators();
        return;
    }
    model_.setIsLevelAnimationActive(level > 0.001);
    model_.setIsVoiceDetected(level > 0.08);
}

void RecordingIndicatorPanelController::resetLevelIndicators() {
    if (model_.isLevelAnimationActive()) model_.setIsLevelAnimationActive(false);
    if (model_.isVoiceDetected()) model_.setIsVoiceDetected(false);
}

void RecordingIndicatorPanelController::cancelDismiss() {
    if (dismissTask_) dismissTask_->cancel();
    dismissTask_.reset();
    ++dismissToken_;
}

// The flag and the window always agree, so a session that starts past recording never takes clicks.
void RecordingIndicatorPanelController::setInteractive(bool interactive) {
    isPanelInteractive_ = interactive;
    if (panel_) panel_->setIgnoresMouseEvents(!interactive);
}

void RecordingIndicatorPanelController::scheduleDismiss(double delay) {
    if (!panel_ || !panel_->isVisible() || dismissTask_) return;
    std::uint64_t token = ++dismissToken_;
    std::weak_ptr<int> alive = alive_;
    auto clock = clock_;
    dismissTask_ = quill::spawn(quill::mainExecutor(), [this, alive, token, clock, delay]() -> asio::awaitable<void> {
        try {
            co_await clock->sleepSeconds(delay);
        } catch (const quill::CancellationError&) {
            co_return;
        }
        if (!alive.lock() || token != dismissToken_) co_return;
        if (panel_) panel_->hide();
        model_.setOutcome(std::nullopt);
        dismissTask_.reset();
        setInteractive(false);
    });
}

} // namespace quillmere
