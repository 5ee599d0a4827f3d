#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinError.hpp"

// The four-state (begin, middle, end, single) word cutter for runs of Chinese characters, decoded with
// Viterbi, and its three little-endian float tables ("jieba_hmm_start.bin", "jieba_hmm_trans.bin",
// "jieba_hmm_emit.bin").
namespace brooksound {

enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

struct JiebaHmmStates {
    static std::optional<JiebaHmmState> fromRawValue(int raw);
    static const std::array<JiebaHmmState, 4>& allCases();
};

struct MandarinJiebaHmmTables {
    enum class LoadErrorKind { truncated, wrongSize };
    class LoadError : public mandarin::DescribedError<LoadErrorKind> {
    public:
        static LoadError truncated(const std::string& detail);
        static LoadError wrongSize(const std::string& table, int expected, std::int64_t actual);

    private:
        using DescribedError::DescribedError;
    };

    using Vector = std::array<double, 4>;  // in state order
    struct Buffers {
        std::vector<std::uint8_t> start, trans, emit;
    };

    Vector start{};
    std::array<Vector, 4> trans{};  // trans[from][to]
    // Keyed by the NFC text of one character, so canonically equivalent code points are one key.
    std::unordered_map<std::string, Vector> emit;

    MandarinJiebaHmmTables() = default;
    MandarinJiebaHmmTables(Vector start, std::array<Vector, 4> trans, std::unordered_map<std::string, Vector> emit);

    // Checks start, then trans, then emit; a later record for an equivalent code point wins.
    static MandarinJiebaHmmTables parse(std::string_view start, std::string_view trans, std::string_view emit);
    // Reads the three files of the folder in that order (file-system errors pass through), then parses them.
    static MandarinJiebaHmmTables load(const std::filesystem::path& folder);
    // The three files' bytes; emission records in ascending code-point order.
    Buffers serialize() const;

    // The emission scores of one character; absent when it has none.
    const Vector* emission(std::string_view character) const;
};

struct MandarinJiebaHmm {
    static constexpr double unseenScore = -3.14e38;

    MandarinJiebaHmmTables tables;

    // The words of the text in order; their concatenation is the text.
    std::vector<std::string> cut(std::string_view text) const;
    std::vector<std::string> cut(const std::vector<std::string>& characters) const;
    // The same cut as character counts of the words, in order.
    std::vector<size_t> wordSizes(const std::vector<std::string_view>& characters) const;
};

} // namespace brooksound
