#pragma once
#include <memory>

#include "Platform/Concurrency/Actor.hpp"
#include "QuillmereApp/Transcription/BackendRegistry.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionService.hpp"

namespace quillmere {

inline constexpr const char* kRoutingSampleFilePrefix = "quillmere-samples-";

// The one entry of every transcription: local targets go to the back-end registry, remote ones to the
// remote service (sample requests through a temporary WAV file, removed right after the call).
class TranscriptionRoutingService final : public quill::Actor {
public:
    TranscriptionRoutingService(std::shared_ptr<BackendRegistry> backendRegistry,
                                std::shared_ptr<RemoteTranscriptionService> remoteService);

    asio::awaitable<TranscriptionResult> transcribeFile(FileTranscriptionRequest request);
    asio::awaitable<TranscriptionResult> transcribeSamples(SampleTranscriptionRequest request);

    // "remote.openai", "remote.openrouter" or "remote.gemini".
    static std::string remoteBackendID(RemoteTranscriptionProvider provider);

private:
    std::shared_ptr<BackendRegistry> backendRegistry_;
    std::shared_ptr<RemoteTranscriptionService> remoteService_;
};

} // namespace quillmere
