#include <algorithm>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Indicator/IndicatorStoreSource.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {
namespace {

class AppStoreIndicatorSource final : public IndicatorStoreSource {
public:
    explicit AppStoreIndicatorSource(const std::shared_ptr<AppStore>& store) : store_(store) {}
    ~AppStoreIndicatorSource() override { stopObserving(); }

    bool isAlive() const override { return !store_.expired(); }

    PanelSnapshot makeSnapshot() const override {
        PanelSnapshot s;
        auto store = store_.lock();
        if (!store) return s;
        const auto& config = store->config();
        const auto& state = store->state();
        auto& presentation = store->recordingPresentation();
        s.notchUI = config.notchUI;
        s.flow = state.displayedFlowState();
        s.isHotkeyHoldModeEnabled = state.isHotkeyHoldModeEnabled;
        if (const auto* session = state.displayedSession()) s.recordingStartedAt = session->activeRecordingStartDate();
        s.isRealtimePreviewEnabled = presentation.isRealtimePreviewEnabled();
        s.realtimePreviewText = presentation.realtimePreviewText();
        s.realtimePreviewCommittedText = presentation.realtimePreviewCommittedText();
        s.realtimePreviewUnstableText = presentation.realtimePreviewUnstableText();
        s.realtimePreviewChunkTexts = presentation.realtimePreviewChunkTexts();
        s.realtimePreviewPhase = presentation.realtimePreviewPhase();
        s.realtimePreviewStrategy = presentation.realtimePreviewStrategy();
        auto displayed = store->displayedProfile();
        s.profileName = displayed.name;
        auto code = quill::lowercasedInCurrentLocale(
            quill::trimmingWhitespaceAndNewlines(TranscriptionLanguage::normalizedCode(displayed.preferredLanguage)));
        s.profileLanguage = TranscriptionLanguage(code).displayName();
        s.usesBackgroundAudio = config.sound.inputSource == SoundInputSource::systemAudio;
        s.lastError = state.lastError.value_or("");
        auto sessionProfile = store->selectSessionProfile(std::nullopt).profile;
        s.outputMode = sessionProfile.outputMode;
        s.insertTargetPreference = sessionProfile.insertTargetPreference;
        s.sessionID = state.activeRecordingSessionID ? state.activeRecordingSessionID : state.displayedSessionID;
        return s;
    }

    double recordingLevel() const override {
        auto store = store_.lock();
        return store ? store->recordingPresentation().recordingLevel() : 0;
    }

    void observe(std::function<void()> onSnapshotInputChange, std::function<void()> onLevelChange) override {
        stopObserving();
        auto store = store_.lock();
        if (!store) return;
        storeObserver_ = store->addObserver([onSnapshotInputChange](AppStoreProperty property) {
            if (property == AppStoreProperty::state || property == AppStoreProperty::config) onSnapshotInputChange();
        });
        presentationObserver_ = store->recordingPresentation().addObserver(
            [onSnapshotInputChange, onLevelChange](RecordingPresentationProperty property) {
                if (property == RecordingPresentationProperty::recordingLevel) {
                    onLevelChange();
                } else {
                    onSnapshotInputChange();
                }
            });
    }

    void stopObserving() override {
        auto store = store_.lock();
        if (store && storeObserver_) store->removeObserver(*storeObserver_);
        if (store && presentationObserver_) store->recordingPresentation().removeObserver(*presentationObserver_);
        storeObserver_.reset();
        presentationObserver_.reset();
    }

    void holdButtonTapped() override {
        if (auto store = store_.lock()) store->toggleHoldMode();
    }

    std::shared_ptr<FocusTargetTracking> focusTargetTracker() const override {
        auto store = store_.lock();
        return store ? store->focusTargetTracker() : nullptr;
    }

private:
    std::weak_ptr<AppStore> store_;
    std::optional<AppStore::ObserverID> storeObserver_;
    std::optional<RecordingPresentationState::ObserverID> presentationObserver_;
};

} // namespace

std::shared_ptr<IndicatorStoreSource> makeAppStoreIndicatorSource(const std::shared_ptr<AppStore>& store) {
    return std::make_shared<AppStoreIndicatorSource>(store);
}

} // namespace quillmere
