#include <gtest/gtest.h>

#include "HistoryTestSupport.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {
namespace {

// About seventy sessions whose searchable fields mix letter case, accents in both Unicode spellings,
// quotes, blanks and missing values.
std::vector<SessionRecord> fixture() {
    const std::vector<std::string> transcripts = {
        "Meeting notes for the Q3 planning",
        "ok let's go",
        "OK, sounds good",
        "Un café noir, s'il vous plaît",
        "Un cafe\u0301 au lait",          // decomposed accent
        "The cafe on the corner",
        "She said \"hi\" and left",
        "Straße und Strasse",
        "   ",
        "Reminder: call Okafor about the meeting",
        "Fail-safe checklist",
        "weekly sync with the design team",
        "ÉCOLE and école",
    };
    const std::vector<std::optional<std::string>> profiles = {"Work", "Home", " Work ", std::nullopt, "", "Okay Profile"};
    const std::vector<std::optional<std::string>> languages = {"en", " de ", std::nullopt, "fr", "EN", ""};
    std::vector<SessionRecord> records;
    for (int i = 0; i < 70; ++i) {
        SessionRecord record = makeRecord(1000 + i, transcripts[i % transcripts.size()]);
        record.processedTranscript = i % 3 == 0 ? transcripts[(i + 5) % transcripts.size()] : record.rawTranscript;
        record.profileName = profiles[i % profiles.size()];
        record.languageCode = languages[i % languages.size()];
        record.status = kAllSessionRecordStatuses[i % 3];
        records.push_back(record);
    }
    return records;
}

HistoryQuery queryFor(std::string text, HistoryLanguageFilter language = HistoryLanguageFilter::all(),
                      HistoryProfileFilter profile = HistoryProfileFilter::all(),
                      HistoryStatusFilter status = HistoryStatusFilter::all()) {
    return HistoryQuery(HistoryFilterState{std::move(text), std::move(language), std::move(profile), status});
}

TEST(HistorySearch, IndexActiveAndInactiveGiveTheSameResults) {
    quill::testing::TempDir dir;
    auto path = dir / "QuillDb.sqlite";
    SessionHistoryStoreCore indexed(path, true);
    for (const auto& record : fixture()) indexed.insert(record);
    ASSERT_TRUE(indexed.isSearchIndexActive());
    SessionHistoryStoreCore scanning(path, false);

    struct Case {
        HistoryQuery query;
        bool expectsMatches;
    };
    const std::vector<Case> cases = {
        {queryFor("ok"), true},
        {queryFor("  OK  "), true},
        {queryFor("meeting"), true},
        {queryFor("Meeting Notes"), true},
        {queryFor("café"), true},
        {queryFor("cafe\u0301"), true},
        {queryFor("cafe"), true},
        {queryFor("said \"hi\""), true},
        {queryFor("\"hi\""), true},
        {queryFor("straße"), true},
        {queryFor("école"), true},
        {queryFor("fail"), true},          // also the status word
        {queryFor("ed"), true},            // every status title contains it
        {queryFor("work"), true},          // profile names
        {queryFor("en"), true},            // language codes
        {queryFor("de"), true},
        {queryFor("okafor"), true},
        {queryFor("nothing like this"), false},
        {queryFor("q"), true},
        {queryFor("meeting", HistoryLanguageFilter::code("en")), true},
        {queryFor("the", HistoryLanguageFilter::none(), HistoryProfileFilter::named("Work")), true},
        {queryFor("caf", HistoryLanguageFilter::all(), HistoryProfileFilter::none(),
                  HistoryStatusFilter::value(SessionRecordStatus::failed)),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.searchText.value_or("<none>"));
        auto withIndex = indexed.fetchPage(c.query, 1000, std::nullopt).records;
        auto withScan = scanning.fetchPage(c.query, 1000, std::nullopt).records;
        EXPECT_EQ(ids(withIndex), ids(withScan));
        EXPECT_EQ(indexed.count(c.query), scanning.count(c.query));
        EXPECT_EQ(indexed.count(c.query), static_cast<std::int64_t>(withIndex.size()));
        EXPECT_EQ(!withIndex.empty(), c.expectsMatches);
    }

    // Both spellings of an accented word find the same sessions, and the unaccented word finds others.
    auto precomposed = ids(indexed.fetchPage(queryFor("café"), 1000, std::nullopt).records);
    EXPECT_EQ(precomposed, ids(indexed.fetchPage(queryFor("cafe\u0301"), 1000, std::nullopt).records));
    EXPECT_NE(precomposed, ids(indexed.fetchPage(queryFor("cafe"), 1000, std::nullopt).records));
}

TEST(HistorySearch, WithoutTheIndexNoFullTextTableIsTouched) {
    quill::testing::TempDir dir;
    auto path = dir / "QuillDb.sqlite";
    SessionHistoryStoreCore store(path, false);
    SessionRecord record = makeRecord(1, "some words to find");
    store.insert(record);
    EXPECT_EQ(store.count(queryFor("words to")), 1);
    store.deleteSession(record.id);
    store.deleteAll();
    EXPECT_FALSE(store.isSearchIndexActive());
    RawConnection raw(path);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'sessions_fts%'"), 0);
}

TEST(HistorySearch, ShortTextsScanAndLongerOnesUseTheIndex) {
    struct Case {
        std::string text;
        bool indexActive;
        std::optional<std::string> phrase; // none: scan condition only
    };
    const std::vector<Case> cases = {
        {"ok", true, std::nullopt},
        {"oka", true, "\"oka\""},
        {"é", true, std::nullopt},
        {"e\u0301", true, std::nullopt},          // two scalars, one after composition
        {"e\u0301e\u0301e", true, "\"\u00e9\u00e9e\""}, // composed before counting and matching
        {"éé", true, std::nullopt},
        {"a\"b", true, "\"a\"\"b\""},
        {std::string("ab\0cd", 5), true, std::nullopt}, // NUL cannot go into an FTS5 phrase
        {"meeting", false, std::nullopt},
    };
    const std::string scan =
        "(quillmere_contains(profile_name, ?) OR quillmere_contains(language_code, ?) OR "
        "quillmere_contains(raw_transcript, ?) OR quillmere_contains(processed_transcript, ?))";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        HistoryQuery query;
        query.searchText = c.text;
        auto conditions = SessionHistoryStoreCore::searchConditions(query, c.indexActive);
        ASSERT_EQ(conditions.conditions.size(), 1u);
        std::vector<HistorySQLArgument> expectedArguments(4, c.text);
        if (c.phrase) {
            EXPECT_EQ(conditions.conditions[0],
                      "((id IN (SELECT session_id FROM sessions_fts WHERE sessions_fts MATCH ?) AND " + scan + "))");
            expectedArguments.insert(expectedArguments.begin(), *c.phrase);
        } else {
            EXPECT_EQ(conditions.conditions[0], "(" + scan + ")");
        }
        EXPECT_EQ(conditions.arguments, expectedArguments);
    }

    // Matching statuses join as an alternative after the text arguments.
    HistoryQuery query = queryFor("ED");
    auto conditions = SessionHistoryStoreCore::searchConditions(query, true);
    EXPECT_EQ(conditions.conditions.at(0), "(" + scan + " OR status IN (?, ?, ?))");
    EXPECT_EQ(conditions.arguments, (std::vector<HistorySQLArgument>{"ed", "ed", "ed", "ed", "completed", "failed", "cancelled"}));
}

TEST(HistorySearch, FailedWriteThroughDropsTheIndexVersionAndTheNextOpenRebuilds) {
    quill::testing::TempDir dir;
    auto path = dir / "QuillDb.sqlite";
    SessionHistoryStoreCore store(path, true);
    store.insert(makeRecord(1, "first recorded meeting"));
    ASSERT_TRUE(store.isSearchIndexActive());

    // Another process breaks the index under the running store.
    RawConnection raw(path);
    raw.execute("DROP TABLE sessions_fts");

    SessionRecord added = makeRecord(2, "second recorded meeting");
    EXPECT_NO_THROW(store.insert(added)); // the write itself goes through
    EXPECT_FALSE(store.isSearchIndexActive());
    EXPECT_FALSE(raw.scalar("SELECT value FROM database_metadata WHERE key = 'history_search_index_version'"));
    EXPECT_EQ(store.count(HistoryQuery{}), 2);
    // Later searches in this process scan and still find both.
    EXPECT_EQ(store.count(queryFor("recorded meeting")), 2);
    auto conditions = SessionHistoryStoreCore::searchConditions(queryFor("recorded meeting"), store.isSearchIndexActive());
    EXPECT_EQ(conditions.conditions.at(0).find("MATCH"), std::string::npos);

    SessionHistoryStoreCore reopened(path, true);
    EXPECT_EQ(reopened.count(queryFor("recorded meeting")), 2);
    EXPECT_TRUE(reopened.isSearchIndexActive());
    EXPECT_EQ(raw.scalar("SELECT value FROM database_metadata WHERE key = 'history_search_index_version'"),
              std::optional<std::string>("1"));
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sessions_fts"), 2);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sessions_fts JOIN sessions ON sessions.rowid = sessions_fts.rowid "
                          "WHERE sessions_fts.session_id = sessions.id"),
              2);
}

} // namespace
} // namespace quillmere::testing
