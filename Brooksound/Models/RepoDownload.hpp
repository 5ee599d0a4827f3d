#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubListing.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Brooksound/Models/Repo.hpp"

namespace brooksound {
using ByteProgressCallback = std::function<void(std::int64_t bytesWritten, std::int64_t expectedTotal)>;
}

namespace brooksound::ModelHub {

using ExclusionPredicate = std::function<bool(const std::string& path, bool isDirectory)>;

// Fetches what one model needs (its required files and `additionalNames`) into its cache folder,
// one file at a time. Progress fills 0 ... 0.5. Without a session the shared one is used.
void downloadRepo(Repo repo, const std::filesystem::path& modelsDirectory, const std::optional<std::string>& variant,
                  const std::set<std::string>& additionalNames, const DownloadConfig& config,
                  const ProgressHandler& progress, const std::optional<HubSession>& session = std::nullopt);

// Fetches every file of one folder of the model's hub repository (minus what `exclude` rejects) into
// `destination`, up to maxConcurrentFiles at once. The first failure cancels the rest.
void downloadFolder(Repo repo, const std::string& folder, const std::filesystem::path& destination,
                    const DownloadConfig& config, const ProgressHandler& progress, const ExclusionPredicate& exclude = {},
                    const std::optional<HubSession>& session = std::nullopt);

enum class FetchOutcome { present, fetched };

// One listed file of a hub repository into `local`: a present file counts as done; others go through
// the retry loop (SHA-256 checked when the listing gives one) and are moved into place.
FetchOutcome fetchPlannedFile(const RemoteFile& file, const std::filesystem::path& local, const std::string& hubRepo,
                              const std::string& revision, const DownloadConfig& config, const HubSession& session,
                              const std::function<void(const std::filesystem::path&)>& makeParent,
                              const ByteProgressCallback& onBytes);

// A small file into memory, with retries.
std::string fetchFile(const std::string& url, const std::string& name, int maxAttempts, double baseDelay,
                      const std::optional<HubSession>& session = std::nullopt);

// The download URL of a file of a model at the model's own (possibly pinned) revision.
std::string fileURL(Repo repo, const std::string& path);

} // namespace brooksound::ModelHub
