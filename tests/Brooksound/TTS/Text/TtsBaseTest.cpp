#include <gtest/gtest.h>

#include <fstream>

#include "Brooksound/TTS/Shared/NemoTextNormalizer.hpp"
#include "Brooksound/TTS/Shared/TtsBase.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Support/TempDir.hpp"
#include "TextNormDouble.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct ChunkCase {
    const char* name;
    std::string text;
    int maxLength;
    bool byScalars;
    std::vector<std::string> expected;
};

TEST(TtsChunker, CutsAtTheLastSpaceOrBreakOfEachWindow) {
    const std::vector<ChunkCase> cases{
        {"exactly the maximum, trimmed", "  abcdefgh", 10, false, {"abcdefgh"}},
        {"whitespace only", " \t\n  ", 10, false, {}},
        {"empty", "", 10, false, {}},
        {"twelve letters, hard cut", "abcdefghijkl", 10, false, {"abcdefghij", "kl"}},
        {"comma then space: the space is the last candidate", "abcd, efghijklmn", 10, false, {"abcd,", "efghijklmn"}},
        {"break character ends the chunk", "abc.defghijklm", 10, false, {"abc.", "defghijklm"}},
        {"511 scalars, only space last", repeat("a", 510) + " ", 510, true, {repeat("a", 510)}},
        {"leading whitespace skipped", "   abcdefghijkl", 10, false, {"abcdefghij", "kl"}},
        {"window start is never a cut", ",abcdefghij", 5, false, {",abcd", "efghi", "j"}},
        {"ellipsis and em dash break", "ab\u2026cdefghijk\u2014lm", 6, false, {"ab\u2026", "cdefgh", "ijk\u2014lm"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitTextIntoChunks(c.text, c.maxLength, sentenceBreakCharacters(), c.byScalars), c.expected) << c.name;
}

TEST(TtsChunker, CountsCharactersOrScalarsAsAsked) {
    // "e" + combining acute is one character but two scalars.
    const std::string accented = "e\u0301";
    const std::string text = repeat(accented, 6);
    EXPECT_EQ(splitTextIntoChunks(text, 6, sentenceBreakCharacters(), false), std::vector<std::string>{text});
    auto byScalars = splitTextIntoChunks(text, 6, sentenceBreakCharacters(), true);
    ASSERT_EQ(byScalars.size(), 2u);
    EXPECT_EQ(byScalars[0], repeat(accented, 3));
    EXPECT_EQ(byScalars[1], repeat(accented, 3));
    // Every chunk holds at most the maximum, nothing is lost but the cut whitespace.
    const std::string prose = "The quick brown fox jumps over the lazy dog; then it rests. Again, and again!";
    std::string joined;
    for (const auto& chunk : splitTextIntoChunks(prose, 12, sentenceBreakCharacters(), false)) {
        EXPECT_LE(chunk.size(), 12u) << chunk;
        joined += chunk;
    }
    std::string squeezed;
    for (char c : prose)
        if (c != ' ') squeezed += c;
    std::string joinedSqueezed;
    for (char c : joined)
        if (c != ' ') joinedSqueezed += c;
    EXPECT_EQ(joinedSqueezed, squeezed);
}

TEST(TtsComputeUnitPreset, ParsesEveryAliasInAnyCaseButNotPadded) {
    const std::vector<std::pair<std::string, TtsComputeUnitPreset>> aliases{
        {"default", TtsComputeUnitPreset::default_},      {"all-ane", TtsComputeUnitPreset::allAne},
        {"ane", TtsComputeUnitPreset::allAne},            {"neural-engine", TtsComputeUnitPreset::allAne},
        {"cpu-and-gpu", TtsComputeUnitPreset::cpuAndGpu}, {"cpuandgpu", TtsComputeUnitPreset::cpuAndGpu},
        {"gpu", TtsComputeUnitPreset::cpuAndGpu},         {"cpu-only", TtsComputeUnitPreset::cpuOnly},
        {"cpu", TtsComputeUnitPreset::cpuOnly},           {"cpuonly", TtsComputeUnitPreset::cpuOnly},
        {"ane-tail-gpu", TtsComputeUnitPreset::aneTailGpu}, {"anetailgpu", TtsComputeUnitPreset::aneTailGpu},
        {"m5", TtsComputeUnitPreset::aneTailGpu}};
    for (const auto& [text, preset] : aliases) {
        EXPECT_EQ(TtsComputeUnitPresets::parse(text), preset) << text;
        EXPECT_EQ(TtsComputeUnitPresets::parse(tts::uppercased(text)), preset) << text;
        std::string mixed = text;
        mixed[0] = char(std::toupper(mixed[0]));
        EXPECT_EQ(TtsComputeUnitPresets::parse(mixed), preset) << mixed;
        EXPECT_EQ(TtsComputeUnitPresets::parse(" " + text), std::nullopt) << text;
        EXPECT_EQ(TtsComputeUnitPresets::parse(text + " "), std::nullopt) << text;
    }
    EXPECT_EQ(TtsComputeUnitPresets::parse(""), std::nullopt);
    EXPECT_EQ(TtsComputeUnitPresets::parse("allAne"), std::nullopt);  // a raw value is not an option name
}

TEST(TtsComputeUnitPreset, RawValuesOptionNamesAndUnits) {
    using quill::ml::MLComputeUnits;
    struct Row {
        TtsComputeUnitPreset preset;
        const char* raw;
        const char* option;
        std::optional<MLComputeUnits> units;
    };
    const Row rows[] = {{TtsComputeUnitPreset::default_, "default", "default", std::nullopt},
                        {TtsComputeUnitPreset::allAne, "allAne", "all-ane", MLComputeUnits::cpuAndNeuralEngine},
                        {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", MLComputeUnits::cpuAndGPU},
                        {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only", MLComputeUnits::cpuOnly},
                        {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", std::nullopt}};
    ASSERT_EQ(TtsComputeUnitPresets::allCases().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(TtsComputeUnitPresets::allCases()[i], r.preset);
        EXPECT_EQ(TtsComputeUnitPresets::rawValue(r.preset), r.raw);
        EXPECT_EQ(TtsComputeUnitPresets::fromRawValue(r.raw), r.preset);
        EXPECT_EQ(TtsComputeUnitPresets::optionName(r.preset), r.option);
        EXPECT_EQ(TtsComputeUnitPresets::parse(r.option), r.preset);
        EXPECT_EQ(TtsComputeUnitPresets::uniformComputeUnits(r.preset), r.units);
    }
    EXPECT_EQ(TtsComputeUnitPresets::fromRawValue("cpu-only"), std::nullopt);
}

TEST(TTSError, Descriptions) {
    EXPECT_STREQ(TTSError::downloadFailed("x").what(), "Download failed: x");
    EXPECT_STREQ(TTSError::corruptedModel("m").what(), "Model m is corrupted");
    EXPECT_STREQ(TTSError::modelNotFound("m").what(), "Model m not found");
    EXPECT_STREQ(TTSError::processingFailed("p").what(), "Processing failed: p");
    EXPECT_EQ(TTSError::processingFailed("p").payload(), "p");
}

TEST(TtsCacheDirectory, CreatesTheRootAndModelsFolderOnAFreshHome) {
    quill::testing::TempDir home("/tmp/wt-tts-home-");
    quill::testing::ScopedEnv env("HOME", home.path().string());
    const fs::path expected = home.path() / ".cache" / "brooksound";
    EXPECT_FALSE(fs::exists(expected));
    EXPECT_EQ(TtsCacheDirectory::modelsDirectory(), expected / "Models");
    EXPECT_TRUE(fs::is_directory(expected / "Models"));
    // Unchanged afterwards; an existing folder is left alone.
    std::ofstream(expected / "Models" / "keep") << "x";
    EXPECT_EQ(TtsCacheDirectory::baseDirectory(), expected);
    EXPECT_EQ(TtsCacheDirectory::modelsDirectory(), expected / "Models");
    EXPECT_TRUE(fs::exists(expected / "Models" / "keep"));
}

TEST(TtsCacheDirectory, AnExistingModelsFileCountsAsPresent) {
    quill::testing::TempDir home("/tmp/wt-tts-home-");
    quill::testing::ScopedEnv env("HOME", home.path().string());
    fs::create_directories(home.path() / ".cache" / "brooksound");
    std::ofstream(home.path() / ".cache" / "brooksound" / "Models") << "not a folder";
    EXPECT_EQ(TtsCacheDirectory::modelsDirectory(), home.path() / ".cache" / "brooksound" / "Models");
    EXPECT_TRUE(fs::is_regular_file(home.path() / ".cache" / "brooksound" / "Models"));
}

TEST(TtsCacheDirectory, AFolderThatCannotBeCreatedThrowsTheFileSystemError) {
    quill::testing::TempDir home("/tmp/wt-tts-home-");
    // ".cache" is a file, so nothing can be created below it.
    std::ofstream(home.path() / ".cache") << "x";
    quill::testing::ScopedEnv env("HOME", home.path().string());
    EXPECT_THROW(TtsCacheDirectory::baseDirectory(), fs::filesystem_error);
    EXPECT_THROW(TtsCacheDirectory::modelsDirectory(), fs::filesystem_error);
}

TEST(TtsCacheDirectory, FileExistsInDirectoryAcceptsFoldersAndEmptyFiles) {
    quill::testing::TempDir folder("/tmp/wt-tts-models-");
    fs::create_directories(folder.path() / "Model.mlmodelc");
    std::ofstream(folder.path() / "placeholder.bin");
    auto exists = fileExistsInDirectory(folder.path());
    EXPECT_TRUE(exists("Model.mlmodelc"));
    EXPECT_TRUE(exists("placeholder.bin"));
    EXPECT_FALSE(exists("missing.json"));
}

TEST(NemoTextNormalizer, LanguageCodes) {
    using L = NemoTextNormalizer::Language;
    const std::vector<std::pair<L, std::string>> rows{{L::english, "en"}, {L::mandarin, "zh"}, {L::japanese, "ja"},
                                                      {L::french, "fr"},  {L::spanish, "es"},  {L::german, "de"},
                                                      {L::hindi, "hi"}};
    for (const auto& [language, code] : rows) {
        EXPECT_EQ(NemoTextNormalizer::rawValue(language), code);
        EXPECT_EQ(NemoTextNormalizer::languageFromRawValue(code), language);
    }
    EXPECT_EQ(NemoTextNormalizer::languageFromRawValue("EN"), std::nullopt);
    EXPECT_EQ(NemoTextNormalizer::languageFromRawValue("pt"), std::nullopt);
}

TEST(NemoTextNormalizer, ReturnsTheLibraryAnswerOrTheTextUnchanged) {
    using L = NemoTextNormalizer::Language;
    {
        ttstest::TextNormDouble library(ttstest::TextNormDouble::Answer::null);
        EXPECT_EQ(NemoTextNormalizer::normalize("", L::english), "");
        const std::string odd = "caf\u00E9 \xF0\x9F\x98\x80 12";
        EXPECT_EQ(NemoTextNormalizer::normalize(odd, L::french), odd);
        ASSERT_EQ(library.calls().size(), 2u);
        EXPECT_EQ(library.calls()[0], (std::pair<std::string, std::string>{"", "en"}));
        EXPECT_EQ(library.calls()[1].second, "fr");
    }
    {
        ttstest::TextNormDouble library(ttstest::TextNormDouble::Answer::fixedText, "spoken");
        for (L language : {L::english, L::mandarin, L::japanese, L::french, L::spanish, L::german, L::hindi})
            EXPECT_EQ(NemoTextNormalizer::normalize("12", language), "spoken");
        ASSERT_EQ(library.calls().size(), 7u);
        EXPECT_EQ(library.calls()[6].second, "hi");
        EXPECT_EQ(library.outstanding(), 0);  // every answer released
    }
    {
        // An answer that is not valid UTF-8 is repaired, not passed on raw.
        ttstest::TextNormDouble library(ttstest::TextNormDouble::Answer::fixedText, "a\xFF" "b");
        EXPECT_EQ(NemoTextNormalizer::normalize("x", L::english), "a\uFFFD" "b");
    }
    {
        // A text holding a NUL byte cannot reach the library as a C string; it comes back whole.
        ttstest::TextNormDouble library(ttstest::TextNormDouble::Answer::fixedText, "cut");
        const std::string withNul("a\0b", 3);
        EXPECT_EQ(NemoTextNormalizer::normalize(withNul, L::english), withNul);
        EXPECT_TRUE(library.calls().empty());
    }
}

TEST(TtsText, IntegerParsing) {
    EXPECT_EQ(tts::parseInteger("42"), 42);
    EXPECT_EQ(tts::parseInteger("+7"), 7);
    EXPECT_EQ(tts::parseInteger("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(tts::parseInteger("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(tts::parseInteger("9223372036854775808"), std::nullopt);
    EXPECT_EQ(tts::parseInteger(""), std::nullopt);
    EXPECT_EQ(tts::parseInteger("-"), std::nullopt);
    EXPECT_EQ(tts::parseInteger("1 2"), std::nullopt);
    EXPECT_EQ(tts::parseInteger("\u0661"), std::nullopt);  // Arabic-Indic one
}

TEST(TtsText, WhitespaceClasses) {
    EXPECT_TRUE(tts::isWhitespaceOrNewline(U'\n'));
    EXPECT_TRUE(tts::isWhitespaceOrNewline(0x85));
    EXPECT_TRUE(tts::isWhitespaceOrNewline(0x2028));
    EXPECT_TRUE(tts::isHorizontalWhitespace(U'\t'));
    EXPECT_TRUE(tts::isHorizontalWhitespace(0x00A0));
    EXPECT_FALSE(tts::isHorizontalWhitespace(U'\n'));
    EXPECT_FALSE(tts::isHorizontalWhitespace(0x2028));
    EXPECT_EQ(tts::trimmingHorizontalWhitespace("\t a \n"), "a \n");
    EXPECT_TRUE(tts::isLetter(0x0301));  // marks count as letters
}

} // namespace
