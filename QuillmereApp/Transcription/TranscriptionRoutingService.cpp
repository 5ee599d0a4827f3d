#include "QuillmereApp/Transcription/TranscriptionRoutingService.hpp"

namespace quillmere {

TranscriptionRoutingService::TranscriptionRoutingService(std::shared_ptr<BackendRegistry> backendRegistry,
                                                         std::shared_ptr<RemoteTranscriptionService> remoteService)
    : backendRegistry_(std::move(backendRegistry)), remoteService_(std::move(remoteService)) {}

std::string TranscriptionRoutingService::remoteBackendID(RemoteTranscriptionProvider provider) {
    switch (provider) {
    case RemoteTranscriptionProvider::openAI: return "remote.openai";
    case RemoteTranscriptionProvider::openRouter: return "remote.openrouter";
    case RemoteTranscriptionProvider::gemini: return "remote.gemini";
    }
    return "remote";
}

// The service has no state of its own: calls run on the caller's task and interleave freely.
asio::awaitable<TranscriptionResult> TranscriptionRoutingService::transcribeFile(FileTranscriptionRequest request) {
    if (request.target.isLocal()) co_return co_await backendRegistry_->transcribeFile(std::move(request));
    const std::string backendID = remoteBackendID(request.target.remoteTarget()->provider);
    Transcript transcript = co_await remoteService_->transcribe(std::move(request));
    co_return TranscriptionResult{backendID, std::move(transcript)};
}

asio::awaitable<TranscriptionResult> TranscriptionRoutingService::transcribeSamples(SampleTranscriptionRequest request) {
    if (request.target.isLocal()) co_return co_await backendRegistry_->transcribeSamples(std::move(request));
    const std::string backendID = remoteBackendID(request.target.remoteTarget()->provider);
    const auto file = request.writeTemporaryAudioFile(kRoutingSampleFilePrefix);
    FileTranscriptionRequest fileRequest{file, request.target, request.languageCode, request.customVocabulary};
    std::exception_ptr error;
    Transcript transcript;
    try {
        transcript = co_await remoteService_->transcribe(std::move(fileRequest));
    } catch (...) {
        error = std::current_exception();
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (error) std::rethrow_exception(error);
    co_return TranscriptionResult{backendID, std::move(transcript)};
}

} // namespace quillmere
