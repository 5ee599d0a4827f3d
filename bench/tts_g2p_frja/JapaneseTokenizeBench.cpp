// Prints key=value figures for the Japanese tokenizer:
//   ja_tokenize_linear        per-character time on a 200,000-character run of one unknown-word category
//                             (group bit set) divided by that on a 2,000-character run (target <= 2.0)
//   ja_tokenize_long_cold_ns_per_char  the first long run, on memory the process has not touched yet
// Freed memory is kept in the process (mallopt) so both sizes run on memory already mapped: first touches of
// fresh pages cost far more than the tokenizer's own work here and would hide how its time grows.
//   ja_tokenize_ipadic_chars_per_s  characters per second on 100,000 characters of mixed text with Debian's
//                             dictionary (recorded; absent when the dictionary is not installed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <malloc.h>

#include "Brooksound/TTS/TextFrontEnd/JapaneseTokenizer.hpp"
#include "MecabDictionaryWriter.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

namespace {

std::string repeated(const std::string& piece, std::size_t characters, std::size_t pieceCharacters) {
    std::string text;
    for (std::size_t n = 0; n < characters; n += pieceCharacters) text += piece;
    return text;
}

// Best of a few runs, in seconds.
double timeTokenize(const JapaneseTokenizer& tokenizer, const std::string& text, int runs, std::size_t* words) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = tokenizer.tokenize(text);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        *words = result.size();
    }
    return best;
}

} // namespace

int main() {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    quill::testing::TempDir dir("/tmp/wt-multiling-bench-");
    ttstest::JapaneseFixture fixture;
    fixture.write(dir.path());
    JapaneseTokenizer tokenizer(JapaneseMecabDictionary::load(dir.path()));

    std::size_t words = 0;
    const std::string shortRun = repeated("カ", 2000, 1), longRun = repeated("カ", 200000, 1);
    const double coldSeconds = timeTokenize(tokenizer, longRun, 1, &words) / 200000.0;
    const double shortSeconds = timeTokenize(tokenizer, shortRun, 100, &words) / 2000.0;
    const double longSeconds = timeTokenize(tokenizer, longRun, 5, &words) / 200000.0;
    std::printf("ja_tokenize_long_cold_ns_per_char=%.1f\n", coldSeconds * 1e9);
    std::printf("ja_tokenize_short_ns_per_char=%.1f\n", shortSeconds * 1e9);
    std::printf("ja_tokenize_long_ns_per_char=%.1f\n", longSeconds * 1e9);
    std::printf("ja_tokenize_long_words=%zu\n", words);
    std::printf("ja_tokenize_linear=%.3f\n", longSeconds / shortSeconds);

    const fs::path ipadic = "/var/lib/mecab/dic/ipadic-utf8";
    if (fs::exists(ipadic / "sys.dic")) {
        JapaneseTokenizer real(JapaneseMecabDictionary::load(ipadic));
        const std::string piece = "東京都に住む猫が三匹いる。今日はとても良い天気ですね！カタカナのテキストも、ひらがなも混ぜます。";
        const std::size_t pieceCharacters = 48;
        const std::string text = repeated(piece, 100000, pieceCharacters);
        const std::size_t characters = (text.size() / piece.size()) * pieceCharacters;
        const double seconds = timeTokenize(real, text, 3, &words);
        std::printf("ja_tokenize_ipadic_chars=%zu\n", characters);
        std::printf("ja_tokenize_ipadic_words=%zu\n", words);
        std::printf("ja_tokenize_ipadic_chars_per_s=%.0f\n", double(characters) / seconds);
    }
    return 0;
}
