#pragma once
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "Platform/Net/Http.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionHTTPTransport.hpp"

namespace quillmere {

// A request body file in the process's temporary folder, removed when the call that made it ends.
class RequestBodyFile {
public:
    // `prefix` + a new UUID + "." + `extension`.
    RequestBodyFile(std::string_view prefix, std::string_view extension);
    ~RequestBodyFile();
    RequestBodyFile(const RequestBodyFile&) = delete;
    RequestBodyFile& operator=(const RequestBodyFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Uploads and classifies what goes wrong: cancellation stays cancellation, a RemoteTranscriptionError
// passes unchanged, anything else becomes `network` with its description.
quill::HttpResponse uploadClassifyingErrors(RemoteTranscriptionHTTPTransport& transport,
                                            const quill::HttpRequest& request,
                                            const std::filesystem::path& bodyFile, std::stop_token stop);

// The error for a non-success answer: its status mapped, with the provider's message (API key redacted).
[[noreturn]] void throwProviderFailure(const quill::HttpResponse& response, std::string_view apiKey);

} // namespace quillmere
