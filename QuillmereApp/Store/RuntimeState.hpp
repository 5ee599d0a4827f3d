#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Config/InputType.hpp"
#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Store/Observable.hpp"

namespace quillmere {

// One recording session as the user interface sees it.
struct SessionRuntimeState {
    quill::UUID id;
    InputType inputType = InputType::recording;
    quill::Clock::WallTime createdAt;
    std::optional<quill::UUID> profileID;
    std::string modelID;
    std::optional<std::string> selectedLanguageCode;
    bool isRealtimePreviewEnabled = false;
    std::optional<RecordingFinalizationMode> recordingFinalizationMode;
    std::optional<RealtimePreviewStrategy> realtimePreviewStrategy;

    SessionRuntimePhase phase = SessionRuntimePhase::recording;
    std::string statusMessage = "Recording...";
    std::optional<std::string> recordingURL;
    std::optional<quill::Clock::WallTime> recordingReleasedAt;
    std::string rawTranscript;
    std::string processedTranscript;
    std::string lastDeliveryStatus;
    std::optional<std::string> lastError;
    std::optional<std::string> lastFailureCategory;

    // When the elapsed recording time counts from: only for a recording that is still capturing.
    std::optional<quill::Clock::WallTime> activeRecordingStartDate() const;
};

struct UpdateAvailabilityState {
    std::string version;
    std::string displayVersion;
    bool isSkipped = false;

    std::string updateAvailableMessage() const;
    friend bool operator==(const UpdateAvailabilityState&, const UpdateAvailabilityState&) = default;
};

// The application's live status, written as a whole by the store.
struct AppRuntimeState {
    bool isBusy = false;
    bool isModelWarmupInProgress = false;
    std::string statusMessage = "Ready";
    std::optional<std::string> lastError;
    std::optional<std::string> lastFailureCategory;
    std::optional<quill::UUID> activeRecordingSessionID;
    std::optional<quill::UUID> displayedSessionID;
    std::map<quill::UUID, SessionRuntimeState> inFlightSessions;
    std::optional<quill::UUID> activeProfileHotkeyProfileID;
    bool isHotkeyHoldModeEnabled = false;
    std::optional<UpdateAvailabilityState> updateAvailability;

    const SessionRuntimeState* displayedSession() const;
    SessionRuntimeState* displayedSession();
    AppFlowState displayedFlowState() const;
    // Removes a session's entry; the active and displayed identifiers that name it become nil.
    void removeSession(const quill::UUID& id);
};

enum class RecordingPresentationProperty {
    recordingLevel,
    isRealtimePreviewEnabled,
    realtimePreviewText,
    realtimePreviewCommittedText,
    realtimePreviewUnstableText,
    realtimePreviewChunkTexts,
    realtimePreviewPhase,
    realtimePreviewStrategy,
};

// The live recording display: input level and preview text of the displayed session.
class RecordingPresentationState : public Observable<RecordingPresentationProperty> {
public:
    const std::optional<quill::UUID>& sessionID() const { return sessionID_; }
    double recordingLevel() const { return recordingLevel_; }
    bool isRealtimePreviewEnabled() const { return isRealtimePreviewEnabled_; }
    const std::string& realtimePreviewText() const { return realtimePreviewText_; }
    const std::string& realtimePreviewCommittedText() const { return realtimePreviewCommittedText_; }
    const std::string& realtimePreviewUnstableText() const { return realtimePreviewUnstableText_; }
    const std::vector<std::string>& realtimePreviewChunkTexts() const { return realtimePreviewChunkTexts_; }
    RealtimePreviewPhase realtimePreviewPhase() const { return realtimePreviewPhase_; }
    const std::optional<RealtimePreviewStrategy>& realtimePreviewStrategy() const { return realtimePreviewStrategy_; }

    void setSessionID(std::optional<quill::UUID> value) { sessionID_ = value; }
    void setRecordingLevel(double value) { assign(recordingLevel_, value, Property::recordingLevel); }
    void setIsRealtimePreviewEnabled(bool value) {
        assign(isRealtimePreviewEnabled_, value, Property::isRealtimePreviewEnabled);
    }
    void setRealtimePreviewText(std::string value) {
        assign(realtimePreviewText_, std::move(value), Property::realtimePreviewText);
    }
    void setRealtimePreviewCommittedText(std::string value) {
        assign(realtimePreviewCommittedText_, std::move(value), Property::realtimePreviewCommittedText);
    }
    void setRealtimePreviewUnstableText(std::string value) {
        assign(realtimePreviewUnstableText_, std::move(value), Property::realtimePreviewUnstableText);
    }
    void setRealtimePreviewChunkTexts(std::vector<std::string> value) {
        assign(realtimePreviewChunkTexts_, std::move(value), Property::realtimePreviewChunkTexts);
    }
    void setRealtimePreviewPhase(RealtimePreviewPhase value) {
        assign(realtimePreviewPhase_, value, Property::realtimePreviewPhase);
    }
    void setRealtimePreviewStrategy(std::optional<RealtimePreviewStrategy> value) {
        assign(realtimePreviewStrategy_, value, Property::realtimePreviewStrategy);
    }

    // Shows a session: its identifier, preview switch and strategy; the live values are cleared.
    void bindSession(const SessionRuntimeState* session);
    void clearLivePreview();
    void reset();
    void applyPreview(const RealtimePreviewUpdate& update);

private:
    std::optional<quill::UUID> sessionID_;
    double recordingLevel_ = 0;
    bool isRealtimePreviewEnabled_ = false;
    std::string realtimePreviewText_;
    std::string realtimePreviewCommittedText_;
    std::string realtimePreviewUnstableText_;
    std::vector<std::string> realtimePreviewChunkTexts_;
    RealtimePreviewPhase realtimePreviewPhase_ = RealtimePreviewPhase::listening;
    std::optional<RealtimePreviewStrategy> realtimePreviewStrategy_;
};

} // namespace quillmere
