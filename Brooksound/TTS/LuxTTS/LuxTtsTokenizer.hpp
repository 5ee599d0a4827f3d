#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Phoneme symbols to the text encoder's ids, read from the repository's "tokens.txt" (symbol TAB id per line).
namespace brooksound {

class LuxTtsTokenizer {
public:
    // LuxTtsError::tokenizerFailed for an unreadable or malformed file or one without the pad symbol "_".
    explicit LuxTtsTokenizer(const std::filesystem::path& tokensFile);
    static LuxTtsTokenizer fromText(std::string_view text);

    // One id per Unicode scalar found in the table; missing symbols are left out and logged once per call.
    std::vector<std::int64_t> encode(std::string_view phonemes) const;
    // Ids of the symbols the table has, in order; the others are dropped silently.
    std::vector<std::int64_t> encodeSymbols(const std::vector<std::string>& symbols) const;

    std::unordered_map<std::string, std::int64_t> tokenToId;
    std::int64_t padId = 0;

private:
    LuxTtsTokenizer() = default;
    void parse(std::string_view text);
};

} // namespace brooksound
