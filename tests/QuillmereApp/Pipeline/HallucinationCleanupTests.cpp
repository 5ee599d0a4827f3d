#include <gtest/gtest.h>

#include "QuillmereApp/Transcription/HallucinationCleanup.hpp"

namespace quillmere {
namespace {

// The Vietnamese channel outro the rule table knows, with its diacritics.
const std::string kOutro = "Hãy subscribe cho kênh Ghiền Mì Gõ Để không bỏ lỡ những video hấp dẫn";

TEST(HallucinationCleanupTest, CleanTable) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> language;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"empty", "", "en", ""},
        {"blank", "   ", std::nullopt, "   "},
        {"only punctuation", "...", "vi", "..."},
        {"nothing applies to English", "Hello world.", "en", "Hello world."},
        {"outro alone", kOutro + ".", "vi", ""},
        {"outro in capitals", "HÃY SUBSCRIBE cho kênh nhé VIDEO HẤP DẪN!!", "vi", ""},
        {"regional code", kOutro, "vi-VN", ""},
        {"code in capitals", kOutro, "VI", ""},
        {"unknown language", kOutro, std::nullopt, ""},
        {"another language", kOutro, "en", kOutro},
        {"speech then outro", "Xin chào   các bạn. " + kOutro, "vi", "xin chao cac ban."},
        {"outro across a line break", "hay subscribe\ncho kenh\nvideo hap dan", "vi", ""},
        {"no closing words", "Hãy subscribe cho kênh nhé", "vi", "Hãy subscribe cho kênh nhé"},
        {"full-width letters", "ＨＡＹ ＳＵＢＳＣＲＩＢＥ video hấp dẫn", "vi", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(HallucinationCleanup::clean(row.text, row.language), row.expected) << row.name;
}

TEST(HallucinationCleanupTest, NormalizeTable) {
    struct Row {
        std::string text;
        std::string expected;
    };
    const std::vector<Row> rows{
        {"  ¡Héllo,   WORLD!  ", "hello, world"},
        {"Ｆｕｌｌ　ｗｉｄｔｈ", "full width"},
        {"e\u0301te\u0301", "ete"},
        {"...", ""},
        {"a\n\tb", "a b"},
    };
    for (const auto& row : rows) EXPECT_EQ(HallucinationCleanup::normalize(row.text), row.expected) << row.text;
}

TEST(HallucinationCleanupTest, TheRuleIsVietnameseOnly) {
    ASSERT_EQ(HallucinationCleanup::patternRules().size(), 1u);
    EXPECT_EQ(HallucinationCleanup::patternRules()[0].primaryLanguageCodes, std::set<std::string>{"vi"});
}

} // namespace
} // namespace quillmere
