#pragma once
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

// Single side files of the engines (lexicons, phoneme assets): one fetch, a status check, and the
// caller's write step. No retry, no resume, no progress.
namespace AssetDownloader {

struct DataTransfer {
    std::function<void(const std::string& body, const std::filesystem::path& destination)> write;
};
struct FileTransfer {
    std::function<void(const std::filesystem::path& temporaryFile, const std::filesystem::path& destination)> write;
};
using TransferMode = std::variant<DataTransfer, FileTransfer>;

struct Descriptor {
    std::string description;
    std::string remoteURL;
    std::filesystem::path destinationURL;
    bool skipIfExists = false;
    TransferMode transferMode;
};

class Error : public std::runtime_error {
public:
    Error(std::string description, int statusCode)
        : std::runtime_error("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                             description),
          description_(std::move(description)), statusCode_(statusCode) {}
    const std::string& assetDescription() const { return description_; }
    int statusCode() const { return statusCode_; }

private:
    std::string description_;
    int statusCode_;
};

std::filesystem::path fetch(const Descriptor& descriptor, const HubSession& session, const AppLogger& logger);
std::string fetchData(const std::string& description, const std::string& url, const HubSession& session,
                      const AppLogger& logger);

} // namespace AssetDownloader
} // namespace brooksound
