#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Indicator/IndicatorTypes.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Store/Observable.hpp"

namespace quillmere {

enum class RecordingIndicatorModelProperty {
    isLevelAnimationActive,
    isVoiceDetected,
    recordingDuration,
    geometry,
    style,
    placement,
    miniRealtimeChunkLineLimit,
    leftContent,
    rightContent,
    flow,
    isHotkeyHoldModeEnabled,
    onHoldButtonTap,
    isRealtimePreviewEnabled,
    realtimePreviewText,
    realtimePreviewCommittedText,
    realtimePreviewUnstableText,
    realtimePreviewChunkTexts,
    realtimePreviewPhase,
    realtimePreviewStrategy,
    activeProfileName,
    activeProfileLanguage,
    usesBackgroundAudio,
    outcome,
};

// What the recording indicator draws. Written by the panel controller on the main thread; observers hear
// of a property only when its value really changes (a NaN duration always counts as a change), and of
// every assignment of the hold action.
class RecordingIndicatorPanelModel final : public Observable<RecordingIndicatorModelProperty> {
public:
    bool isLevelAnimationActive() const { return isLevelAnimationActive_; }
    bool isVoiceDetected() const { return isVoiceDetected_; }
    double recordingDuration() const { return recordingDuration_; }
    const NotchGeometry& geometry() const { return geometry_; }
    RecordingOverlayStyle style() const { return style_; }
    RecordingOverlayPlacement placement() const { return placement_; }
    std::int64_t miniRealtimeChunkLineLimit() const { return miniRealtimeChunkLineLimit_; }
    NotchUIContent leftContent() const { return leftContent_; }
    NotchUIContent rightContent() const { return rightContent_; }
    AppFlowState flow() const { return flow_; }
    bool isHotkeyHoldModeEnabled() const { return isHotkeyHoldModeEnabled_; }
    const std::function<void()>& onHoldButtonTap() const { return onHoldButtonTap_; }
    bool isRealtimePreviewEnabled() const { return isRealtimePreviewEnabled_; }
    const std::string& realtimePreviewText() const { return realtimePreviewText_; }
    const std::string& realtimePreviewCommittedText() const { return realtimePreviewCommittedText_; }
    const std::string& realtimePreviewUnstableText() const { return realtimePreviewUnstableText_; }
    const std::vector<std::string>& realtimePreviewChunkTexts() const { return realtimePreviewChunkTexts_; }
    RealtimePreviewPhase realtimePreviewPhase() const { return realtimePreviewPhase_; }
    const std::optional<RealtimePreviewStrategy>& realtimePreviewStrategy() const { return realtimePreviewStrategy_; }
    const std::string& activeProfileName() const { return activeProfileName_; }
    const std::string& activeProfileLanguage() const { return activeProfileLanguage_; }
    bool usesBackgroundAudio() const { return usesBackgroundAudio_; }
    const std::optional<RecordingPanelOutcome>& outcome() const { return outcome_; }

    void setIsLevelAnimationActive(bool value) { assign(isLevelAnimationActive_, std::move(value), Property::isLevelAnimationActive); }
    void setIsVoiceDetected(bool value) { assign(isVoiceDetected_, std::move(value), Property::isVoiceDetected); }
    void setRecordingDuration(double value) { assign(recordingDuration_, value, Property::recordingDuration); }
    void setGeometry(NotchGeometry value) { assign(geometry_, std::move(value), Property::geometry); }
    void setStyle(RecordingOverlayStyle value) { assign(style_, std::move(value), Property::style); }
    void setPlacement(RecordingOverlayPlacement value) { assign(placement_, std::move(value), Property::placement); }
    void setMiniRealtimeChunkLineLimit(std::int64_t value) { assign(miniRealtimeChunkLineLimit_, std::move(value), Property::miniRealtimeChunkLineLimit); }
    void setLeftContent(NotchUIContent value) { assign(leftContent_, std::move(value), Property::leftContent); }
    void setRightContent(NotchUIContent value) { assign(rightContent_, std::move(value), Property::rightContent); }
    void setFlow(AppFlowState value) { assign(flow_, std::move(value), Property::flow); }
    void setIsHotkeyHoldModeEnabled(bool value) { assign(isHotkeyHoldModeEnabled_, std::move(value), Property::isHotkeyHoldModeEnabled); }
    void setOnHoldButtonTap(std::function<void()> value) {
        onHoldButtonTap_ = std::move(value);
        if (!onHoldButtonTap_) onHoldButtonTap_ = [] {};
        notify(Property::onHoldButtonTap);
    }
    void setIsRealtimePreviewEnabled(bool value) { assign(isRealtimePreviewEnabled_, std::move(value), Property::isRealtimePreviewEnabled); }
    void setRealtimePreviewText(std::string value) { assign(realtimePreviewText_, std::move(value), Property::realtimePreviewText); }
    void setRealtimePreviewCommittedText(std::string value) { assign(realtimePreviewCommittedText_, std::move(value), Property::realtimePreviewCommittedText); }
    void setRealtimePreviewUnstableText(std::string value) { assign(realtimePreviewUnstableText_, std::move(value), Property::realtimePreviewUnstableText); }
    void setRealtimePreviewChunkTexts(std::vector<std::string> value) { assign(realtimePreviewChunkTexts_, std::move(value), Property::realtimePreviewChunkTexts); }
    void setRealtimePreviewPhase(RealtimePreviewPhase value) { assign(realtimePreviewPhase_, std::move(value), Property::realtimePreviewPhase); }
    void setRealtimePreviewStrategy(std::optional<RealtimePreviewStrategy> value) { assign(realtimePreviewStrategy_, std::move(value), Property::realtimePreviewStrategy); }
    void setActiveProfileName(std::string value) { assign(activeProfileName_, std::move(value), Property::activeProfileName); }
    void setActiveProfileLanguage(std::string value) { assign(activeProfileLanguage_, std::move(value), Property::activeProfileLanguage); }
    void setUsesBackgroundAudio(bool value) { assign(usesBackgroundAudio_, std::move(value), Property::usesBackgroundAudio); }
    void setOutcome(std::optional<RecordingPanelOutcome> value) { assign(outcome_, std::move(value), Property::outcome); }

private:
    bool isLevelAnimationActive_ = false;
    bool isVoiceDetected_ = false;
    double recordingDuration_ = 0;
    NotchGeometry geometry_ = {};
    RecordingOverlayStyle style_ = RecordingOverlayStyle::notch;
    RecordingOverlayPlacement placement_ = RecordingOverlayPlacement::notch;
    std::int64_t miniRealtimeChunkLineLimit_ = 3;
    NotchUIContent leftContent_ = NotchUIContent::status;
    NotchUIContent rightContent_ = NotchUIContent::waveform;
    AppFlowState flow_ = AppFlowState::idle;
    bool isHotkeyHoldModeEnabled_ = false;
    std::function<void()> onHoldButtonTap_ = [] {};
    bool isRealtimePreviewEnabled_ = false;
    std::string realtimePreviewText_ = {};
    std::string realtimePreviewCommittedText_ = {};
    std::string realtimePreviewUnstableText_ = {};
    std::vector<std::string> realtimePreviewChunkTexts_ = {};
    RealtimePreviewPhase realtimePreviewPhase_ = RealtimePreviewPhase::listening;
    std::optional<RealtimePreviewStrategy> realtimePreviewStrategy_ = {};
    std::string activeProfileName_ = {};
    std::string activeProfileLanguage_ = {};
    bool usesBackgroundAudio_ = false;
    std::optional<RecordingPanelOutcome> outcome_ = {};
};

} // namespace quillmere
