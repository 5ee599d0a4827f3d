#include <gtest/gtest.h>

#include "QuillmereApp/Delivery/InsertionText.hpp"
#include "QuillmereApp/Delivery/TerminalDetection.hpp"

using namespace quillmere;
using std::nullopt;
using OptText = std::optional<std::string>;

namespace {

struct TerminalCase {
    const char* name;
    OptText bundle, app, role, subrole, identifier, title, description;
    bool expected;
};

TEST(TerminalDetection, Table) {
    const TerminalCase cases[] = {
        {"first identifier upper-cased with a blank", " COM.APPLE.TERMINAL", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, true},
        {"name containing scenario", "com.example.plan", "Scenario Planner", nullopt, nullopt, nullopt, nullopt, nullopt, true},
        {"title mentioning long-term plans", "org.example.notes", "Notes", "AXTextField", nullopt, nullopt, "Long-term plans", nullopt, true},
        {"plain text area", "org.example.notes", "Notes", "AXTextArea", "text", "body", nullopt, nullopt, false},
        {"listed identifier, plain name", "net.kovidgoyal.kitty", "Shell", nullopt, nullopt, nullopt, nullopt, nullopt, true},
        {"Linux identifier", "org.gnome.Terminal", "Terminal", nullopt, nullopt, nullopt, nullopt, nullopt, true},
        {"Linux WM_CLASS class", "xterm", "xterm", nullopt, nullopt, nullopt, nullopt, nullopt, true},
        {"Linux short identifier", "st-256color", "st", nullopt, nullopt, nullopt, nullopt, nullopt, true},
        {"identifier compared whole", "org.example.stx", "Editor", nullopt, nullopt, nullopt, nullopt, nullopt, false},
        {"AT-SPI terminal role", nullopt, nullopt, "terminal", nullopt, nullopt, nullopt, nullopt, true},
        {"console in the description", nullopt, nullopt, "entry", nullopt, nullopt, nullopt, "Python Console", true},
        {"nothing known", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isTerminalTarget(c.bundle, c.app, c.role, c.subrole, c.identifier, c.title, c.description), c.expected)
            << c.name;
    }
}

struct PrepareCase {
    const char* text;
    OptText language;
    bool smart;
    const char* expected;
};

TEST(InsertionText, PrepareTable) {
    const PrepareCase cases[] = {
        {"hello", nullopt, false, "hello "},
        {"hello ", nullopt, false, "hello "},
        {"hello\n", nullopt, false, "hello\n"},
        {"", nullopt, false, ""},
        {"  hello", nullopt, false, "  hello "},
        {"  hello world ", "en", true, "Hello world "},
        {"hello", "en-US", true, "Hello "},
        {"hello", "EN_us", true, "Hello "},
        {"hello", "zh-hans", true, "hello"},
        {"hello", "pt_BR", true, "Hello "},
        {"hello", "-ja", true, "hello"},
        {"こんにちは ", "ja", true, "こんにちは"},
        {"привет", "ru", true, "привет "},
        {"שלום עולם", nullopt, true, "שלום עולם "},
        {"مرحبا", nullopt, true, "مرحبا "},
        {"漢字 です", nullopt, true, "漢字 です"},
        {"かな", nullopt, true, "かな"},
        {"9 lives", nullopt, true, "9 Lives "},
        {"latin", nullopt, true, "Latin "},
        {"hello , world .", nullopt, true, "Hello, world. "},
        {"a   b", nullopt, true, "A b "},
        {"¿qué tal?", "es", true, "¿Qué tal? "},
        {"pH value", "en", true, "PH value "},
        {"Hello", "en", true, "Hello "},
        {"ßtraße", "de", true, "SStraße "},
        {"   ", "en", true, "   "},
        {"   ", "ja", true, ""},
        {"   ", nullopt, true, "   "},
        {"\t", "en", false, "\t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prepareInsertionText(c.text, c.language, c.smart), c.expected)
            << "text=\"" << c.text << "\" language=" << c.language.value_or("none");
    }
}

struct ContextCase {
    const char* text;
    bool continuation;
    OptText before;
    const char* expected;
};

TEST(InsertionText, InContextTable) {
    const ContextCase cases[] = {
        {"world", true, "a", " world "},
        {"world", false, "a", " World "},
        {"world", true, ".", " World "},
        {"world", true, " ", "world "},
        {"world", true, nullopt, "World "},
        {", and more", false, "x", ", And more "},
        {"world", true, "\r\n", "world "},
        {"world", true, "\n", "World "},
        {"world", true, "é", " world "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prepareInsertionTextInContext(c.text, c.continuation, c.before, std::string("en")), c.expected)
            << c.text << " after " << c.before.value_or("none");
    }
    EXPECT_EQ(prepareInsertionTextInContext("  これ ", false, std::string("a"), std::string("ja")), "これ");
}

TEST(InsertionText, CharacterBeforeInsertionPoint) {
    EXPECT_EQ(characterBeforeInsertionPoint(nullopt, 3, false), nullopt);
    EXPECT_EQ(characterBeforeInsertionPoint(std::string("abc"), 0, false), nullopt);
    EXPECT_EQ(characterBeforeInsertionPoint(std::string("abc"), 2, false), "b");
    EXPECT_EQ(characterBeforeInsertionPoint(std::string("abc"), 99, false), "c");
    EXPECT_EQ(characterBeforeInsertionPoint(std::string("abc"), 1, true), "c");
    EXPECT_EQ(characterBeforeInsertionPoint(std::string("x\r\n"), 3, false), "\r\n");
    // "e" + combining acute is one character; an emoji is two UTF-16 units.
    EXPECT_EQ(characterBeforeInsertionPoint(std::string("ae\u0301"), 3, false), "e\u0301");
    EXPECT_EQ(characterBeforeInsertionPoint(std::string("a\U0001F600"), 3, false), "\U0001F600");
    // Inside the pair: the single unit before, which has no character of its own.
    EXPECT_EQ(characterBeforeInsertionPoint(std::string("a\U0001F600"), 2, false), "\uFFFD");
}

TEST(InsertionText, Splice) {
    struct Case {
        const char* text;
        const char* value;
        int64_t location, length;
        const char* expected;
        int64_t caret;
    } cases[] = {
        {"X", "Hello world", 5, 6, "HelloX", 6},
        {"X", "0123456789", 100, 0, "0123456789X", 11},
        {"X", "0123456789", 2, -4, "01X23456789", 3},
        {"X", "0123456789", -3, 2, "X23456789", 1},
        {"\U0001F600", "ab", 1, 0, "a\U0001F600b", 3},
        {"X", "a\U0001F600b", 3, 1, "a\U0001F600X", 4},
    };
    for (const auto& c : cases) {
        auto result = spliceInsertionText(c.text, c.value, c.location, c.length);
        EXPECT_EQ(result.value, c.expected) << c.value;
        EXPECT_EQ(result.caret, c.caret) << c.value;
    }
}

} // namespace
