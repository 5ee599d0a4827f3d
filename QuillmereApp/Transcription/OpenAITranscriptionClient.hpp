#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Transcription/MultipartFormData.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionHTTPTransport.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"
#include "QuillmereApp/Transcription/Transcript.hpp"

namespace quillmere {

// The "/v1/audio/transcriptions" endpoint of a base address. Throws RemoteTranscriptionError.
std::string makeTranscriptionsURL(std::string_view baseURL);
// The two-letter language sent to the service ("en" of "en-US"); none for "auto", "yue", "zh_Hans" and the like.
std::optional<std::string> normalizeRemoteLanguageCode(const std::optional<std::string>& languageCode);
// The vocabulary as a prompt; "whisper-1" gets its own prefix and a 224-word cap.
std::optional<std::string> makeVocabularyPrompt(const std::vector<CustomVocabularyEntry>& entries,
                                                std::string_view modelID);

// The OpenAI-style audio transcription service: one multipart upload per call, no retries.
struct OpenAITranscriptionClient {
    std::shared_ptr<RemoteTranscriptionHTTPTransport> transport;

    // The decoded success answer.
    struct Response {
        std::string text;
        std::optional<std::string> language;
        static std::optional<Response> decode(std::string_view body);
    };

    static FormFields formFields(const std::string& modelID, const std::optional<std::string>& languageCode,
                                 const std::vector<CustomVocabularyEntry>& vocabulary);

    // `apiKey` is already trimmed. Throws RemoteTranscriptionError, the cancellation error, or the file
    // error of writing the body.
    Transcript transcribe(const std::filesystem::path& audioURL, const RemoteTranscriptionTarget& target,
                          const std::string& apiKey, const std::optional<std::string>& languageCode,
                          const std::vector<CustomVocabularyEntry>& vocabulary, std::stop_token stop = {}) const;
};

// OpenRouter's transcription service: the same protocol, without the vocabulary prompt.
struct OpenRouterTranscriptionClient {
    std::shared_ptr<RemoteTranscriptionHTTPTransport> transport;

    static FormFields formFields(const std::string& modelID, const std::optional<std::string>& languageCode);

    Transcript transcribe(const std::filesystem::path& audioURL, const RemoteTranscriptionTarget& target,
                          const std::string& apiKey, const std::optional<std::string>& languageCode,
                          std::stop_token stop = {}) const;
};

} // namespace quillmere
