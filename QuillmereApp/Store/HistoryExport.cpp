#include "QuillmereApp/Store/HistoryExport.hpp"

#include <array>
#include <utility>

#include "Platform/Foundation/Calendar.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Support/Text.hpp"

namespace quillmere {

namespace {

constexpr std::string_view kForbiddenNameCharacters = "/\\?%*|\"<>:";

// Bytes of a separator starting at `i` (a forbidden character, a control character or a line break), else 0.
std::size_t separatorLength(std::string_view text, std::size_t i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || kForbiddenNameCharacters.find(text[i]) != std::string_view::npos) return 1;
    auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return 2; // C1 controls, NEL among them
    if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) return 3; // line, paragraph separator
    return 0;
}

bool isTrimmedFromName(char32_t scalar) { return scalar == U'.' || quill::isWhitespaceOrNewline(scalar); }

} // namespace

FileExportOperations FileExportOperations::standard() {
    return {[](const std::filesystem::path& source, const std::filesystem::path& destination) { std::filesystem::copy_file(source, destination); },
            [](const std::filesystem::path& from, const std::filesystem::path& to) { std::filesystem::rename(from, to); }};
}

std::string exportFileNamePart(std::string_view text) {
    std::string joined;
    for (std::size_t i = 0; i < text.size();) {
        if (auto length = separatorLength(text, i)) {
            joined += '-';
            i += length;
        } else {
            joined += text[i++];
        }
    }
    auto trimmed = quill::trimmingScalars(joined, isTrimmedFromName);
    return trimmed.empty() ? "Session" : trimmed;
}

std::string exportTimestamp(double createdAt) {
    return quill::Calendar::current().posixFormatted(createdAt, "yyyy-MM-dd-HHmmss");
}

std::string exportContentType(std::string_view extension) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes{{
        {"md", "text/markdown"},
        {"m4a", "audio/mp4"},
        {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},
        {"aac", "audio/aac"},
        {"flac", "audio/flac"},
    }};
    auto lower = lowercased(extension);
    if (lower.empty()) return "audio/wav";
    for (auto [ext, type] : kTypes)
        if (ext == lower) return std::string(type);
    return "audio/" + lower;
}

} // namespace quillmere
