#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereApp/History/DashboardStatistics.hpp"
#include "QuillmereApp/History/HistoryQuery.hpp"
#include "QuillmereApp/History/SessionRecord.hpp"

namespace quillmere {

// What the history and home pages show: the loaded page list for the current filter, the paging position,
// the totals and the dashboard. Main thread only. Observers hear of a property only when it is assigned a
// value different from the stored one; the two generation counters are not observed.
class HistoryState {
public:
    enum class Property {
        filter,
        records,
        nextCursor,
        filteredCount,
        isLoadingMore,
        listRevision,
        overviewTotals,
        filterOptions,
        dashboardRange,
        dashboardQuery,
        dashboardAggregates,
    };
    using Observer = std::function<void(Property)>;
    using ObserverID = std::uint64_t;

    HistoryState() = default;
    HistoryState(const HistoryState&) = delete;
    HistoryState& operator=(const HistoryState&) = delete;

    ObserverID addObserver(Observer observer);
    void removeObserver(ObserverID id);

    const HistoryFilterState& filter() const { return filter_; }
    const std::vector<SessionRecord>& records() const { return records_; }
    const std::optional<HistoryPageCursor>& nextCursor() const { return nextCursor_; }
    std::int64_t filteredCount() const { return filteredCount_; }
    bool isLoadingMore() const { return isLoadingMore_; }
    std::int64_t listRevision() const { return listRevision_; }
    std::int64_t listGeneration() const { return listGeneration_; }
    const HistoryOverviewTotals& overviewTotals() const { return overviewTotals_; }
    const HistoryFilterOptions& filterOptions() const { return filterOptions_; }
    DashboardStatisticsRange dashboardRange() const { return dashboardRange_; }
    const std::optional<HistoryDashboardQuery>& dashboardQuery() const { return dashboardQuery_; }
    const HistoryDashboardAggregates& dashboardAggregates() const { return dashboardAggregates_; }
    std::int64_t dashboardGeneration() const { return dashboardGeneration_; }

    void setFilter(HistoryFilterState value) { assign(filter_, std::move(value), Property::filter); }
    void setRecords(std::vector<SessionRecord> value) { assign(records_, std::move(value), Property::records); }
    void setNextCursor(std::optional<HistoryPageCursor> value) { assign(nextCursor_, std::move(value), Property::nextCursor); }
    void setFilteredCount(std::int64_t value) { assign(filteredCount_, std::max<std::int64_t>(0, value), Property::filteredCount); }
    void setIsLoadingMore(bool value) { assign(isLoadingMore_, value, Property::isLoadingMore); }
    void setListRevision(std::int64_t value) { assign(listRevision_, value, Property::listRevision); }
    void setListGeneration(std::int64_t value) { listGeneration_ = value; }
    void setOverviewTotals(HistoryOverviewTotals value) { assign(overviewTotals_, value, Property::overviewTotals); }
    void setFilterOptions(HistoryFilterOptions value) { assign(filterOptions_, std::move(value), Property::filterOptions); }
    void setDashboardRange(DashboardStatisticsRange value) { assign(dashboardRange_, value, Property::dashboardRange); }
    void setDashboardQuery(std::optional<HistoryDashboardQuery> value) {
        assign(dashboardQuery_, std::move(value), Property::dashboardQuery);
    }
    void setDashboardAggregates(HistoryDashboardAggregates value) {
        assign(dashboardAggregates_, std::move(value), Property::dashboardAggregates);
    }
    void setDashboardGeneration(std::int64_t value) { dashboardGeneration_ = value; }

    // The first loaded record with the identifier.
    std::optional<SessionRecord> record(const UUID& id) const;
    // Claims the next-page read: true once while a next page exists and none is being read.
    bool beginLoadingMore();
    // Applies a next page read after requestedCursor in generation; stale or non-continuing pages are dropped.
    void appendPage(const std::vector<SessionRecord>& fetched, std::optional<HistoryPageCursor> newCursor,
                    const HistoryPageCursor& requestedCursor, std::int64_t generation);
    void removeRecord(const UUID& id);
    void updateDeliveryStatus(const UUID& id, std::optional<std::string> deliveryStatus);
    void clearAudioReferences();
    void resetAfterDeleteAll();

private:
    template <typename T>
    void assign(T& stored, T value, Property property) {
        if (stored == value) {
            stored = std::move(value);
            return;
        }
        stored = std::move(value);
        notify(property);
    }
    void notify(Property property);

    HistoryFilterState filter_;
    std::vector<SessionRecord> records_;
    std::optional<HistoryPageCursor> nextCursor_;
    std::int64_t filteredCount_ = 0;
    bool isLoadingMore_ = false;
    std::int64_t listRevision_ = 0;
    std::int64_t listGeneration_ = 0;
    HistoryOverviewTotals overviewTotals_;
    HistoryFilterOptions filterOptions_ = HistoryFilterOptions::empty();
    DashboardStatisticsRange dashboardRange_ = DashboardStatisticsRange::sevenDays;
    std::optional<HistoryDashboardQuery> dashboardQuery_;
    HistoryDashboardAggregates dashboardAggregates_ = HistoryDashboardAggregates::empty();
    std::int64_t dashboardGeneration_ = 0;

    std::vector<std::pair<ObserverID, Observer>> observers_;
    ObserverID nextObserverID_ = 1;
};

} // namespace quillmere
