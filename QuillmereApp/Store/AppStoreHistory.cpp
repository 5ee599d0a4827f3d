#include "Platform/Foundation/Calendar.hpp"
#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

namespace {
constexpr int kHistoryPageSize = 30;
constexpr double kSearchDebounceSeconds = 0.2;

double secondsSince1970(quill::Clock::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}
} // namespace

void AppStore::refreshHistory() {
    std::weak_ptr<AppStore> weak = weak_from_this();
    historyReadTasks_.replaceTask(HistoryReadTask::list, [weak]() -> asio::awaitable<void> {
        if (auto store = weak.lock()) co_await store->reloadHistoryList(true);
    });
    historyReadTasks_.replaceTask(HistoryReadTask::dashboard, [weak]() -> asio::awaitable<void> {
        if (auto store = weak.lock()) co_await store->reloadHistoryDashboard();
    });
}

asio::awaitable<void> AppStore::reloadHistoryList(bool keepLoadedCount) {
    auto self = shared_from_this();
    auto historyStore = services_.sessionHistoryStore;
    auto generation = history_.listGeneration() + 1;
    history_.setListGeneration(generation);
    int limit = kHistoryPageSize;
    if (keepLoadedCount) limit = std::max<int>(kHistoryPageSize, static_cast<int>(history_.records().size()));
    try {
        auto distinct = co_await historyStore->distinctFilterValues();
        auto totals = co_await historyStore->overviewTotals();
        auto options = HistoryFilterOptions::make(distinct.languageCodes, distinct.profileNames);
        auto filter = history_.filter().normalized(options);
        HistoryQuery query(filter);
        auto page = co_await historyStore->fetchPage(query, limit, std::nullopt);
        auto count = co_await historyStore->count(query);
        if (history_.listGeneration() != generation) co_return;
        history_.setFilter(filter);
        history_.setFilterOptions(options);
        history_.setOverviewTotals(totals);
        history_.setRecords(page.records);
        history_.setNextCursor(page.nextCursor);
        history_.setFilteredCount(count);
        history_.setIsLoadingMore(false);
        history_.setListRevision(history_.listRevision() + 1);
    } catch (...) {
        if (history_.listGeneration() == generation) reportHistoryReadFailure(std::current_exception());
    }
}

asio::awaitable<void> AppStore::loadMoreHistory() {
    auto self = shared_from_this();
    auto cursor = history_.nextCursor();
    if (!cursor) co_return;
    if (!history_.beginLoadingMore()) co_return;
    auto generation = history_.listGeneration();
    HistoryQuery query(history_.filter());
    try {
        auto page = co_await services_.sessionHistoryStore->fetchPage(query, kHistoryPageSize, cursor);
        history_.appendPage(page.records, page.nextCursor, *cursor, generation);
    } catch (...) {
        reportHistoryReadFailure(std::current_exception());
    }
    history_.setIsLoadingMore(false);
}

asio::awaitable<void> AppStore::reloadHistoryDashboard() {
    auto self = shared_from_this();
    auto generation = history_.dashboardGeneration() + 1;
    history_.setDashboardGeneration(generation);
    HistoryDashboardQuery query(history_.dashboardRange(), quill::Calendar::current(), secondsSince1970(clock().wallNow()));
    try {
        auto aggregates = co_await services_.sessionHistoryStore->dashboardAggregates(query);
        if (history_.dashboardGeneration() != generation) co_return;
        history_.setDashboardQuery(query);
        history_.setDashboardAggregates(aggregates);
    } catch (...) {
        reportHistoryReadFailure(std::current_exception());
    }
}

void AppStore::updateHistoryFilter(const std::function<void(HistoryFilterState&)>& mutation) {
    auto filter = history_.filter();
    mutation(filter);
    if (filter == history_.filter()) return;
    bool searchChanged = filter.searchText != history_.filter().searchText;
    history_.setFilter(filter);
    history_.setListGeneration(history_.listGeneration() + 1);
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto clock = services_.clock;
    historyReadTasks_.replaceTask(HistoryReadTask::list, [weak, clock, searchChanged]() -> asio::awaitable<void> {
        if (searchChanged) {
            try {
                co_await clock->sleepSeconds(kSearchDebounceSeconds);
            } catch (const quill::CancellationError&) {
            }
            if (co_await quill::isCancelled()) co_return;
        }
        if (auto store = weak.lock()) co_await store->reloadHistoryList(false);
    });
}

void AppStore::setDashboardRange(DashboardStatisticsRange range) {
    if (history_.dashboardRange() == range) return;
    history_.setDashboardRange(range);
    std::weak_ptr<AppStore> weak = weak_from_this();
    historyReadTasks_.replaceTask(HistoryReadTask::dashboard, [weak]() -> asio::awaitable<void> {
        if (auto store = weak.lock()) co_await store->reloadHistoryDashboard();
    });
}

void AppStore::reportHistoryReadFailure(std::exception_ptr error) {
    auto description = userDescription(error);
    AppDebugLog::historyLoading().debug([&] { return "History read failed: " + description; });
    mutateState([&](AppRuntimeState& s) { s.lastError = "Failed to load history: " + description; });
}

} // namespace quillmere
