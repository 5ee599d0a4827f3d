#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere {

// What the history page's save panel offers and what the store writes once a place was chosen.
struct FileExportRequest {
    struct CopyFile {
        std::filesystem::path source;
        friend bool operator==(const CopyFile&, const CopyFile&) = default;
    };
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    using Payload = std::variant<CopyFile, Text>;

    std::string title;
    std::string suggestedFileName;
    // MIME types of the offered files.
    std::vector<std::string> allowedContentTypes;
    Payload payload;
    std::string successMessage;
    std::string failureStatusMessage;
    std::string failureErrorPrefix;

    friend bool operator==(const FileExportRequest&, const FileExportRequest&) = default;
};

// The file steps of an audio export; tests replace them to fail part-way.
struct FileExportOperations {
    std::function<void(const std::filesystem::path& source, const std::filesystem::path& destination)> copyFile;
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> replace;
    static FileExportOperations standard();
};

enum class HistoryTranscriptKind { raw, processed };

// A text made safe as a file-name part: cut at path, wildcard and control characters, pieces joined
// with "-", spaces and dots trimmed at both ends; "Session" when nothing is left.
std::string exportFileNamePart(std::string_view text);
// "yyyy-MM-dd-HHmmss" of a date (seconds since 1970) in the local time zone, POSIX digits.
std::string exportTimestamp(double createdAt);
// The MIME type offered for a file-name extension: Markdown, MPEG-4 audio, WAV, else "audio/<ext>".
std::string exportContentType(std::string_view extension);

} // namespace quillmere
