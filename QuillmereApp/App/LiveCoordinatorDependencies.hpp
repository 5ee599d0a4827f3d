#pragma once
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "QuillmereApp/Session/TranscriptionSessionCoordinatorDependencies.hpp"

namespace quillmere {

class AudioCaptureService;
class RealtimeAudioCaptureService;
class SystemAudioControlService;
class BrookStreamingPreviewService;
class BackendRegistry;
class TranscriptionRoutingService;
class TempAudioArtifactStore;
class PipelineRunner;
class OutputDeliveryService;
class SessionAudioStore;

// The long-lived services the coordinator's functions reach.
struct LiveCoordinatorServices {
    std::shared_ptr<AudioCaptureService> audioCapture;
    std::shared_ptr<RealtimeAudioCaptureService> realtimeCapture;
    std::shared_ptr<SystemAudioControlService> systemAudioControl;
    std::shared_ptr<BrookStreamingPreviewService> streamingPreview;
    std::shared_ptr<BackendRegistry> backendRegistry;
    std::shared_ptr<TranscriptionRoutingService> routing;
    std::shared_ptr<TempAudioArtifactStore> artifacts;
    std::shared_ptr<PipelineRunner> pipeline;
    std::shared_ptr<OutputDeliveryService> delivery;
    std::shared_ptr<SessionAudioStore> sessionAudio;
};

// Every field bound to the service that does the work; failures of a service pass through unchanged.
TranscriptionSessionCoordinatorDependencies liveCoordinatorDependencies(LiveCoordinatorServices services);

// Delivery by output mode; never fails. An insertion is queued and not awaited ("Typing in
// progress..."), a clipboard copy waits for every delivery queued before it ("Copied to clipboard"),
// nothing forgets the session's focus target ("Delivery skipped").
asio::awaitable<std::string> deliverByOutputMode(std::shared_ptr<OutputDeliveryService> delivery, quill::UUID sessionID,
                                                 std::string text, OutputMode mode, InsertTargetPreference preference,
                                                 std::optional<std::string> languageCode, bool smartPunctuation);

// The file a session records into before it is persisted: "<UUID>.wav" in the recordings folder.
std::filesystem::path liveSessionAudioURL(const SessionAudioStore& store, const quill::UUID& sessionID);

} // namespace quillmere
