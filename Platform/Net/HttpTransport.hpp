#pragma once
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace quill {

// One HTTP request whose body, if any, is streamed from a file.
struct HttpRequest {
    std::string url;
    std::string method = "POST";
    // Sent in order, exactly as given; the transport adds only what HTTP itself needs (Host, Content-Length).
    std::vector<std::pair<std::string, std::string>> headers;
    // Longest wait for the connection and for any further data, as an idle limit (not a total limit).
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

struct HttpResponse {
    int statusCode = 0;
    std::string body;
};

class HttpTransportError : public std::runtime_error {
public:
    enum class Code { cancelled, failed };
    HttpTransportError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// Sends the request with the file's bytes as its body and returns the whole answer, whatever its status.
// Blocks until the exchange ends; a stop request ends it at once with Code::cancelled. Redirects are not
// followed, only http and https are spoken, and a loopback host is never reached through a proxy.
// Throws HttpTransportError (failed: the connection or the exchange broke, with a plain description).
HttpResponse uploadFile(const HttpRequest& request, const std::filesystem::path& bodyFile,
                        std::stop_token stop = {});

// Whether a URL host names this computer: "localhost", 127.0.0.0/8 or ::1.
bool isLoopbackHost(std::string_view host);

} // namespace quill
