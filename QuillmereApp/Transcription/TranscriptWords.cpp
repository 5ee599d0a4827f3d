#include "QuillmereApp/Transcription/TranscriptWords.hpp"

#include <algorithm>
#include <map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Support/Text.hpp"

namespace quillmere {
namespace {

bool isPunctuationSymbolOrWhitespace(char32_t scalar) {
    const auto c = static_cast<UChar32>(scalar);
    return (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0 || u_isUWhiteSpace(c);
}

} // namespace

std::string trimmingPunctuationSymbolsAndWhitespace(std::string_view text) {
    return quill::trimmingScalars(text, isPunctuationSymbolOrWhitespace);
}

std::vector<std::string> whitespaceSeparatedPieces(std::string_view text) {
    std::vector<std::string> pieces;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t pieceStart = -1;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && pieceStart >= 0) {
            pieces.emplace_back(text.substr(std::size_t(pieceStart), std::size_t(at - pieceStart)));
            pieceStart = -1;
        } else if (!space && pieceStart < 0) {
            pieceStart = at;
        }
    }
    if (pieceStart >= 0) pieces.emplace_back(text.substr(std::size_t(pieceStart)));
    return pieces;
}

std::string comparisonWordForm(std::string_view text) {
    const std::string lower = lowercased(text);
    std::string trimmed = trimmingPunctuationSymbolsAndWhitespace(lower);
    return quill::precomposedCanonical(trimmed.empty() ? lower : trimmed);
}

std::vector<std::string> comparisonWords(std::string_view text) {
    std::vector<std::string> words;
    for (const auto& piece : whitespaceSeparatedPieces(text)) {
        auto form = comparisonWordForm(piece);
        if (!form.empty()) words.push_back(std::move(form));
    }
    return words;
}

std::int64_t adjacentDuplicateWordCount(std::string_view text) {
    const auto words = comparisonWords(text);
    std::int64_t count = 0;
    for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i] == words[i - 1]) ++count;
    return count;
}

std::int64_t transcriptWordCount(std::string_view text) { return std::int64_t(whitespaceSeparatedPieces(text).size()); }

double transcriptWordSimilarity(std::string_view a, std::string_view b) {
    const auto left = comparisonWords(a);
    const auto right = comparisonWords(b);
    if (left.empty() || right.empty()) return 0;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> counts;
    for (const auto& w : left) ++counts[w].first;
    for (const auto& w : right) ++counts[w].second;
    std::int64_t intersection = 0, union_ = 0;
    for (const auto& [word, c] : counts) {
        intersection += std::min(c.first, c.second);
        union_ += std::max(c.first, c.second);
    }
    return union_ < 1 ? 0.0 : double(intersection) / double(union_);
}

} // namespace quillmere
