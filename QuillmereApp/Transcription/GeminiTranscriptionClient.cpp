#include "QuillmereApp/Transcription/GeminiTranscriptionClient.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Support/Text.hpp"
#include "QuillmereApp/Transcription/MultipartFormData.hpp"
#include "QuillmereApp/Transcription/RemoteCancellation.hpp"
#include "QuillmereApp/Transcription/RemoteEndpoint.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionExchange.hpp"

namespace quillmere {
namespace {

constexpr size_t kVocabularyPhraseLimit = 1000;

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::filesystem::filesystem_error("cannot read the audio file", path,
                                                std::error_code(errno ? errno : ENOENT, std::generic_category()));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::filesystem::filesystem_error("cannot read the audio file", path,
                                                std::error_code(EIO, std::generic_category()));
    }
    return bytes;
}

// Written under a temporary name and moved into place, so the body file is whole or absent.
void writeAtomically(const std::filesystem::path& destination, const std::string& bytes) {
    auto partial = destination;
    partial += ".partial";
    try {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::filesystem::filesystem_error("cannot create the request body", partial,
                                                    std::error_code(errno ? errno : EIO, std::generic_category()));
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            throw std::filesystem::filesystem_error("cannot write the request body", partial,
                                                    std::error_code(EIO, std::generic_category()));
        }
        std::filesystem::rename(partial, destination);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
}

} // namespace

std::string base64Encoded(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                 std::uint8_t(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (size_t rest = bytes.size() - i) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string makeInteractionsURL(std::string_view baseURL) {
    return makeRemoteEndpointURL(baseURL, "/v1beta/interactions", "/v1beta", "/interactions");
}

std::optional<std::vector<std::string>> GeminiTranscriptionClient::vocabularyPhrases(
    const std::vector<CustomVocabularyEntry>& entries) {
    std::vector<std::string> phrases;
    std::set<std::string> seen;
    auto add = [&](const std::string& phrase) {
        auto trimmed = quill::trimmingWhitespaceAndNewlines(phrase);
        if (trimmed.empty() || !seen.insert(trimmed).second) return;
        phrases.push_back(std::move(trimmed));
    };
    for (const auto& entry : entries) {
        add(entry.text);
        for (const auto& alias : entry.aliases) add(alias);
    }
    if (phrases.empty()) return std::nullopt;
    if (phrases.size() > kVocabularyPhraseLimit) phrases.resize(kVocabularyPhraseLimit);
    return phrases;
}

nlohmann::ordered_json GeminiTranscriptionClient::requestBody(const std::string& modelID, std::string_view audioBytes,
                                                              const std::string& mimeType,
                                                              const std::optional<std::string>& languageCode,
                                                              const std::vector<CustomVocabularyEntry>& vocabulary) {
    nlohmann::ordered_json transcriptionConfig = nlohmann::ordered_json::object();
    if (languageCode) {
        auto code = quill::trimmingWhitespaceAndNewlines(*languageCode);
        if (!code.empty()) transcriptionConfig["language_codes"] = nlohmann::ordered_json::array({code});
    }
    if (auto phrases = vocabularyPhrases(vocabulary)) transcriptionConfig["custom_vocabulary"] = *phrases;

    nlohmann::ordered_json input = nlohmann::ordered_json::object();
    input["type"] = "audio";
    input["data"] = base64Encoded(audioBytes);
    input["mime_type"] = mimeType;

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["model"] = modelID;
    body["input"] = nlohmann::ordered_json::array({std::move(input)});
    body["generation_config"] = nlohmann::ordered_json{{"transcription_config", std::move(transcriptionConfig)}};
    body["store"] = false;
    body["stream"] = false;
    return body;
}

std::string GeminiTranscriptionClient::extractTranscriptText(std::string_view responseBody) {
    auto json = nlohmann::json::parse(responseBody, nullptr, /*allow_exceptions=*/false);
    auto invalid = [] { return RemoteTranscriptionError::invalidResponse(); };
    if (!json.is_object()) throw invalid();
    auto steps = json.find("steps");
    if (steps == json.end() || !steps->is_array()) throw invalid();

    // Check the whole shape first: a malformed step fails the answer wherever it sits.
    for (const auto& step : *steps) {
        if (!step.is_object()) throw invalid();
        auto type = step.find("type");
        if (type == step.end() || !type->is_string()) throw invalid();
        if (auto content = step.find("content"); content != step.end() && !content->is_null()) {
            if (!content->is_array()) throw invalid();
            for (const auto& item : *content) {
                if (!item.is_object()) throw invalid();
                auto itemType = item.find("type");
                if (itemType == item.end() || !itemType->is_string()) throw invalid();
                if (auto text = item.find("text"); text != item.end() && !text->is_null() && !text->is_string()) {
                    throw invalid();
                }
            }
        }
    }

    size_t first = 0;
    for (size_t i = 0; i < steps->size(); ++i) {
        if ((*steps)[i]["type"] == "user_input") first = i + 1;
    }
    std::string text;
    for (size_t i = first; i < steps->size(); ++i) {
        const auto& step = (*steps)[i];
        if (step["type"] != "model_output") continue;
        auto content = step.find("content");
        if (content == step.end() || content->is_null()) continue;
        for (const auto& item : *content) {
            if (item["type"] != "text") continue;
            auto piece = item.find("text");
            if (piece != item.end() && piece->is_string()) text += piece->get<std::string>();
        }
    }
    if (text.empty()) throw invalid();
    return text;
}

Transcript GeminiTranscriptionClient::transcribe(const std::filesystem::path& audioURL,
                                                 const RemoteTranscriptionTarget& target, const std::string& apiKey,
                                                 const std::optional<std::string>& languageCode,
                                                 const std::vector<CustomVocabularyEntry>& vocabulary,
                                                 std::stop_token stop) const {
    const std::string audio = readWholeFile(audioURL);
    RequestBodyFile body("quillmere-gemini-body-", "json");
    {
        auto json = requestBody(target.modelID, audio, audioMimeType(audioURL), languageCode, vocabulary);
        writeAtomically(body.path(), json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    throwIfCancelled(stop);
    const std::string endpoint = makeInteractionsURL(target.baseURL);

    quill::HttpRequest request;
    request.url = endpoint;
    request.method = "POST";
    request.timeoutSeconds = 75;
    request.headers.add("x-goog-api-key", apiKey);
    request.headers.add("Content-Type", "application/json");
    auto response = uploadClassifyingErrors(*transport, request, body.path(), stop);
    if (response.statusCode < 200 || response.statusCode > 299) throwProviderFailure(response, apiKey);
    return Transcript{extractTranscriptText(response.body), languageCode, {}};
}

} // namespace quillmere
