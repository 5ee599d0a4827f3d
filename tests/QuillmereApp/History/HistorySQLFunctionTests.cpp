#include <gtest/gtest.h>

#include "HistoryTestSupport.hpp"
#include "QuillmereApp/History/HistorySQLFunctions.hpp"

namespace quillmere::testing {
namespace {

// An argument of a case: SQL NULL, a text or an integer.
struct Arg {
    enum class Kind { null, text, integer } kind;
    std::string text;
    long long integer = 0;
};
Arg null() { return {Arg::Kind::null, {}}; }
Arg text(std::string t) { return {Arg::Kind::text, std::move(t)}; }
Arg number(long long n) { return {Arg::Kind::integer, {}, n}; }

class HistorySQLFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        registerHistorySQLFunctions(db_);
    }
    void TearDown() override { sqlite3_close_v2(db_); }

    void bind(SQLiteStatement& statement, int index, const Arg& arg) {
        switch (arg.kind) {
        case Arg::Kind::null: statement.bindNull(index); break;
        case Arg::Kind::text:
            sqlite3_bind_text(statement.get(), index, arg.text.data(), static_cast<int>(arg.text.size()), SQLITE_TRANSIENT);
            break;
        case Arg::Kind::integer: statement.bindInt64(index, arg.integer); break;
        }
    }

    sqlite3* db_ = nullptr;
};

TEST_F(HistorySQLFunctions, TrimCases) {
    struct Case {
        Arg value;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {null(), std::nullopt},
        {text(""), std::nullopt},
        {text(" \t\n\r "), std::nullopt},
        {text(" en "), "en"},
        {text("\n Work profile \r\n"), "Work profile"},
        {text("\u00A0\u2003de\u2028\u3000"), "de"}, // no-break, em and ideographic spaces, line separator
        {text("a  b"), "a  b"},                    // inner white space stays
        {number(42), "42"},                        // numbers are read as text
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        SQLiteStatement statement(db_, "SELECT quillmere_trim(?)");
        bind(statement, 1, cases[i].value);
        ASSERT_EQ(statement.step(), SQLITE_ROW);
        EXPECT_EQ(statement.columnText(0), cases[i].expected);
    }
}

TEST_F(HistorySQLFunctions, ContainsCases) {
    struct Case {
        Arg haystack;
        Arg needle;
        int expected;
    };
    const std::vector<Case> cases = {
        {text("Hello World"), text("world"), 1},
        {text("Hello"), text("HELLO"), 0}, // the needle is not lower-cased
        {null(), text("x"), 0},
        {text("x"), null(), 0},
        {null(), null(), 0},
        {text("Un café noir"), text("cafe"), 0},             // accents count
        {text("Un café noir"), text("café"), 1},
        {text("Un cafe\u0301 noir"), text("caf\u00e9"), 1},  // decomposed haystack, precomposed needle
        {text("CAF\u00c9"), text("cafe\u0301"), 1},          // upper-case precomposed vs decomposed needle
        {text("STRASSE"), text("strasse"), 1},
        {text("anything"), text(""), 1},
        {number(2024), text("02"), 1},
        {text("abc"), text("abcd"), 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        SQLiteStatement statement(db_, "SELECT quillmere_contains(?, ?)");
        bind(statement, 1, cases[i].haystack);
        bind(statement, 2, cases[i].needle);
        ASSERT_EQ(statement.step(), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(statement.get(), 0), cases[i].expected);
    }
}

} // namespace
} // namespace quillmere::testing
