#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionHTTPTransport.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"
#include "QuillmereApp/Transcription/Transcript.hpp"

namespace quillmere {

// The "/v1beta/interactions" endpoint of a base address. Throws RemoteTranscriptionError.
std::string makeInteractionsURL(std::string_view baseURL);

// A Gemini-style interactions service: the audio goes inline as base64 in one JSON request.
struct GeminiTranscriptionClient {
    std::shared_ptr<RemoteTranscriptionHTTPTransport> transport;

    // The request body for already read audio bytes.
    static nlohmann::ordered_json requestBody(const std::string& modelID, std::string_view audioBytes,
                                      const std::string& mimeType, const std::optional<std::string>& languageCode,
                                      const std::vector<CustomVocabularyEntry>& vocabulary);
    // Texts and aliases trimmed, blanks and repeats dropped, at most 1,000; none when nothing remains.
    static std::optional<std::vector<std::string>> vocabularyPhrases(const std::vector<CustomVocabularyEntry>& entries);
    // The text of the model's output after the last user input. Throws RemoteTranscriptionError::invalidResponse.
    static std::string extractTranscriptText(std::string_view responseBody);

    // `apiKey` is already trimmed and not empty. Throws the read error of the audio file,
    // RemoteTranscriptionError or the cancellation error.
    Transcript transcribe(const std::filesystem::path& audioURL, const RemoteTranscriptionTarget& target,
                          const std::string& apiKey, const std::optional<std::string>& languageCode,
                          const std::vector<CustomVocabularyEntry>& vocabulary, std::stop_token stop = {}) const;
};

// Standard base64 (RFC 4648 alphabet, "=" fill, no line breaks).
std::string base64Encoded(std::string_view bytes);

} // namespace quillmere
