#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// A remote transcription failure the system can name; its description is the sentence the user sees.
class RemoteTranscriptionError : public std::exception {
public:
    enum class Kind {
        fileTooLarge,
        modelUnavailable,
        providerUnavailable,
        requestRejected,
        network,
        missingCredential,
        invalidEndpoint,
        insecureEndpoint,
        invalidCredential,
        authenticationRejected,
        rateLimited,
        invalidResponse,
    };

    // The providers' upload limit, 25 MiB.
    static constexpr std::int64_t kUploadLimitBytes = 26'214'400;

    static RemoteTranscriptionError fileTooLarge(std::int64_t maximumBytes);
    static RemoteTranscriptionError modelUnavailable(std::optional<std::string> message);
    static RemoteTranscriptionError providerUnavailable(int statusCode, std::optional<std::string> message);
    static RemoteTranscriptionError requestRejected(int statusCode, std::optional<std::string> message);
    static RemoteTranscriptionError network(std::string description);
    static RemoteTranscriptionError missingCredential() { return RemoteTranscriptionError(Kind::missingCredential); }
    static RemoteTranscriptionError invalidEndpoint() { return RemoteTranscriptionError(Kind::invalidEndpoint); }
    // Plain http to a host other than this computer would expose the key.
    static RemoteTranscriptionError insecureEndpoint() { return RemoteTranscriptionError(Kind::insecureEndpoint); }
    // A key with a control character could inject request headers.
    static RemoteTranscriptionError invalidCredential() { return RemoteTranscriptionError(Kind::invalidCredential); }
    static RemoteTranscriptionError authenticationRejected() { return RemoteTranscriptionError(Kind::authenticationRejected); }
    static RemoteTranscriptionError rateLimited() { return RemoteTranscriptionError(Kind::rateLimited); }
    static RemoteTranscriptionError invalidResponse() { return RemoteTranscriptionError(Kind::invalidResponse); }

    Kind kind() const { return kind_; }
    std::int64_t maximumBytes() const { return maximumBytes_; }
    int statusCode() const { return statusCode_; }
    // The provider's message (modelUnavailable, providerUnavailable, requestRejected) or the network description.
    const std::optional<std::string>& message() const { return message_; }

    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const RemoteTranscriptionError& a, const RemoteTranscriptionError& b) {
        return a.kind_ == b.kind_ && a.maximumBytes_ == b.maximumBytes_ && a.statusCode_ == b.statusCode_ &&
               a.message_ == b.message_;
    }

private:
    explicit RemoteTranscriptionError(Kind kind, std::int64_t maximumBytes = 0, int statusCode = 0,
                                      std::optional<std::string> message = std::nullopt);
    Kind kind_;
    std::int64_t maximumBytes_;
    int statusCode_;
    std::optional<std::string> message_;
    std::string description_;
};

// A byte count the way file sizes are shown: decimal units, one decimal place ("26.2 MB").
std::string formatFileByteCount(std::int64_t bytes);

// The error for a non-success HTTP status and the provider's (already redacted) message.
RemoteTranscriptionError mapTranscriptionHTTPStatus(int statusCode, const std::optional<std::string>& message);

// A provider's JSON error body: {"error": {"message": ...}, "message": ...}, both optional.
struct RemoteProviderErrorEnvelope {
    struct ProviderError {
        std::optional<std::string> message;
    };
    std::optional<ProviderError> error;
    std::optional<std::string> message;

    // None when the body is not such an object (a key of the wrong type included).
    static std::optional<RemoteProviderErrorEnvelope> decode(std::string_view body);
};

// The message of a failed answer: the envelope's error message, else its top-level message, with every
// occurrence of the API key replaced by "[REDACTED]".
std::optional<std::string> providerErrorMessage(std::string_view body, std::string_view apiKey);

// Replaces every exact occurrence of the key; an empty key replaces nothing.
std::string redactAPIKey(std::string text, std::string_view apiKey);

} // namespace quillmere
