#include "QuillmereApp/Transcription/RemoteTranscriptionService.hpp"

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Support/Text.hpp"
#include "QuillmereApp/Transcription/BlockingCall.hpp"
#include "QuillmereApp/Transcription/RemoteCancellation.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"

namespace quillmere {

RemoteTranscriptionServiceCore::RemoteTranscriptionServiceCore(std::shared_ptr<RemoteTranscriptionHTTPTransport> transport)
    : openAIClient_{transport}, openRouterClient_{transport}, geminiClient_{transport} {}

const RemoteTranscriptionTarget& RemoteTranscriptionServiceCore::remoteTarget(const FileTranscriptionRequest& request) {
    if (!request.target.remoteTarget()) {
        throw RemoteTranscriptionError::requestRejected(0, "A remote transcription target is required.");
    }
    return *request.target.remoteTarget();
}

void RemoteTranscriptionServiceCore::checkUploadSize(const std::filesystem::path& audioURL) {
    const auto size = std::filesystem::file_size(audioURL);
    if (size > static_cast<std::uintmax_t>(RemoteTranscriptionError::kUploadLimitBytes)) {
        throw RemoteTranscriptionError::fileTooLarge(RemoteTranscriptionError::kUploadLimitBytes);
    }
}

std::string RemoteTranscriptionServiceCore::usableAPIKey(const std::optional<std::string>& storedKey) {
    if (!storedKey) throw RemoteTranscriptionError::missingCredential();
    auto key = quill::trimmingWhitespaceAndNewlines(*storedKey);
    if (key.empty()) throw RemoteTranscriptionError::missingCredential();
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7F) throw RemoteTranscriptionError::invalidCredential();
    }
    return key;
}

Transcript RemoteTranscriptionServiceCore::transcribeWithKey(const FileTranscriptionRequest& request,
                                                             const RemoteTranscriptionTarget& target,
                                                             const std::string& apiKey, std::stop_token stop) const {
    switch (target.provider) {
    case RemoteTranscriptionProvider::openAI:
        return openAIClient_.transcribe(request.audioURL, target, apiKey, request.languageCode,
                                        request.customVocabulary, stop);
    case RemoteTranscriptionProvider::openRouter:
        return openRouterClient_.transcribe(request.audioURL, target, apiKey, request.languageCode, stop);
    case RemoteTranscriptionProvider::gemini:
        return geminiClient_.transcribe(request.audioURL, target, apiKey, request.languageCode,
                                        request.customVocabulary, stop);
    }
    throw RemoteTranscriptionError::invalidEndpoint();
}

Transcript RemoteTranscriptionServiceCore::transcribe(
    const FileTranscriptionRequest& request,
    const std::function<std::optional<std::string>(const std::string&)>& readKey, std::stop_token stop) const {
    const auto& target = remoteTarget(request);
    checkUploadSize(request.audioURL);
    const auto key = usableAPIKey(readKey(target.credentialID));
    throwIfCancelled(stop);
    return transcribeWithKey(request, target, key, stop);
}

RemoteTranscriptionService::RemoteTranscriptionService(std::shared_ptr<RemoteModelCredentialStore> credentialStore,
                                                       std::shared_ptr<RemoteTranscriptionHTTPTransport> transport)
    : credentialStore_(std::move(credentialStore)),
      core_(std::make_shared<RemoteTranscriptionServiceCore>(std::move(transport))) {}

asio::awaitable<Transcript> RemoteTranscriptionService::transcribe(FileTranscriptionRequest request) {
    // Named before the await: GCC 12 mishandles capturing temporaries inside co_await.
    auto work = [this, request]() -> asio::awaitable<Transcript> {
        const RemoteTranscriptionTarget target = RemoteTranscriptionServiceCore::remoteTarget(request);
        RemoteTranscriptionServiceCore::checkUploadSize(request.audioURL);
        auto storedKey = co_await credentialStore_->apiKey(target.credentialID);
        const std::string key = RemoteTranscriptionServiceCore::usableAPIKey(storedKey);
        co_await quill::checkCancellation();
        auto upload = [core = core_, request, target, key](std::stop_token stop) {
            return core->transcribeWithKey(request, target, key, stop);
        };
        co_return co_await awaitBlockingCall(std::move(upload));
    };
    co_return co_await isolated(work);
}

} // namespace quillmere
