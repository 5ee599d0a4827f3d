#include <gtest/gtest.h>

#include "HistoryTestSupport.hpp"
#include "QuillmereApp/History/HistoryState.hpp"

using namespace quillmere;
using quillmere::testing::makeRecord;

namespace {

struct Recorder {
    std::vector<HistoryState::Property> seen;
    explicit Recorder(HistoryState& state) {
        state.addObserver([this](HistoryState::Property p) { seen.push_back(p); });
    }
};

HistoryPageCursor cursorOf(const SessionRecord& r) { return {r.createdAt, r.id.uuidString()}; }

// A state showing `records` with a next page after the last of them.
void load(HistoryState& state, const std::vector<SessionRecord>& records) {
    state.setRecords(records);
    state.setNextCursor(cursorOf(records.back()));
    state.setFilteredCount(static_cast<std::int64_t>(records.size()) + 10);
}

} // namespace

TEST(HistoryState, LoadingMoreIsClaimedOnceAndOnlyWithANextPage) {
    HistoryState state;
    EXPECT_FALSE(state.beginLoadingMore()) << "no next cursor";
    load(state, {makeRecord(100)});
    EXPECT_TRUE(state.beginLoadingMore());
    EXPECT_FALSE(state.beginLoadingMore());
    state.setIsLoadingMore(false);
    EXPECT_TRUE(state.beginLoadingMore());
}

TEST(HistoryState, StaleOrNonContinuingPagesChangeNothing) {
    HistoryState state;
    auto first = makeRecord(100);
    load(state, {first});
    state.setListGeneration(3);
    ASSERT_TRUE(state.beginLoadingMore());
    auto cursor = cursorOf(first);
    auto next = makeRecord(90);
    auto revision = state.listRevision();

    state.appendPage({next}, cursorOf(next), cursor, /*generation=*/2);
    HistoryPageCursor otherID{cursor.createdAt, makeRecord(100).id.uuidString()};
    state.appendPage({next}, cursorOf(next), otherID, 3);
    HistoryPageCursor otherTime{cursor.createdAt + 1, cursor.id};
    state.appendPage({next}, cursorOf(next), otherTime, 3);

    EXPECT_EQ(state.records().size(), 1u);
    EXPECT_TRUE(state.isLoadingMore()) << "a dropped page leaves the claim in place";
    EXPECT_EQ(state.listRevision(), revision);
    EXPECT_EQ(state.nextCursor(), cursor);
}

TEST(HistoryState, AlreadyLoadedRecordsAreNotAppendedTwiceButTheCursorMoves) {
    HistoryState state;
    auto first = makeRecord(100);
    load(state, {first});
    ASSERT_TRUE(state.beginLoadingMore());
    auto later = makeRecord(50);
    state.appendPage({first}, cursorOf(later), cursorOf(first), state.listGeneration());
    EXPECT_EQ(state.records().size(), 1u);
    EXPECT_EQ(state.nextCursor(), cursorOf(later));
    EXPECT_FALSE(state.isLoadingMore());
    EXPECT_EQ(state.listRevision(), 1);
}

TEST(HistoryState, RemovingRecordsAdjustsTheCountWithoutGoingNegative) {
    HistoryState state;
    auto a = makeRecord(100), b = makeRecord(90);
    state.setRecords({a, b});
    state.setFilteredCount(5);
    state.removeRecord(makeRecord(1).id);
    EXPECT_EQ(state.records().size(), 2u);
    EXPECT_EQ(state.listRevision(), 0) << "an unknown identifier changes nothing";
    state.removeRecord(a.id);
    EXPECT_EQ(state.filteredCount(), 4);
    EXPECT_EQ(state.listRevision(), 1);
    state.setFilteredCount(0);
    state.removeRecord(b.id);
    EXPECT_EQ(state.filteredCount(), 0);
    EXPECT_TRUE(state.records().empty());
}

TEST(HistoryState, ClearingAudioReferencesOnAnEmptyListStillZeroesTheTotals) {
    HistoryState state;
    HistoryOverviewTotals totals;
    totals.audioByteCount = 4096;
    totals.hasAudioFiles = true;
    state.setOverviewTotals(totals);
    state.clearAudioReferences();
    EXPECT_EQ(state.overviewTotals().audioByteCount, 0);
    EXPECT_FALSE(state.overviewTotals().hasAudioFiles);
    EXPECT_EQ(state.listRevision(), 1);
}

TEST(HistoryState, ResetAfterDeleteAllKeepsTextAndStatusAndDropsLanguageAndProfile) {
    HistoryState state;
    HistoryFilterState filter;
    filter.searchText = "meeting notes ";
    filter.language = HistoryLanguageFilter::code("en");
    filter.profile = HistoryProfileFilter::named("Work");
    filter.status = HistoryStatusFilter::value(SessionRecordStatus::failed);
    state.setFilter(filter);
    state.resetAfterDeleteAll();
    EXPECT_EQ(state.filter().searchText, "meeting notes ");
    EXPECT_EQ(state.filter().status, HistoryStatusFilter::value(SessionRecordStatus::failed));
    EXPECT_EQ(state.filter().language.kind, HistoryLanguageFilter::Kind::all);
    EXPECT_EQ(state.filter().profile.kind, HistoryProfileFilter::Kind::all);
}

TEST(HistoryState, ObserversHearOnlyRealChanges) {
    HistoryState state;
    Recorder recorder(state);
    HistoryFilterState filter;
    filter.searchText = "draft";
    state.setFilter(filter);
    state.setFilter(filter);
    filter.searchText = "draft ";
    state.setFilter(filter);
    state.setListGeneration(9); // generations are not observed
    EXPECT_EQ(recorder.seen, (std::vector<HistoryState::Property>{HistoryState::Property::filter,
                                                                  HistoryState::Property::filter}));
}
