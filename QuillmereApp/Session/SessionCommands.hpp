#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Config/InputType.hpp"
#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Pipeline/PipelineProfile.hpp"
#include "QuillmereApp/Pipeline/PipelineStep.hpp"
#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"
#include "QuillmereApp/Services/Audio/RecordingTailTrim.hpp"
#include "QuillmereApp/Services/Audio/RecordingTrace.hpp"
#include "QuillmereApp/Session/TranscriptionStage.hpp"
#include "QuillmereApp/Storage/SessionAudioFile.hpp"
#include "QuillmereApp/Transcription/FinalTranscriptSelection.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

// How the finished text leaves the system.
struct DeliveryPlan {
    OutputMode outputMode = OutputMode::insertAtCursorPreferred;
    InsertTargetPreference insertTargetPreference = InsertTargetPreference::originalField;
    bool smartPunctuationEnabled = true;
    friend bool operator==(const DeliveryPlan&, const DeliveryPlan&) = default;
};

// Everything a recording session needs, fixed at start.
struct SessionStartRequest {
    quill::UUID sessionID;
    std::optional<quill::UUID> profileID;
    ResolvedTranscriptionTarget target = ResolvedTranscriptionTarget::local(kDefaultLocalModelID);
    std::optional<std::string> languageCode;
    std::vector<CustomVocabularyEntry> customVocabulary;
    RecordingPlan recordingPlan;
    SoundSettingsConfig soundSettings;
    PipelineProfile pipelineProfile;
    DeliveryPlan deliveryPlan;
    bool storeAudioHistoryEnabled = true;
    friend bool operator==(const SessionStartRequest&, const SessionStartRequest&) = default;
};

// Transcription of an existing audio file through the same pipeline.
struct SessionFileRequest {
    struct Deliver {
        DeliveryPlan plan;
        friend bool operator==(const Deliver&, const Deliver&) = default;
    };
    struct Review {
        friend bool operator==(const Review&, const Review&) = default;
    };
    using Output = std::variant<Deliver, Review>;

    quill::UUID sessionID;
    std::filesystem::path audioURL;
    std::optional<quill::UUID> profileID;
    ResolvedTranscriptionTarget target = ResolvedTranscriptionTarget::local(kDefaultLocalModelID);
    std::optional<std::string> languageCode;
    std::vector<CustomVocabularyEntry> customVocabulary;
    PipelineProfile pipelineProfile;
    Output output = Review{};
    friend bool operator==(const SessionFileRequest&, const SessionFileRequest&) = default;
};

// In which half of a session a failure happened.
enum class SessionFailureOrigin { start, finish };

// What a completed session produced.
struct TranscriptionSessionResult {
    quill::UUID sessionID;
    InputType inputType = InputType::recording;
    quill::Clock::WallTime createdAt;
    std::string modelID;
    std::optional<std::string> providerModelID;
    std::optional<std::string> backendID;
    std::optional<std::string> languageCode;
    std::string rawTranscript;
    std::string processedTranscript;
    std::string deliveryStatus;
    std::optional<SessionAudioFile> audioFile;
    std::map<PipelineStepID, double> stepDurations;
    std::vector<PipelineStepID> appliedSteps;
    std::vector<PipelineStepFailure> failedSteps;
    std::map<TranscriptionStageID, double> stageDurations;
    std::optional<TranscriptionFailureCategory> failureCategory;
    std::optional<FinalTranscriptPath> finalPath;
    std::optional<RecordingTrace> recordingTrace;
};

struct SessionCommand {
    struct StartRecording {
        SessionStartRequest request;
    };
    struct StopRecording {
        quill::UUID sessionID;
        std::optional<RecordingTailTrim> tailTrim;
    };
    struct TranscribeFile {
        SessionFileRequest request;
    };
    // Without an identifier: the session that holds the capture slot.
    struct Cancel {
        std::optional<quill::UUID> sessionID;
    };
    struct Prewarm {
        std::string modelID;
    };
    std::variant<StartRecording, StopRecording, TranscribeFile, Cancel, Prewarm> value;
};

struct SessionEvent {
    struct Started {
        quill::UUID sessionID;
        std::optional<std::filesystem::path> recordingURL;
    };
    struct RecordingLevelChanged {
        quill::UUID sessionID;
        double level = 0;
    };
    struct RealtimePreviewChanged {
        quill::UUID sessionID;
        RealtimePreviewUpdate update;
    };
    struct StageChanged {
        quill::UUID sessionID;
        TranscriptionStage stage = TranscriptionStage::preparingAudio;
    };
    struct DeliveryStatusChanged {
        quill::UUID sessionID;
        std::string status;
    };
    struct Completed {
        TranscriptionSessionResult result;
    };
    struct Failed {
        quill::UUID sessionID;
        SessionFailureOrigin origin = SessionFailureOrigin::finish;
        std::exception_ptr error;
    };
    std::variant<Started, RecordingLevelChanged, RealtimePreviewChanged, StageChanged, DeliveryStatusChanged, Completed,
                 Failed>
        value;
};

// Lets a caller run one command and wait for its result instead of watching events.
class SessionOutcomeCollector final : public quill::Actor {
public:
    using Outcome = std::variant<TranscriptionSessionResult, std::exception_ptr>;
    using StageCallback = std::function<asio::awaitable<void>(TranscriptionStage)>;

    // Forwards stages (outside the collector) and keeps the last completion or failure.
    asio::awaitable<void> handle(SessionEvent event, StageCallback onStage);
    asio::awaitable<std::optional<Outcome>> outcome();

    // The caller's rule once the command has returned: the result, the failure rethrown, or
    // AppError::transcriptionFailed when no outcome arrived.
    static TranscriptionSessionResult resultOrThrow(std::optional<Outcome> outcome);

private:
    std::optional<Outcome> outcome_; // only the actor touches it
};

} // namespace quillmere

template <> struct std::hash<quillmere::SessionFailureOrigin> {
    std::size_t operator()(quillmere::SessionFailureOrigin origin) const noexcept { return std::size_t(origin); }
};
