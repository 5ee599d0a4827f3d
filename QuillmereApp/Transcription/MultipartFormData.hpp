#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

// The file part of a multipart body.
struct MultipartFormDataFile {
    std::string fieldName;
    std::filesystem::path fileURL;
    std::string fileName;
    std::string mimeType;

    friend bool operator==(const MultipartFormDataFile&, const MultipartFormDataFile&) = default;
};

// Form fields in sending order; duplicates are kept.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Escapes a quoted header value: backslash and double quote get a backslash, CR and LF are dropped.
std::string escapeMultipartHeaderValue(std::string_view value);

// Writes a multipart/form-data body to `destination` (replacing it): the fields, then the file part with
// the file's bytes copied in reads of at most 64 KiB, then the closing delimiter. CR LF line breaks.
// Throws std::filesystem::filesystem_error when either file cannot be opened, read or written.
void makeMultipartBody(const FormFields& fields, const MultipartFormDataFile& file,
                       const std::filesystem::path& destination, std::string_view boundary);

// The MIME type of an audio file by its (case-insensitive) extension.
std::string audioMimeType(const std::filesystem::path& audioFile);

} // namespace quillmere
