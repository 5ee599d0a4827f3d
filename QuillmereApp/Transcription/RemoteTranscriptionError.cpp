#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

namespace quillmere {
namespace {

std::string describe(RemoteTranscriptionError::Kind kind, std::int64_t maximumBytes, int statusCode,
                     const std::optional<std::string>& message) {
    using Kind = RemoteTranscriptionError::Kind;
    switch (kind) {
    case Kind::fileTooLarge:
        return "The audio exceeds the provider's " + formatFileByteCount(maximumBytes) + " upload limit.";
    case Kind::modelUnavailable:
        return message ? *message : "The selected remote transcription model is unavailable. Edit the remote model.";
    case Kind::providerUnavailable:
        return message ? *message : "The transcription provider is temporarily unavailable.";
    case Kind::requestRejected:
        return message ? *message
                       : "The transcription provider rejected the request (HTTP " + std::to_string(statusCode) + ").";
    case Kind::network: return "The remote transcription request failed: " + message.value_or("");
    case Kind::missingCredential: return "Add an API key to the selected remote transcription model.";
    case Kind::invalidEndpoint: return "The remote transcription service address is invalid.";
    case Kind::insecureEndpoint:
        return "The remote transcription service address must use https unless the service runs on this computer.";
    case Kind::invalidCredential:
        return "The API key of the selected remote transcription model contains a line break or another control "
               "character.";
    case Kind::authenticationRejected: return "The API key was rejected or provider access is unavailable.";
    case Kind::rateLimited: return "The transcription provider's rate limit was reached. Try again shortly.";
    case Kind::invalidResponse: return "The provider returned an unreadable transcription result.";
    }
    return {};
}

bool containsCaseInsensitive(const std::string& text, std::string_view word) {
    auto haystack = icu::UnicodeString::fromUTF8(text);
    auto needle = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    haystack.foldCase();
    needle.foldCase();
    return haystack.indexOf(needle) >= 0;
}

} // namespace

RemoteTranscriptionError::RemoteTranscriptionError(Kind kind, std::int64_t maximumBytes, int statusCode,
                                                   std::optional<std::string> message)
    : kind_(kind), maximumBytes_(maximumBytes), statusCode_(statusCode), message_(std::move(message)),
      description_(describe(kind_, maximumBytes_, statusCode_, message_)) {}

RemoteTranscriptionError RemoteTranscriptionError::fileTooLarge(std::int64_t maximumBytes) {
    return RemoteTranscriptionError(Kind::fileTooLarge, maximumBytes);
}
RemoteTranscriptionError RemoteTranscriptionError::modelUnavailable(std::optional<std::string> message) {
    return RemoteTranscriptionError(Kind::modelUnavailable, 0, 0, std::move(message));
}
RemoteTranscriptionError RemoteTranscriptionError::providerUnavailable(int statusCode, std::optional<std::string> message) {
    return RemoteTranscriptionError(Kind::providerUnavailable, 0, statusCode, std::move(message));
}
RemoteTranscriptionError RemoteTranscriptionError::requestRejected(int statusCode, std::optional<std::string> message) {
    return RemoteTranscriptionError(Kind::requestRejected, 0, statusCode, std::move(message));
}
RemoteTranscriptionError RemoteTranscriptionError::network(std::string description) {
    return RemoteTranscriptionError(Kind::network, 0, 0, std::move(description));
}

std::string formatFileByteCount(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1 || bytes == -1) return std::to_string(bytes) + " byte";
    if (bytes > -1000 && bytes < 1000) return std::to_string(bytes) + " bytes";
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    while ((value >= 1000.0 || value <= -1000.0) && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
    return buffer;
}

RemoteTranscriptionError mapTranscriptionHTTPStatus(int statusCode, const std::optional<std::string>& message) {
    switch (statusCode) {
    case 400:
        if (message && containsCaseInsensitive(*message, "model")) return RemoteTranscriptionError::modelUnavailable(message);
        return RemoteTranscriptionError::requestRejected(400, message);
    case 401:
    case 403: return RemoteTranscriptionError::authenticationRejected();
    case 404: return RemoteTranscriptionError::modelUnavailable(message);
    case 413: return RemoteTranscriptionError::fileTooLarge(RemoteTranscriptionError::kUploadLimitBytes);
    case 429: return RemoteTranscriptionError::rateLimited();
    default: break;
    }
    if (statusCode >= 500 && statusCode <= 599) return RemoteTranscriptionError::providerUnavailable(statusCode, message);
    return RemoteTranscriptionError::requestRejected(statusCode, message);
}

std::optional<RemoteProviderErrorEnvelope> RemoteProviderErrorEnvelope::decode(std::string_view body) {
    auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    RemoteProviderErrorEnvelope envelope;
    if (auto it = json.find("error"); it != json.end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        ProviderError error;
        if (auto m = it->find("message"); m != it->end() && !m->is_null()) {
            if (!m->is_string()) return std::nullopt;
            error.message = m->get<std::string>();
        }
        envelope.error = std::move(error);
    }
    if (auto it = json.find("message"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        envelope.message = it->get<std::string>();
    }
    return envelope;
}

std::string redactAPIKey(std::string text, std::string_view apiKey) {
    if (apiKey.empty()) return text;
    static constexpr std::string_view kRedacted = "[REDACTED]";
    for (auto pos = text.find(apiKey); pos != std::string::npos; pos = text.find(apiKey, pos + kRedacted.size())) {
        text.replace(pos, apiKey.size(), kRedacted);
    }
    return text;
}

std::optional<std::string> providerErrorMessage(std::string_view body, std::string_view apiKey) {
    auto envelope = RemoteProviderErrorEnvelope::decode(body);
    if (!envelope) return std::nullopt;
    std::optional<std::string> message;
    if (envelope->error && envelope->error->message) message = envelope->error->message;
    else message = envelope->message;
    if (!message) return std::nullopt;
    return redactAPIKey(std::move(*message), apiKey);
}

} // namespace quillmere
