#include "QuillmereApp/Transcription/RemoteTranscriptionExchange.hpp"

#include <system_error>

#include "Platform/Files/TemporaryDirectory.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Transcription/RemoteCancellation.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"

namespace quillmere {

RequestBodyFile::RequestBodyFile(std::string_view prefix, std::string_view extension)
    : path_(quill::processTemporaryDirectory() /
            (std::string(prefix) + quill::UUID().uuidString() + "." + std::string(extension))) {}

RequestBodyFile::~RequestBodyFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

quill::HttpResponse uploadClassifyingErrors(RemoteTranscriptionHTTPTransport& transport,
                                            const quill::HttpRequest& request,
                                            const std::filesystem::path& bodyFile, std::stop_token stop) {
    try {
        return transport.upload(request, bodyFile, stop);
    } catch (const RemoteTranscriptionError&) {
        throw;
    } catch (const quill::HttpError& error) {
        if (error.code() == quill::HttpErrorCode::cancelled) throwCancellation();
        throw RemoteTranscriptionError::network(error.what());
    } catch (const std::exception& error) {
        if (isCancellationError(error)) throw;
        throw RemoteTranscriptionError::network(error.what());
    }
}

void throwProviderFailure(const quill::HttpResponse& response, std::string_view apiKey) {
    throw mapTranscriptionHTTPStatus(response.statusCode, providerErrorMessage(response.body, apiKey));
}

} // namespace quillmere
