#pragma once
#include <filesystem>
#include <stop_token>

#include "Platform/Net/Http.hpp"

namespace quillmere {

// Sends one prepared request whose body is read from a file and returns the whole answer. Blocks the
// calling thread; a stop request ends the exchange with quill::HttpError(cancelled).
// Implementations are safe to call from several threads at once.
class RemoteTranscriptionHTTPTransport {
public:
    virtual ~RemoteTranscriptionHTTPTransport() = default;
    virtual quill::HttpResponse upload(const quill::HttpRequest& request, const std::filesystem::path& bodyFile,
                                       std::stop_token stop) = 0;
};

// The production transport over the shared HTTP layer: the environment's proxies (never for this
// computer), no redirects, the request's time-out as both connect and idle limit. It holds no state,
// so uploads run side by side.
class URLSessionRemoteTranscriptionTransport final : public RemoteTranscriptionHTTPTransport {
public:
    quill::HttpResponse upload(const quill::HttpRequest& request, const std::filesystem::path& bodyFile,
                               std::stop_token stop) override;
};

} // namespace quillmere
