#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "custom_rules/custom_rules.hpp"
#include "textnorm.h"

namespace {

struct Freed {
    void operator()(char* p) const { textnorm_string_free(p); }
};

std::optional<std::string> take(char* result) {
    std::unique_ptr<char, Freed> owned(result);
    if (!owned) return std::nullopt;
    return std::string(owned.get());
}

class CInterfaceTest : public testing::Test {
protected:
    void SetUp() override { textnorm_custom_rules_clear(); }
    void TearDown() override { textnorm_custom_rules_clear(); }
};

const char kLatin1[] = {static_cast<char>(0xE9), 0};

TEST_F(CInterfaceTest, TextFunctionsRejectNullAndMalformedInput) {
    struct Row {
        const char* name;
        std::function<char*(const char*)> call;
    };
    const std::vector<Row> rows = {
        {"itn_normalize", [](const char* t) { return itn_normalize(t); }},
        {"itn_normalize_with_options", [](const char* t) { return itn_normalize_with_options(t, true, true); }},
        {"itn_normalize_sentence", [](const char* t) { return itn_normalize_sentence(t); }},
        {"itn_normalize_sentence_with_options", [](const char* t) { return itn_normalize_sentence_with_options(t, false, 3, false); }},
        {"itn_normalize_sentence_lang", [](const char* t) { return itn_normalize_sentence_lang(t, "de"); }},
        {"tn_normalize", [](const char* t) { return tn_normalize(t); }},
        {"tn_normalize_lang", [](const char* t) { return tn_normalize_lang(t, "fr"); }},
        {"tn_normalize_sentence", [](const char* t) { return tn_normalize_sentence(t); }},
        {"tn_normalize_sentence_lang", [](const char* t) { return tn_normalize_sentence_lang(t, "ja"); }},
        {"tn_normalize_sentence_with_max_span", [](const char* t) { return tn_normalize_sentence_with_max_span(t, 4); }},
        {"tn_normalize_sentence_with_max_span_lang", [](const char* t) { return tn_normalize_sentence_with_max_span_lang(t, "zh", 4); }},
        {"tn_fst_normalize_lang", [](const char* t) { return tn_fst_normalize_lang(t, "en"); }},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(take(row.call(nullptr)), std::nullopt) << row.name << " with null";
        EXPECT_EQ(take(row.call(kLatin1)), std::nullopt) << row.name << " with Latin-1";
    }
    // A malformed or null language code is refused like a malformed text.
    EXPECT_EQ(take(tn_normalize_lang("a", kLatin1)), std::nullopt);
    EXPECT_EQ(take(itn_normalize_sentence_lang("a", nullptr)), std::nullopt);
    EXPECT_EQ(take(tn_normalize_sentence_with_max_span_lang("a", nullptr, 2)), std::nullopt);
}

TEST_F(CInterfaceTest, EmptyTextGivesEmptyTextNotNull) {
    EXPECT_EQ(take(itn_normalize("")), "");
    EXPECT_EQ(take(itn_normalize_sentence("")), "");
    EXPECT_EQ(take(tn_normalize("   ")), "");
    EXPECT_EQ(take(tn_normalize_sentence_lang("", "de")), "");
}

TEST_F(CInterfaceTest, WindowSizeZero) {
    textnorm::custom_rules::add("twenty five", "XXV");
    // Spoken-to-written: 0 means 16, so the two-token window is read; a span of 1 reads each word alone.
    EXPECT_EQ(take(itn_normalize_sentence_with_options("i paid twenty five", false, 0, false)), "i paid XXV");
    EXPECT_EQ(take(itn_normalize_sentence_with_options("i paid twenty five", false, 1, false)), "i paid 20 5");
}

TEST_F(CInterfaceTest, LanguageCodes) {
    textnorm::custom_rules::add("twenty five", "25");
    // Sentence functions read any other code as English.
    EXPECT_EQ(take(itn_normalize_sentence_lang("paid twenty five", "xx")), "paid 25");
    EXPECT_EQ(take(tn_normalize_sentence_lang("``a``", "xx")), "\"a\"");
    // The grammar path accepts the seven exact codes only.
    for (const char* code : {"xx", "EN", "english", "", "en-US"})
        EXPECT_EQ(take(tn_fst_normalize_lang("abc", code)), std::nullopt) << code;
}

TEST_F(CInterfaceTest, ResultWithNulByteIsDiscarded) {
    textnorm::custom_rules::add("nul", std::string("a\0b", 3));
    EXPECT_EQ(take(itn_normalize("nul")), std::nullopt);
    EXPECT_EQ(take(itn_normalize_sentence("say nul")), std::nullopt);
}

TEST_F(CInterfaceTest, VersionIsOneStaticString) {
    EXPECT_EQ(textnorm_version(), textnorm_version());
    EXPECT_STREQ(textnorm_version(), "0.3.0");
}

TEST_F(CInterfaceTest, RuleFunctions) {
    textnorm_custom_rule_add("Twenty Five", "25");
    textnorm_custom_rule_add("twenty five", "25");
    EXPECT_EQ(textnorm_custom_rules_count(), 1u);
    EXPECT_EQ(take(itn_normalize("TWENTY FIVE")), "25");
    EXPECT_FALSE(textnorm_custom_rule_remove("nothing here"));
    EXPECT_FALSE(textnorm_custom_rule_remove(kLatin1));
    EXPECT_TRUE(textnorm_custom_rule_remove("twenty five"));
    EXPECT_EQ(textnorm_custom_rules_count(), 0u);
    textnorm_custom_rule_add(kLatin1, "x");
    textnorm_custom_rule_add("x", nullptr);
    EXPECT_EQ(textnorm_custom_rules_count(), 0u);
    textnorm_string_free(nullptr);
}

} // namespace
