#include "QuillmereApp/Pipeline/RemoteLLMClient.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "Platform/Net/Http.hpp"
#include "Platform/Net/Url.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Transcription/BlockingCall.hpp"
#include "QuillmereApp/Transcription/RemoteCancellation.hpp"
#include "QuillmereApp/Transcription/RemoteEndpoint.hpp"

namespace quillmere {
namespace {

bool isControlCharacter(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string asciiLowercased(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The endpoint, or a failure before anything is sent.
std::string endpointURL(const std::string& baseURL) {
    const std::string url = baseURL + "/v1/chat/completions";
    auto parts = URLComponents::parse(url);
    const auto invalid = AppError::transcriptionFailed("Invalid OpenAI-compatible base URL");
    if (!parts || !parts->hasAuthority || parts->host.empty()) throw invalid;
    const std::string scheme = asciiLowercased(parts->scheme);
    if (scheme != "https" && scheme != "http") throw invalid;
    if (!quill::parseUrl(url)) throw invalid;
    // The key travels in a header: in the clear only to this computer.
    if (scheme == "http" && !quill::isLoopbackHost(parts->host))
        throw AppError::transcriptionFailed("OpenAI-compatible base URL must use https");
    return url;
}

std::string requestBody(const std::string& text, const OpenAIConfig& config) {
    nlohmann::json body{
        {"model", config.model},
        {"messages",
         nlohmann::json::array({{{"role", "system"}, {"content", config.systemPrompt}},
                                {{"role", "user"}, {"content", text}}})},
        {"temperature", config.temperature},
        {"max_tokens", config.maxTokens},
    };
    return body.dump();
}

// Reads the answer strictly: "choices", each with a "message" holding string "role" and "content".
// Errors of the JSON reader pass on unchanged.
std::string firstChoiceContent(const std::string& body) {
    const auto json = nlohmann::json::parse(body);
    const auto& choices = json.at("choices");
    if (!choices.is_array())
        throw nlohmann::json::type_error::create(302, "\"choices\" must be an array", &choices);
    std::string first;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const auto& message = choices[i].at("message");
        message.at("role").get_ref<const std::string&>();
        const auto& content = message.at("content").get_ref<const std::string&>();
        if (i == 0) first = content;
    }
    if (first.empty()) throw AppError::transcriptionFailed("OpenAI-compatible endpoint returned empty text");
    return first;
}

} // namespace

asio::awaitable<std::string> RemoteLLMClient::complete(std::string text, OpenAIConfig config) {
    const std::string key = quill::trimmingWhitespaceAndNewlines(config.apiKey);
    if (key.empty()) throw AppError::transcriptionFailed("Missing API key for OpenAI-compatible step");
    const std::string url = endpointURL(config.baseURL);
    // A line break in the key would start a header of its own.
    if (std::any_of(key.begin(), key.end(), [](char c) { return isControlCharacter(static_cast<unsigned char>(c)); }))
        throw AppError::transcriptionFailed("Invalid API key for OpenAI-compatible step");

    quill::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Authorization", "Bearer " + key);
    request.timeoutSeconds = config.timeoutSeconds;
    request.body = requestBody(text, config);

    auto send = [request = std::move(request)](std::stop_token stop) {
        quill::HttpSessionConfiguration session;
        session.environmentProxies = true;
        session.maxRedirects = 5;
        if (request.timeoutSeconds > 0) session.connectTimeoutSeconds = request.timeoutSeconds;
        quill::HttpCancellation cancellation;
        // Declared after the cancellation so that it is gone before the cancellation is.
        std::stop_callback bridge(stop, [&cancellation] { cancellation.cancel(); });
        try {
            return quill::httpSend(request, session, &cancellation);
        } catch (const quill::HttpError& error) {
            if (error.code() == quill::HttpErrorCode::cancelled && stop.stop_requested()) throwCancellation();
            throw;
        }
    };
    const quill::HttpResponse response = co_await awaitBlockingCall(std::move(send));

    const auto requested = quill::parseUrl(url);
    const auto answered = quill::parseUrl(response.url.empty() ? url : response.url);
    // An answer from another origin came from a request that carried no key: not the service's answer.
    const bool sameOrigin = requested && answered && requested->sameOrigin(*answered);
    AppDebugLog::pipeline().debug([&] {
        return "chat completion status=" + std::to_string(response.statusCode) +
               " sameOrigin=" + (sameOrigin ? "true" : "false") + " bytes=" + std::to_string(response.body.size());
    });
    if (response.statusCode < 200 || response.statusCode > 299 || !sameOrigin)
        throw AppError::transcriptionFailed("OpenAI-compatible endpoint returned an error");
    co_return firstChoiceContent(response.body);
}

} // namespace quillmere
