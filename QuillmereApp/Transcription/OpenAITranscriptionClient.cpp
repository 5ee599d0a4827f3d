#include "QuillmereApp/Transcription/OpenAITranscriptionClient.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UUID.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Support/Text.hpp"
#include "QuillmereApp/Transcription/RemoteCancellation.hpp"
#include "QuillmereApp/Transcription/RemoteEndpoint.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionExchange.hpp"

namespace quillmere {
namespace {

constexpr size_t kWhisperPromptWordLimit = 224;

// Splits UTF-8 text at runs of Unicode white space and line breaks, dropping empty pieces.
std::vector<std::string> splitAtWhitespace(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        if (i + length > text.size()) length = 1;
        char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (quill::isWhitespaceOrNewline(scalar)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(i, length));
        }
        i += length;
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

Transcript decodeTranscript(const quill::HttpResponse& response) {
    auto decoded = OpenAITranscriptionClient::Response::decode(response.body);
    if (!decoded) throw RemoteTranscriptionError::invalidResponse();
    return Transcript{std::move(decoded->text), std::move(decoded->language), {}};
}

// The shared multipart exchange of both clients, in the order: endpoint, body, cancellation, upload, answer.
Transcript transcribeMultipart(RemoteTranscriptionHTTPTransport& transport, const std::filesystem::path& audioURL,
                               const RemoteTranscriptionTarget& target, const std::string& apiKey,
                               const FormFields& fields, std::string_view bodyPrefix,
                               std::chrono::seconds timeout, std::stop_token stop) {
    const std::string endpoint = makeTranscriptionsURL(target.baseURL);
    const std::string boundary = "Quillmere-" + quill::UUID().uuidString();
    RequestBodyFile body(bodyPrefix, "multipart");
    MultipartFormDataFile file{"file", audioURL, audioURL.filename().string(), audioMimeType(audioURL)};
    makeMultipartBody(fields, file, body.path(), boundary);
    throwIfCancelled(stop);

    quill::HttpRequest request;
    request.url = endpoint;
    request.method = "POST";
    request.timeoutSeconds = static_cast<double>(timeout.count());
    request.headers.add("Authorization", "Bearer " + apiKey);
    request.headers.add("Content-Type", "multipart/form-data; boundary=" + boundary);
    auto response = uploadClassifyingErrors(transport, request, body.path(), stop);
    if (response.statusCode < 200 || response.statusCode > 299) throwProviderFailure(response, apiKey);
    return decodeTranscript(response);
}

} // namespace

std::string makeTranscriptionsURL(std::string_view baseURL) {
    return makeRemoteEndpointURL(baseURL, "/audio/transcriptions", "/v1", "/audio/transcriptions");
}

std::optional<std::string> normalizeRemoteLanguageCode(const std::optional<std::string>& languageCode) {
    if (!languageCode) return std::nullopt;
    std::string code = lowercased(quill::trimmingWhitespaceAndNewlines(*languageCode));
    size_t start = code.find_first_not_of('-');
    if (start == std::string::npos) return std::nullopt;
    std::string first = code.substr(start, code.find('-', start) - start);
    const auto characters = std::count_if(first.begin(), first.end(), [](char c) { return (c & 0xC0) != 0x80; });
    if (characters != 2) return std::nullopt;
    return first;
}

std::optional<std::string> makeVocabularyPrompt(const std::vector<CustomVocabularyEntry>& entries,
                                                std::string_view modelID) {
    std::vector<std::string> terms;
    auto add = [&](const std::string& term) {
        auto trimmed = quill::trimmingWhitespaceAndNewlines(term);
        if (!trimmed.empty()) terms.push_back(std::move(trimmed));
    };
    for (const auto& entry : entries) {
        add(entry.text);
        for (const auto& alias : entry.aliases) add(alias);
    }
    if (terms.empty()) return std::nullopt;
    const bool isWhisper = modelID == "whisper-1";
    std::string text = isWhisper ? "Vocabulary: " : "Important words and context: ";
    for (size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) text += ", ";
        text += terms[i];
    }
    auto words = splitAtWhitespace(text);
    if (isWhisper && words.size() > kWhisperPromptWordLimit) words.resize(kWhisperPromptWordLimit);
    std::string prompt;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) prompt += ' ';
        prompt += words[i];
    }
    return prompt;
}

std::optional<OpenAITranscriptionClient::Response> OpenAITranscriptionClient::Response::decode(std::string_view body) {
    auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    auto text = json.find("text");
    if (text == json.end() || !text->is_string()) return std::nullopt;
    Response response{text->get<std::string>(), std::nullopt};
    if (auto language = json.find("language"); language != json.end() && !language->is_null()) {
        if (!language->is_string()) return std::nullopt;
        response.language = language->get<std::string>();
    }
    return response;
}

FormFields OpenAITranscriptionClient::formFields(const std::string& modelID,
                                                 const std::optional<std::string>& languageCode,
                                                 const std::vector<CustomVocabularyEntry>& vocabulary) {
    FormFields fields = OpenRouterTranscriptionClient::formFields(modelID, languageCode);
    if (auto prompt = makeVocabularyPrompt(vocabulary, modelID)) fields.emplace_back("prompt", std::move(*prompt));
    return fields;
}

Transcript OpenAITranscriptionClient::transcribe(const std::filesystem::path& audioURL,
                                                 const RemoteTranscriptionTarget& target, const std::string& apiKey,
                                                 const std::optional<std::string>& languageCode,
                                                 const std::vector<CustomVocabularyEntry>& vocabulary,
                                                 std::stop_token stop) const {
    auto fields = formFields(target.modelID, languageCode, vocabulary);
    return transcribeMultipart(*transport, audioURL, target, apiKey, fields, "quillmere-remote-body-",
                               std::chrono::seconds(75), stop);
}

FormFields OpenRouterTranscriptionClient::formFields(const std::string& modelID,
                                                     const std::optional<std::string>& languageCode) {
    FormFields fields{{"model", modelID}, {"response_format", "json"}};
    if (auto language = normalizeRemoteLanguageCode(languageCode)) fields.emplace_back("language", std::move(*language));
    return fields;
}

Transcript OpenRouterTranscriptionClient::transcribe(const std::filesystem::path& audioURL,
                                                     const RemoteTranscriptionTarget& target,
                                                     const std::string& apiKey,
                                                     const std::optional<std::string>& languageCode,
                                                     std::stop_token stop) const {
    auto fields = formFields(target.modelID, languageCode);
    return transcribeMultipart(*transport, audioURL, target, apiKey, fields, "quillmere-openrouter-body-",
                               std::chrono::seconds(65), stop);
}

} // namespace quillmere
