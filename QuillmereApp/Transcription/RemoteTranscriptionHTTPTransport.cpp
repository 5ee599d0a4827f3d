#include "QuillmereApp/Transcription/RemoteTranscriptionHTTPTransport.hpp"

namespace quillmere {

quill::HttpResponse URLSessionRemoteTranscriptionTransport::upload(const quill::HttpRequest& request,
                                                                   const std::filesystem::path& bodyFile,
                                                                   std::stop_token stop) {
    quill::HttpSessionConfiguration configuration;
    configuration.environmentProxies = true;
    configuration.followRedirects = false;
    if (request.timeoutSeconds > 0) configuration.connectTimeoutSeconds = request.timeoutSeconds;
    quill::HttpCancellation cancellation;
    // Declared after the cancellation so that it is gone before the cancellation is.
    std::stop_callback bridge(stop, [&cancellation] { cancellation.cancel(); });
    return quill::httpUpload(request, bodyFile, configuration, &cancellation);
}

} // namespace quillmere
