#include "QuillmereApp/Store/CountWords.hpp"

#include "Platform/Text/TextFolding.hpp"

#include <string>

namespace quillmere {

std::int64_t countWords(std::string_view text) {
    std::string trimmed = quill::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return 0;
    std::int64_t tokens = quill::wordTokenCount(trimmed);
    if (tokens >= 1) return tokens;
    // Pieces between white space; the trimmed text is not empty, so there is at least one.
    std::int64_t pieces = 0;
    bool inPiece = false;
    for (unsigned char c : trimmed) {
        bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (!space && !inPiece) ++pieces;
        inPiece = !space;
    }
    return pieces;
}

} // namespace quillmere
