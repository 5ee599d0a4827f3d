#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinError.hpp"

// The character-level inputs of the polyphone model: one vocabulary id per character between [CLS] and [SEP],
// padding to a fixed length, the attention mask, segment ids and each character's token position.
namespace brooksound {

struct MandarinBertTokenizer {
    enum class LoadErrorKind { missingSpecialToken, emptyVocab, tooManyLines };
    class LoadError : public mandarin::DescribedError<LoadErrorKind> {
    public:
        static LoadError missingSpecialToken(const std::string& token);
        static LoadError emptyVocab(const std::filesystem::path& file);
        static LoadError tooManyLines(const std::filesystem::path& file);

    private:
        using DescribedError::DescribedError;
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        std::vector<int> tokenPositionForChar;
        friend bool operator==(const Encoded&, const Encoded&) = default;
    };

    // Ids are 32-bit: a vocabulary can number this many lines.
    static constexpr std::uint64_t maxLineCount = std::uint64_t(1) << 31;

    std::unordered_map<std::string, std::int32_t> vocab;
    std::int32_t clsId = 0, sepId = 0, padId = 0, unkId = 0;

    // Takes the ids of [CLS], [SEP], [PAD] and [UNK]; the first one missing throws.
    explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);

    // One token per line (a carriage return before the line feed is not part of it); the id is the zero-based
    // line number, the last line of a repeated token wins. Read and UTF-8 errors are std::runtime_error.
    static MandarinBertTokenizer load(const std::filesystem::path& file);
    // The same for text already read; `lineLimit` bounds the numbered lines.
    static MandarinBertTokenizer parse(std::string_view text, const std::filesystem::path& file,
                                       std::uint64_t lineLimit = maxLineCount);

    // At most maxLength - 2 characters are kept; every id list has exactly maxLength entries. maxLength must be
    // at least 2 (std::invalid_argument otherwise).
    Encoded encode(const std::vector<std::string>& characters, int maxLength) const;
};

} // namespace brooksound
