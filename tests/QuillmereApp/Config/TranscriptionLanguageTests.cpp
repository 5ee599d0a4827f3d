#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

using namespace quillmere;

TEST(TranscriptionLanguage, NormalizedCodeTable) {
    struct Case { const char* input; const char* expected; };
    const Case cases[] = {
        {"", "auto"}, {"   ", "auto"}, {"AUTO", "auto"}, {"  Auto  ", "auto"},
        {"English", "en"}, {"ENGLISH", "en"}, {"english-US", "en"}, {"en_US", "en"},
        {"Mandarin", "zh"}, {"zh-Hant-TW", "zh"}, {"zh_TW", "zh"}, {"pt-BR", "pt"},
        {"de.UTF-8", "de"}, {"en@calendar", "en"},
        {"Punjabi", "punjabi"}, {"Panjabi", "pa"}, {"Albanian", "albanian"},
        {"xx-yy", "xx-yy"}, {"Chinese (Simplified)", "chinese (simplified)"}, {"auto-detect", "auto"},
        {"haitian creole", "ht"}, {"Jw", "jw"}, {"-", "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(TranscriptionLanguage::normalizedCode(c.input), c.expected) << c.input;
}

TEST(TranscriptionLanguage, TablesHaveTheirSizes) {
    EXPECT_EQ(TranscriptionLanguage::codeTable().size(), 102u);
    EXPECT_EQ(TranscriptionLanguage::aliasTable().size(), 108u);
    EXPECT_EQ(TranscriptionLanguage::aliasTable().count("basque"), 0u);
}

TEST(TranscriptionLanguage, ConstructionDisplayAndOrdering) {
    TranscriptionLanguage english("  EN ");
    EXPECT_EQ(english.rawValue(), "en");
    EXPECT_EQ(english.displayName(), "English");
    EXPECT_EQ(TranscriptionLanguage("pt-BR").displayName(), "PT-BR");
    EXPECT_EQ(TranscriptionLanguage("auto").displayName(), "Auto");
    EXPECT_EQ(english, TranscriptionLanguage::en());

    std::vector<TranscriptionLanguage> languages{TranscriptionLanguage::vi(), TranscriptionLanguage::autoDetect(), TranscriptionLanguage::en()};
    std::sort(languages.begin(), languages.end());
    EXPECT_EQ(languages[0].rawValue(), "auto");
    EXPECT_EQ(languages[1].rawValue(), "en");
    EXPECT_EQ(languages[2].rawValue(), "vi");
}

TEST(TranscriptionLanguage, JSONIsASingleTrimmedLowerCaseString) {
    auto decoded = nlohmann::json(" DE ").get<TranscriptionLanguage>();
    EXPECT_EQ(decoded.rawValue(), "de");
    EXPECT_EQ(nlohmann::json(decoded), nlohmann::json("de"));
    EXPECT_ANY_THROW(nlohmann::json(5).get<TranscriptionLanguage>());
}

TEST(TranscriptionLanguage, PrimaryCodeAndWordSpacing) {
    EXPECT_EQ(primaryLanguageCode(std::string("  EN-us ")), "en");
    EXPECT_EQ(primaryLanguageCode(std::string("-")), std::nullopt);
    EXPECT_EQ(primaryLanguageCode(std::string("")), std::nullopt);
    EXPECT_EQ(primaryLanguageCode(std::nullopt), std::nullopt);
    EXPECT_EQ(primaryLanguageCode(std::string("en_us")), "en_us");

    EXPECT_FALSE(transcriptUsesWordSpacing(std::string("ZH_Hans"), "hello"));
    EXPECT_FALSE(transcriptUsesWordSpacing(std::string("yue-HK"), "hello"));
    EXPECT_TRUE(transcriptUsesWordSpacing(std::string("en"), "日本語"));
    EXPECT_FALSE(transcriptUsesWordSpacing(std::nullopt, "  日本語"));
    EXPECT_TRUE(transcriptUsesWordSpacing(std::nullopt, "  hello"));
    EXPECT_TRUE(transcriptUsesWordSpacing(std::nullopt, " \n "));
    EXPECT_FALSE(transcriptUsesWordSpacing(std::string("  "), "日本語")); // blank code: the text decides

    EXPECT_FALSE(transcriptNeedsSpaceBetween("", "word", std::string("en")));
    EXPECT_FALSE(transcriptNeedsSpaceBetween("word", "", std::string("en")));
    EXPECT_TRUE(transcriptNeedsSpaceBetween("hello", "world", std::nullopt));
    EXPECT_FALSE(transcriptNeedsSpaceBetween("こんにちは", "世界", std::nullopt));
}
