#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

struct History : testing::StoreHarness {
    // 70 sessions, a minute apart; every tenth in German.
    History() {
        auto real = history->real();
        auto task = quill::spawn(quill::mainExecutor(), [real]() -> asio::awaitable<void> {
            for (int i = 0; i < 70; ++i) {
                SessionRecord r;
                r.createdAt = 1'700'000'000 + 60.0 * i;
                r.modelID = kDefaultLocalModelID;
                r.rawTranscript = "session " + std::to_string(i);
                r.processedTranscript = r.rawTranscript;
                r.languageCode = i % 10 == 0 ? "de" : "en";
                co_await real->insert(r);
            }
        });
        EXPECT_TRUE(main->runUntil([&] { return task.isDone(); }));
        history->pageReads = 0;
        history->pageSizes.clear();
    }
    void run(asio::awaitable<void> (AppStore::*read)()) {
        auto s = store;
        auto task = quill::spawn(quill::mainExecutor(), [s, read]() { return ((*s).*read)(); });
        EXPECT_TRUE(main->runUntil([&] { return task.isDone(); }));
        settle();
    }
    void loadList() {
        auto s = store;
        auto task = quill::spawn(quill::mainExecutor(), [s]() { return s->reloadHistoryList(false); });
        EXPECT_TRUE(main->runUntil([&] { return task.isDone(); }));
    }
};

TEST(HistoryReadTest, RefreshKeepsTheLoadedCount) {
    for (auto [loaded, expected] : {std::pair{45, 45}, std::pair{10, 30}}) {
        History h;
        h.store->history().setRecords(std::vector<SessionRecord>(loaded));
        h.store->refreshHistory();
        h.settle();
        ASSERT_EQ(h.history->pageSizes, std::vector<int>{expected});
        EXPECT_EQ(h.store->history().records().size(), static_cast<size_t>(expected));
        EXPECT_EQ(h.store->history().filteredCount(), 70);
        EXPECT_EQ(h.store->history().overviewTotals().sessionCount, 70);
        EXPECT_TRUE(h.store->history().dashboardQuery());
    }
}

TEST(HistoryReadTest, VanishedLanguageFallsBackToAll) {
    History h;
    h.store->history().setFilter(HistoryFilterState{"", HistoryLanguageFilter::code("fr"), {}, {}});
    h.loadList();
    EXPECT_EQ(h.store->history().filter().language, HistoryLanguageFilter::all());
    EXPECT_EQ(h.store->history().filteredCount(), 70);
    h.store->updateHistoryFilter([](HistoryFilterState& f) { f.language = HistoryLanguageFilter::code("de"); });
    h.settle();
    EXPECT_EQ(h.store->history().filteredCount(), 7);
}

TEST(HistoryReadTest, TypingIsDebounced) {
    History h;
    std::string typed;
    for (char c : std::string("sessi")) {
        typed += c;
        h.store->updateHistoryFilter([&](HistoryFilterState& f) { f.searchText = typed; });
        h.advance(0.15);
    }
    EXPECT_EQ(h.history->pageReads, 0);
    h.advance(0.05);
    EXPECT_EQ(h.history->pageReads, 1);
    EXPECT_EQ(h.store->history().filter().searchText, "sessi");
    EXPECT_EQ(h.store->history().filteredCount(), 70);
}

TEST(HistoryReadTest, EqualFilterStartsNoRead) {
    History h;
    auto generation = h.store->history().listGeneration();
    h.store->updateHistoryFilter([](HistoryFilterState& f) { f.language = HistoryLanguageFilter::all(); });
    h.settle();
    EXPECT_EQ(h.history->pageReads, 0);
    EXPECT_EQ(h.store->history().listGeneration(), generation);
}

TEST(HistoryReadTest, LoadMore) {
    History h;
    h.run(&AppStore::loadMoreHistory);
    EXPECT_EQ(h.history->pageReads, 0);
    h.loadList();
    ASSERT_TRUE(h.store->history().nextCursor());
    h.store->history().setIsLoadingMore(true);
    h.run(&AppStore::loadMoreHistory);
    EXPECT_EQ(h.history->pageReads, 1);
    h.store->history().setIsLoadingMore(false);
    h.run(&AppStore::loadMoreHistory);
    EXPECT_EQ(h.store->history().records().size(), 60u);
    EXPECT_FALSE(h.store->history().isLoadingMore());
}

TEST(HistoryReadTest, FailureReports) {
    History h;
    h.loadList();
    h.history->failingReads = true;
    // A list read overtaken by a newer filter reports nothing.
    auto s = h.store;
    // The newer filter arrives while the read is under way.
    h.history->onPageRead = [s] { s->history().setListGeneration(s->history().listGeneration() + 1); };
    auto stale = quill::spawn(quill::mainExecutor(), [s]() { return s->reloadHistoryList(false); });
    EXPECT_TRUE(h.main->runUntil([&] { return stale.isDone(); }));
    h.history->onPageRead = nullptr;
    EXPECT_FALSE(h.store->state().lastError);

    for (auto read : {&AppStore::loadMoreHistory, &AppStore::reloadHistoryDashboard}) {
        h.store->mutateState([](AppRuntimeState& st) { st.lastError.reset(); });
        h.run(read);
        ASSERT_TRUE(h.store->state().lastError);
        EXPECT_TRUE(h.store->state().lastError->starts_with("Failed to load history: Database error: "))
            << *h.store->state().lastError;
    }
    EXPECT_EQ(h.store->history().records().size(), 30u);
    EXPECT_FALSE(h.store->history().isLoadingMore());
}

} // namespace
} // namespace quillmere
