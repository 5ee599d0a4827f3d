#pragma once
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brooksound {

struct StringUtils {
    // Edit distance over user-perceived characters; canonically equivalent characters compare equal.
    static int levenshteinDistance(std::string_view a, std::string_view b);
    static int levenshteinDistanceOfCharacters(const std::vector<std::string>& a, const std::vector<std::string>& b);

    template <typename T>
    static int levenshteinDistanceOfElements(const std::vector<T>& a, const std::vector<T>& b) {
        if (a.empty()) return static_cast<int>(b.size());
        if (b.empty()) return static_cast<int>(a.size());
        const size_t n = b.size();
        std::vector<int> previous(n + 1), current(n + 1);
        std::iota(previous.begin(), previous.end(), 0);
        for (size_t i = 1; i <= a.size(); ++i) {
            current[0] = static_cast<int>(i);
            for (size_t j = 1; j <= n; ++j) {
                int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
                current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            }
            std::swap(previous, current);
        }
        return previous[n];
    }

    // Code points of UTF-8 text; a malformed sequence reads as U+FFFD.
    static std::vector<int32_t> scalars(std::string_view text);

    // Grapheme clusters of UTF-8 text, each in canonical composed form.
    static std::vector<std::string> characters(std::string_view text);

    // The byte ranges [start, end) of the grapheme clusters of UTF-8 text, as written (not normalized).
    static std::vector<std::pair<size_t, size_t>> characterRanges(std::string_view text);

    // The words between single spaces; runs of spaces give no empty words.
    static std::vector<std::string> spaceSeparatedWords(std::string_view text);
};

} // namespace brooksound
