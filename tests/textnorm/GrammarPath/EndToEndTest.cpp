#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "textnorm.h"

namespace {

std::optional<std::string> fst_normalize(const char* text, const char* lang) {
    char* result = tn_fst_normalize_lang(text, lang);
    if (!result) return std::nullopt;
    std::string copy(result);
    textnorm_string_free(result);
    return copy;
}

TEST(FstNormalizeLang, PassThroughForEveryCode) {
    struct Case {
        const char* lang;
        const char* text;
        const char* expected;
    };
    // Words pass through; spacing collapses and trims; the input's spacing around ASCII marks returns.
    const Case cases[] = {
        {"de", "  Guten   Tag , Welt!  ", "Guten Tag , Welt!"},
        {"en", "Hello,world .  Bye", "Hello,world . Bye"},
        {"en", "", ""},
        {"en", " ", ""},
        {"es", "\xC2\xBFQu\xC3\xA9  tal?", "\xC2\xBFQu\xC3\xA9 tal?"},
        {"fr", "Bonjour  le monde !", "Bonjour le monde !"},
        {"hi", "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87  \xE0\xA4\xA6\xE0\xA5\x81\xE0\xA4\xA8\xE0\xA4\xBF\xE0\xA4\xAF\xE0\xA4\xBE\xE0\xA5\xA4",
         "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 \xE0\xA4\xA6\xE0\xA5\x81\xE0\xA4\xA8\xE0\xA4\xBF\xE0\xA4\xAF\xE0\xA4\xBE\xE0\xA5\xA4"},
        // Japanese and Chinese tokens are joined with nothing between them; white space in the text
        // is a token of its own (one space), so words apart stay apart.
        {"ja", "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF  \xE8\x89\xAF\xE3\x81\x84 \xE5\xA4\xA9\xE6\xB0\x97\xE3\x80\x82",
         "\xE4\xBB\x8A\xE6\x97\xA5\xE3\x81\xAF \xE8\x89\xAF\xE3\x81\x84 \xE5\xA4\xA9\xE6\xB0\x97\xE3\x80\x82"},
        {"zh", " \xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C \xE4\xB8\x96\xE7\x95\x8C ! ",
         "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C \xE4\xB8\x96\xE7\x95\x8C !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + ": " + c.text);
        EXPECT_EQ(fst_normalize(c.text, c.lang), c.expected);
    }
}

TEST(FstNormalizeLang, OnlyTheSevenExactCodes) {
    for (const char* code : {"xx", "EN", "english"}) EXPECT_EQ(fst_normalize("abc", code), std::nullopt) << code;
}

} // namespace
