#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Actor.hpp"
#include "QuillmereApp/Transcription/GeminiTranscriptionClient.hpp"
#include "QuillmereApp/Transcription/OpenAITranscriptionClient.hpp"
#include "QuillmereApp/Transcription/RemoteModelCredentialStore.hpp"
#include "QuillmereApp/Transcription/TranscriptionRequest.hpp"

namespace quillmere {

// The steps of a remote transcription as plain blocking calls; RemoteTranscriptionService runs them.
class RemoteTranscriptionServiceCore {
public:
    explicit RemoteTranscriptionServiceCore(std::shared_ptr<RemoteTranscriptionHTTPTransport> transport);

    // The remote target of the request; requestRejected(0, ...) for a local one.
    static const RemoteTranscriptionTarget& remoteTarget(const FileTranscriptionRequest& request);
    // fileTooLarge above 26,214,400 bytes; the file system's error when the size cannot be read.
    static void checkUploadSize(const std::filesystem::path& audioURL);
    // The stored key trimmed; missingCredential when absent or blank, invalidCredential when it holds a
    // control character (it would break the request header).
    static std::string usableAPIKey(const std::optional<std::string>& storedKey);

    // The provider's client call with a checked key.
    Transcript transcribeWithKey(const FileTranscriptionRequest& request, const RemoteTranscriptionTarget& target,
                                 const std::string& apiKey, std::stop_token stop) const;

    // Every step in order, blocking; `readKey` looks up a credential identifier.
    Transcript transcribe(const FileTranscriptionRequest& request,
                          const std::function<std::optional<std::string>(const std::string&)>& readKey,
                          std::stop_token stop = {}) const;

    const OpenAITranscriptionClient& openAIClient() const { return openAIClient_; }
    const OpenRouterTranscriptionClient& openRouterClient() const { return openRouterClient_; }
    const GeminiTranscriptionClient& geminiClient() const { return geminiClient_; }

private:
    OpenAITranscriptionClient openAIClient_;
    OpenRouterTranscriptionClient openRouterClient_;
    GeminiTranscriptionClient geminiClient_;
};

// The one way into a user-configured remote speech model: checks the request and the upload size,
// reads the model's key (on every call; never cached or logged) and hands the work to the client of
// the target's provider. One request per call: no retries, no fallback. An actor that is free while a
// client waits for the network, so several transcriptions run at once.
class RemoteTranscriptionService final : public quill::Actor {
public:
    RemoteTranscriptionService(std::shared_ptr<RemoteModelCredentialStore> credentialStore,
                               std::shared_ptr<RemoteTranscriptionHTTPTransport> transport);

    // Throws RemoteTranscriptionError, RemoteModelCredentialStoreError, the file system's error for an
    // unreadable file, or quill::CancellationError.
    asio::awaitable<Transcript> transcribe(FileTranscriptionRequest request);

private:
    std::shared_ptr<RemoteModelCredentialStore> credentialStore_;
    std::shared_ptr<const RemoteTranscriptionServiceCore> core_;
};

} // namespace quillmere
