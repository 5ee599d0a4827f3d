#include "QuillmereApp/Transcription/RemoteTranscriptionService.hpp"

#include "QuillmereApp/Support/Text.hpp"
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
    auto key = trimmedWhitespaceAndNewlines(*storedKey);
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

} // namespace quillmere
