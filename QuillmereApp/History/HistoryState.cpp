#include "QuillmereApp/History/HistoryState.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace quillmere {

HistoryState::ObserverID HistoryState::addObserver(Observer observer) {
    ObserverID id = nextObserverID_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void HistoryState::removeObserver(ObserverID id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void HistoryState::notify(Property property) {
    // A copy: an observer may add or remove observers while being told.
    auto observers = observers_;
    for (const auto& [id, observer] : observers) observer(property);
}

std::optional<SessionRecord> HistoryState::record(const UUID& id) const {
    auto it = std::find_if(records_.begin(), records_.end(), [&](const SessionRecord& r) { return r.id == id; });
    if (it == records_.end()) return std::nullopt;
    return *it;
}

bool HistoryState::beginLoadingMore() {
    if (!nextCursor_ || isLoadingMore_) return false;
    setIsLoadingMore(true);
    return true;
}

void HistoryState::appendPage(const std::vector<SessionRecord>& fetched, std::optional<HistoryPageCursor> newCursor,
                              const HistoryPageCursor& requestedCursor, std::int64_t generation) {
    if (generation != listGeneration_) return;
    if (!nextCursor_ || *nextCursor_ != requestedCursor) return;
    std::unordered_set<UUID> loaded;
    for (const auto& r : records_) loaded.insert(r.id);
    std::vector<SessionRecord> combined = records_;
    for (const auto& r : fetched) {
        if (!loaded.contains(r.id)) combined.push_back(r);
    }
    setRecords(std::move(combined));
    setNextCursor(std::move(newCursor));
    setIsLoadingMore(false);
    setListRevision(listRevision_ + 1);
}

void HistoryState::removeRecord(const UUID& id) {
    std::vector<SessionRecord> kept;
    kept.reserve(records_.size());
    std::copy_if(records_.begin(), records_.end(), std::back_inserter(kept), [&](const SessionRecord& r) { return r.id != id; });
    if (kept.size() == records_.size()) return;
    setRecords(std::move(kept));
    setFilteredCount(std::max<std::int64_t>(0, filteredCount_ - 1));
    setListRevision(listRevision_ + 1);
}

void HistoryState::updateDeliveryStatus(const UUID& id, std::optional<std::string> deliveryStatus) {
    auto it = std::find_if(records_.begin(), records_.end(), [&](const SessionRecord& r) { return r.id == id; });
    if (it == records_.end()) return;
    std::vector<SessionRecord> updated = records_;
    updated[static_cast<std::size_t>(it - records_.begin())].deliveryStatus = std::move(deliveryStatus);
    setRecords(std::move(updated));
}

void HistoryState::clearAudioReferences() {
    std::vector<SessionRecord> cleared = records_;
    for (auto& r : cleared) {
        r.audioFilePath.reset();
        r.audioDurationSeconds.reset();
        r.audioSampleRate.reset();
        r.audioChannels.reset();
        r.audioFormat.reset();
        r.audioByteCount.reset();
    }
    setRecords(std::move(cleared));
    HistoryOverviewTotals totals = overviewTotals_;
    totals.audioByteCount = 0;
    totals.hasAudioFiles = false;
    setOverviewTotals(totals);
    setListRevision(listRevision_ + 1);
}

void HistoryState::resetAfterDeleteAll() {
    // Reads still running see a newer generation when they return and are dropped.
    listGeneration_ += 1;
    dashboardGeneration_ += 1;
    setRecords({});
    setNextCursor(std::nullopt);
    setFilteredCount(0);
    setIsLoadingMore(false);
    setOverviewTotals(HistoryOverviewTotals{});
    setFilterOptions(HistoryFilterOptions::empty());
    setFilter(filter_.normalized(HistoryFilterOptions::empty()));
    setDashboardAggregates(HistoryDashboardAggregates::empty());
    setListRevision(listRevision_ + 1);
}

} // namespace quillmere
