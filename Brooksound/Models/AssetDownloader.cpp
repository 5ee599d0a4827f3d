#include "Brooksound/Models/AssetDownloader.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace brooksound::AssetDownloader {
namespace {

void checkStatus(const quill::HttpResponse& response, const std::string& description) {
    if (response.statusCode < 200 || response.statusCode > 299)
        throw Error(description, response.statusCode > 0 ? response.statusCode : -1);
}

// The body goes to a temporary file that is removed again after the write step.
struct TemporaryFile {
    fs::path path;
    int fd = -1;
    TemporaryFile() {
        std::string pattern = (fs::temp_directory_path() / "brooksound-asset-XXXXXX").string();
        fd = ::mkstemp(pattern.data());
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not create a temporary file");
        path = pattern;
    }
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        fs::remove(path, ec);
    }
};

} // namespace

fs::path fetch(const Descriptor& descriptor, const HubSession& session, const AppLogger& logger) {
    std::error_code ec;
    if (descriptor.skipIfExists && fs::exists(descriptor.destinationURL, ec)) return descriptor.destinationURL;
    fs::create_directories(descriptor.destinationURL.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");
    quill::HttpRequest request;
    request.url = descriptor.remoteURL;
    if (const auto* data = std::get_if<DataTransfer>(&descriptor.transferMode)) {
        auto response = quill::httpSend(request, session.configuration, session.cancellation.get());
        checkStatus(response, descriptor.description);
        data->write(response.body, descriptor.destinationURL);
    } else {
        const auto& file = std::get<FileTransfer>(descriptor.transferMode);
        TemporaryFile temp;
        bool writeFailed = false;
        quill::HttpStreamDelegate delegate;
        delegate.onData = [&](const char* bytes, std::size_t size) {
            std::size_t done = 0;
            while (done < size) {
                ssize_t n = ::write(temp.fd, bytes + done, size - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    writeFailed = true;
                    return false;
                }
                done += std::size_t(n);
            }
            return true;
        };
        quill::HttpResponse response;
        try {
            response = quill::httpStream(request, session.configuration, delegate, session.cancellation.get());
        } catch (...) {
            if (writeFailed) throw std::system_error(EIO, std::generic_category(), "Could not write " + temp.path.string());
            throw;
        }
        checkStatus(response, descriptor.description);
        ::close(temp.fd);
        temp.fd = -1;
        file.write(temp.path, descriptor.destinationURL);
    }
    logger.info("Cached " + descriptor.description + " at " + descriptor.destinationURL.string());
    return descriptor.destinationURL;
}

std::string fetchData(const std::string& description, const std::string& url, const HubSession& session,
                      const AppLogger& logger) {
    logger.debug("Fetching " + description + " from " + url);
    quill::HttpRequest request;
    request.url = url;
    auto response = quill::httpSend(request, session.configuration, session.cancellation.get());
    checkStatus(response, description);
    return std::move(response.body);
}

} // namespace brooksound::AssetDownloader
