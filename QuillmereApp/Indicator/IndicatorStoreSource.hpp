#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"

namespace quillmere {

class AppStore;
class FocusTargetTracking;

// Everything the indicator shows of the store, condensed into one comparable value.
struct PanelSnapshot {
    NotchUIConfig notchUI;
    AppFlowState flow = AppFlowState::idle;
    bool isHotkeyHoldModeEnabled = false;
    std::optional<quill::Clock::WallTime> recordingStartedAt;
    bool isRealtimePreviewEnabled = false;
    std::string realtimePreviewText;
    std::string realtimePreviewCommittedText;
    std::string realtimePreviewUnstableText;
    std::vector<std::string> realtimePreviewChunkTexts;
    RealtimePreviewPhase realtimePreviewPhase = RealtimePreviewPhase::listening;
    std::optional<RealtimePreviewStrategy> realtimePreviewStrategy;
    std::string profileName;
    std::string profileLanguage;
    bool usesBackgroundAudio = false;
    std::string lastError;
    OutputMode outputMode = OutputMode::insertAtCursorPreferred;
    InsertTargetPreference insertTargetPreference = InsertTargetPreference::originalField;
    std::optional<quill::UUID> sessionID;
    friend bool operator==(const PanelSnapshot&, const PanelSnapshot&) = default;
};

// The store as the indicator observes it, from outside: the store never calls the indicator.
class IndicatorStoreSource {
public:
    virtual ~IndicatorStoreSource() = default;
    // False once the store is gone.
    virtual bool isAlive() const = 0;
    virtual PanelSnapshot makeSnapshot() const = 0;
    virtual double recordingLevel() const = 0;
    // Handlers run on the main thread after a change; removed when the source is dropped or `stopObserving` runs.
    virtual void observe(std::function<void()> onSnapshotInputChange, std::function<void()> onLevelChange) = 0;
    virtual void stopObserving() = 0;
    virtual void holdButtonTapped() = 0;
    virtual std::shared_ptr<FocusTargetTracking> focusTargetTracker() const = 0;
};

// The real store, held weakly.
std::shared_ptr<IndicatorStoreSource> makeAppStoreIndicatorSource(const std::shared_ptr<AppStore>& store);

} // namespace quillmere
