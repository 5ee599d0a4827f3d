#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Brooksound/Models/HubSession.hpp"
#include "Platform/Net/Http.hpp"

namespace brooksound {

using ByteProgressCallback = std::function<void(std::int64_t bytesWritten, std::int64_t expectedTotal)>;
using ResponseHook = std::function<void(const quill::HttpResponse&)>;

// One transfer of one file into `destination`, appended after `resumeOffset` bytes when the server
// grants the range, rewritten from byte 0 otherwise. A transfer that brings more bytes than the listed
// size (`listedSize` >= 1), the server's own length, or else the session's cap for unsized files is
// stopped, its partial file removed, and fails as an invalid artifact. The stall watchdog cancels a transfer that adds
// fewer than minStallBytes in any stallWindow (either at or below 0 turns it off). Returns the final
// answer's head unjudged; bodies of non-2xx answers are not written. With `sha256Out`, the SHA-256 of
// the whole resulting file is computed on the way (empty when it could not be).
quill::HttpResponse streamDownload(const quill::HttpRequest& request, const std::filesystem::path& destination,
                                   std::int64_t resumeOffset, std::int64_t listedSize, const std::string& path, std::int64_t minStallBytes,
                                   double stallWindow, const HubSession& session,
                                   const ByteProgressCallback& onProgress, const ResponseHook& onResponse,
                                   std::string* sha256Out = nullptr);

// One attempt at one file: resumes from the partial file when its validator allows, judges the answer,
// validates the result (against the listed SHA-256 too, when there is one). Returns the partial file, complete and checked; the caller moves it into place.
std::filesystem::path downloadFileAttempt(int attempt, const std::string& path, const quill::HttpRequest& request,
                                          const std::filesystem::path& partialFile,
                                          const std::filesystem::path& validatorFile, std::int64_t expectedSize,
                                          std::int64_t minStallBytes, double stallWindow,
                                          const std::optional<HubSession>& session,
                                          const ByteProgressCallback& onProgress,
                                          const std::optional<std::string>& expectedSHA256 = std::nullopt);

// One attempt at a small file, kept in memory.
std::string fetchFileAttempt(const std::string& path, const HubSession& session, const quill::HttpRequest& request);

// A single authenticated GET without retries.
quill::HttpResponse fetchWithAuth(const std::string& url);

void validateDownloadedFile(const std::filesystem::path& file, const std::optional<quill::HttpResponse>& response,
                            const std::string& path, std::int64_t expectedSize);

std::int64_t partialFileSize(const std::filesystem::path& file);
// Removes the file and its ".etag" companion, ignoring failures.
void removePartialDownload(const std::filesystem::path& file);
std::optional<std::string> resumeValidator(const quill::HttpResponse& response);
ResponseHook recordResumeValidator(const std::filesystem::path& validatorFile);

// `<file>.partial` and `<file>.partial.etag`.
std::filesystem::path partialPathFor(const std::filesystem::path& file);
std::filesystem::path validatorPathFor(const std::filesystem::path& partialFile);

// Writes through a temporary file and a rename, so readers see the old or the whole new content.
void writeFileAtomically(const std::filesystem::path& file, const std::string& content);

} // namespace brooksound
