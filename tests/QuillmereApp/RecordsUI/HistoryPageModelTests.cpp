// The history page's rules over the real store and history database: paging, filters, the search delay,
// selection, day groups, rows and the detail pane's texts and enabled actions.
#include <gtest/gtest.h>

#include "QuillmereApp/Pages/History/HistoryPageModel.hpp"
#include "RecordsTestSupport.hpp"

namespace quillmere {
namespace {

using testing::ActionsHarness;

// Thursday 8 January 2026, 09:00 in New York; the tests' calendar is pinned there.
constexpr double kNow = 1767880800;
constexpr double kMondayJan5 = 1767638701;  // 13:45:01
constexpr double kLastEvening = 1767843000; // Wednesday 22:30
constexpr double kJustAfterMidnight = 1767849000; // Thursday 00:10

struct HistoryPage : ::testing::Test {
    void SetUp() override { t.load(testing::twoProfileConfig()); }
    // `count` sessions, newest first, one minute apart.
    std::vector<SessionRecord> sessions(int count, const std::string& text = "meeting notes") {
        std::vector<SessionRecord> rows;
        for (int i = 0; i < count; ++i) rows.push_back(testing::sessionRecord(kNow - 60.0 * i, SessionRecordStatus::completed, "General", text));
        return rows;
    }
    void loadMore() {
        auto store = t.store;
        t.await<void>([store]() { return store->loadMoreHistory(); });
    }
    const HistoryState& history() { return t.store->history(); }
    std::string footer() { return historyFooterText(history().records().size(), history().filteredCount()); }

    testing::PinnedLocale locale;
    ActionsHarness t;
    quill::Calendar calendar = quill::Calendar::withTimeZone("America/New_York");
};

TEST_F(HistoryPage, LoadsThirtyAtATimeUntilTheButtonGoes) {
    testing::storeRows(t, sessions(75));
    EXPECT_EQ(footer(), "Showing 30 of 75");
    EXPECT_TRUE(history().nextCursor());
    loadMore();
    EXPECT_EQ(footer(), "Showing 60 of 75");
    EXPECT_TRUE(history().nextCursor());
    loadMore();
    EXPECT_EQ(footer(), "Showing 75 of 75");
    EXPECT_FALSE(history().nextCursor()) << "the load-more button is removed";
}

TEST_F(HistoryPage, AFilterThatMatchesNothingKeepsTheSplit) {
    testing::storeRows(t, sessions(3));
    t.store->updateHistoryFilter([](HistoryFilterState& f) { f.searchText = "no such words"; });
    t.h.advance(0.25);
    EXPECT_TRUE(history().records().empty());
    EXPECT_EQ(footer(), "Showing 0 of 0");
    EXPECT_FALSE(history().nextCursor());
    EXPECT_EQ(historyShownRecord(history().records(), std::nullopt), nullptr) << "detail shows No Matching Sessions";
    EXPECT_EQ(history().overviewTotals().sessionCount, 3) << "the split stays while the history has sessions";
}

TEST_F(HistoryPage, AnEmptyHistoryHasNothingToClean) {
    t.store->refreshHistory();
    t.h.settle();
    const auto& totals = history().overviewTotals();
    EXPECT_EQ(totals.sessionCount, 0);
    EXPECT_FALSE(totals.hasAudioFiles) << "Clean Audio Files is disabled";
    EXPECT_EQ(historyToolbarSubtitle(totals), "0 sessions \u00B7 0 words \u00B7 0 min recorded");
}

TEST_F(HistoryPage, SubtitleGroupsCountsAndNamesAudio) {
    struct Case {
        HistoryOverviewTotals totals;
        std::string expected;
    } cases[] = {
        {{1, 1, 59, 0, false}, "1 sessions \u00B7 1 words \u00B7 59s recorded"},
        {{12345, 1234567, 0, 0, true}, "12,345 sessions \u00B7 1,234,567 words \u00B7 0 min recorded \u00B7 0 KB audio"},
        {{2, 20, 0, 1500000, true}, "2 sessions \u00B7 20 words \u00B7 0 min recorded \u00B7 1.5 MB audio"},
    };
    for (const auto& c : cases) EXPECT_EQ(historyToolbarSubtitle(c.totals), c.expected);
}

TEST_F(HistoryPage, QuickTypingReloadsOnceAfterTheLastKeyAndChipsReloadAtOnce) {
    testing::storeRows(t, sessions(5));
    const int before = t.h.history->pageReads;
    for (std::string text : {"m", "me", "mee", "meet", "meeti"}) {
        t.store->updateHistoryFilter([text](HistoryFilterState& f) { f.searchText = text; });
        t.h.advance(0.05);
    }
    EXPECT_EQ(t.h.history->pageReads, before) << "no reload while typing";
    t.h.advance(0.1);
    EXPECT_EQ(t.h.history->pageReads, before) << "0.15 s after the last key";
    t.h.advance(0.1);
    EXPECT_EQ(t.h.history->pageReads, before + 1);

    t.store->updateHistoryFilter([](HistoryFilterState& f) { f.status = HistoryStatusFilter::value(SessionRecordStatus::failed); });
    t.h.settle();
    EXPECT_EQ(t.h.history->pageReads, before + 2) << "a chip choice reloads without waiting";
    EXPECT_TRUE(history().records().empty());
}

TEST_F(HistoryPage, AFilterThatExcludesTheSelectionShowsTheFirstRecordUnselected) {
    auto rows = sessions(2);
    rows[0].profileName = "Mail";
    testing::storeRows(t, rows);
    std::optional<UUID> selected = rows[1].id;
    EXPECT_TRUE(historyRowIsSelected(history().records(), selected, rows[1].id));

    t.store->updateHistoryFilter([](HistoryFilterState& f) { f.profile = HistoryProfileFilter::named("Mail"); });
    t.h.settle();
    ASSERT_EQ(history().records().size(), 1u);
    const auto* shown = historyShownRecord(history().records(), selected);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->id, rows[0].id);
    EXPECT_FALSE(historyRowIsSelected(history().records(), selected, rows[0].id));
    EXPECT_TRUE(historyRowIsSelected(history().records(), std::nullopt, rows[0].id)) << "no selection: the first";
}

TEST_F(HistoryPage, DayGroupsCompareOnlyTheLastGroup) {
    std::vector<SessionRecord> rows{testing::sessionRecord(kJustAfterMidnight), testing::sessionRecord(kLastEvening),
                                    testing::sessionRecord(kMondayJan5), testing::sessionRecord(kNow)};
    auto groups = makeHistoryDayGroups(rows, calendar, kNow);
    std::vector<std::string> headers;
    for (const auto& g : groups) headers.push_back(g.headerText);
    EXPECT_EQ(headers, (std::vector<std::string>{"TODAY", "YESTERDAY", "MONDAY, JAN 5", "TODAY"}));
    EXPECT_EQ(groups[0].title, "Today");
    EXPECT_EQ(groups[2].recordIndexes, std::vector<std::size_t>{2});
    EXPECT_TRUE(makeHistoryDayGroups({}, calendar, kNow).empty());
}

TEST_F(HistoryPage, RowsShowStatusDurationAndSnippet) {
    struct Case {
        SessionRecordStatus status;
        std::optional<double> duration;
        std::string processed;
        std::string raw;
        std::optional<HistoryRowBadge> badge;
        std::optional<std::string> durationText;
        std::string snippet;
        bool secondary;
    } cases[] = {
        {SessionRecordStatus::completed, 75, " done ", "", std::nullopt, "1m 15s", "done", false},
        {SessionRecordStatus::failed, 0, "", " heard this ", HistoryRowBadge{"Failed", kit::QMTone::danger}, std::nullopt, "heard this", true},
        {SessionRecordStatus::cancelled, std::nullopt, " \n", "\t", HistoryRowBadge{"Cancelled", kit::QMTone::neutral}, std::nullopt,
         "No transcript stored.", true},
    };
    for (const auto& c : cases) {
        auto record = testing::sessionRecord(kMondayJan5, c.status);
        record.durationSeconds = c.duration;
        record.processedTranscript = c.processed;
        record.rawTranscript = c.raw;
        auto row = makeHistoryRow(record, calendar);
        EXPECT_EQ(row.badge, c.badge);
        EXPECT_EQ(row.durationText, c.durationText);
        EXPECT_EQ(row.snippet, c.snippet);
        EXPECT_EQ(row.snippetIsSecondary, c.secondary);
        EXPECT_EQ(row.timeText, "1:45\u202FPM");
        EXPECT_EQ(row.profileName, std::optional<std::string>("General"));
    }
}

TEST_F(HistoryPage, ChipLabels) {
    EXPECT_EQ(historyProfileFilterLabel(HistoryProfileFilter::all()), "All profiles");
    EXPECT_EQ(historyProfileFilterLabel(HistoryProfileFilter::none()), "No profile");
    EXPECT_EQ(historyProfileFilterLabel(HistoryProfileFilter::named("Team/Notes")), "Team/Notes");
    EXPECT_EQ(historyLanguageFilterLabel(HistoryLanguageFilter::all()), "All languages");
    EXPECT_EQ(historyLanguageFilterLabel(HistoryLanguageFilter::none()), "No language");
    EXPECT_EQ(historyLanguageFilterLabel(HistoryLanguageFilter::code(" DE ")), "German");
    EXPECT_EQ(historyLanguageFilterLabel(HistoryLanguageFilter::code("xx")), "XX") << "an unknown code as stored";
    EXPECT_EQ(historyStatusFilterLabel(HistoryStatusFilter::all()), "All statuses");
    EXPECT_EQ(historyStatusFilterLabel(HistoryStatusFilter::value(SessionRecordStatus::cancelled)), "Cancelled");
}

TEST_F(HistoryPage, ConfirmationsNameWhatIsDeleted) {
    EXPECT_EQ(cleanAudioConfirmation().title, "Clean audio history files?");
    EXPECT_EQ(cleanAudioConfirmation().destructiveButton, "Clean Audio Files");
    EXPECT_EQ(cleanAllConfirmation().title, "Clean all history?");
    EXPECT_EQ(cleanAllConfirmation().destructiveButton, "Clean All History");
    EXPECT_NE(cleanAllConfirmation().message.find("cannot be undone"), std::string::npos);
}

TEST_F(HistoryPage, CleaningAnEmptyHistoryReportsNothingToDo) {
    t.store->refreshHistory();
    t.h.settle();
    EXPECT_FALSE(t.store->cleanAllHistory());
    EXPECT_EQ(t.store->state().statusMessage, "No history to clean");
    auto task = t.store->cleanAudioHistoryFiles();
    ASSERT_TRUE(task);
    ASSERT_TRUE(t.h.main->runUntil([&] { return task->isDone(); }));
    EXPECT_EQ(t.store->state().statusMessage, "No audio history files to clean");
}

struct DetailCase {
    std::string name;
    std::function<void(SessionRecord&)> change;
    TranscriptVersion version;
    std::function<void(const HistoryDetailModel&)> check;
};

TEST_F(HistoryPage, DetailTextsAndEnabledActions) {
    std::vector<DetailCase> cases{
        {"empty cleaned, raw present", [](SessionRecord& r) { r.processedTranscript = ""; r.rawTranscript = "raw words"; },
         TranscriptVersion::cleaned,
         [](const HistoryDetailModel& d) {
             EXPECT_EQ(d.copyLabel, "Copy Cleaned");
             EXPECT_FALSE(d.copyEnabled);
             EXPECT_FALSE(d.exportCleanedEnabled);
             EXPECT_TRUE(d.exportRawEnabled);
             EXPECT_EQ(d.versionText, "No transcript stored.");
             EXPECT_TRUE(d.versionTextIsPlaceholder);
         }},
        {"switched to raw", [](SessionRecord& r) { r.processedTranscript = ""; r.rawTranscript = "  raw words \n"; },
         TranscriptVersion::raw,
         [](const HistoryDetailModel& d) {
             EXPECT_EQ(d.copyLabel, "Copy Raw");
             EXPECT_TRUE(d.copyEnabled);
             EXPECT_EQ(d.versionText, "raw words");
             EXPECT_FALSE(d.versionTextIsPlaceholder);
         }},
        {"cleaned of spaces", [](SessionRecord& r) { r.processedTranscript = "   "; }, TranscriptVersion::cleaned,
         [](const HistoryDetailModel& d) {
             EXPECT_TRUE(d.exportCleanedEnabled) << "tested without trimming";
             EXPECT_FALSE(d.copyEnabled);
         }},
        {"metadata without values", [](SessionRecord& r) {
             r.languageCode.reset();
             r.durationSeconds = 0;
             r.audioFilePath.reset();
             r.profileName.reset();
         },
         TranscriptVersion::cleaned,
         [](const HistoryDetailModel& d) {
             EXPECT_EQ(d.metadata, (std::vector<HistoryMetadataItem>{
                                       {"Language", "—"}, {"Model", "Remote model"}, {"Duration", "0 min"}, {"Audio", "Not saved"}}));
             EXPECT_EQ(d.subtitle, "2 words \u00B7 Completed");
             EXPECT_FALSE(d.exportAudioEnabled);
         }},
        {"metadata with values", [](SessionRecord& r) {
             r.languageCode = " EN\n";
             r.durationSeconds.reset();
             r.audioFilePath = " /gone/a.m4a ";
             r.audioByteCount.reset();
         },
         TranscriptVersion::cleaned,
         [](const HistoryDetailModel& d) {
             EXPECT_EQ(d.metadata[0].value, "English");
             EXPECT_EQ(d.metadata[2].value, "—");
             EXPECT_EQ(d.metadata[3].value, "0 KB");
             EXPECT_TRUE(d.exportAudioEnabled) << "the path is stored, even when the file is gone";
             EXPECT_EQ(d.title, "Monday, Jan 5 at 1:45\u202FPM");
             EXPECT_EQ(d.subtitle, "General \u00B7 2 words \u00B7 Completed");
         }},
        {"failed with a reason", [](SessionRecord& r) {
             r.status = SessionRecordStatus::failed;
             r.failureCategory = "transcribing";
         },
         TranscriptVersion::cleaned,
         [](const HistoryDetailModel& d) {
             EXPECT_TRUE(d.showsFailureBanner);
             EXPECT_EQ(d.failureMessage, std::optional<std::string>("Reason: transcribing."));
             EXPECT_EQ(d.subtitle, "General \u00B7 2 words \u00B7 Failed");
         }},
        {"failed without a reason", [](SessionRecord& r) { r.status = SessionRecordStatus::failed; }, TranscriptVersion::cleaned,
         [](const HistoryDetailModel& d) {
             EXPECT_TRUE(d.showsFailureBanner);
             EXPECT_FALSE(d.failureMessage);
         }},
        {"completed", [](SessionRecord&) {}, TranscriptVersion::cleaned,
         [](const HistoryDetailModel& d) { EXPECT_FALSE(d.showsFailureBanner); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = testing::sessionRecord(kMondayJan5);
        c.change(record);
        c.check(makeHistoryDetail(record, c.version, "Remote model", calendar, kNow));
    }
}

TEST_F(HistoryPage, ExportOfSpacesOnlyReportsAndOffersNoFile) {
    auto record = testing::sessionRecord(kNow);
    record.processedTranscript = "   ";
    testing::storeRows(t, {record});
    EXPECT_TRUE(makeHistoryDetail(history().records()[0], TranscriptVersion::cleaned, "", calendar, kNow).exportCleanedEnabled);
    EXPECT_FALSE(t.store->makeTranscriptExportRequest(record.id, HistoryTranscriptKind::processed, "Cleaned"));
    EXPECT_EQ(t.store->state().statusMessage, "No cleaned transcript stored for this record");
}

TEST_F(HistoryPage, RemovedRemoteModelReadsRemoteModel) {
    EXPECT_EQ(t.store->modelDisplayName("remote:" + quill::UUID().uuidString()), "Remote model");
}

} // namespace
} // namespace quillmere
