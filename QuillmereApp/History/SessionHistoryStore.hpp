#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Actor.hpp"
#include "QuillmereApp/History/SessionHistoryStoreCore.hpp"

namespace quillmere {

// What the controller uses of the history store. Every operation runs on the store's actor and throws
// SQLiteStoreError (insert also JSONEncodingError).
class SessionHistoryPersisting {
public:
    virtual ~SessionHistoryPersisting() = default;

    virtual asio::awaitable<void> insert(SessionRecord record) = 0;
    virtual asio::awaitable<void> updateDeliveryStatus(UUID sessionID, std::string deliveryStatus) = 0;
    virtual asio::awaitable<void> deleteSession(UUID sessionID) = 0;
    virtual asio::awaitable<void> deleteAll() = 0;
    virtual asio::awaitable<void> clearAudioFileColumns() = 0;

    virtual asio::awaitable<HistoryPage> fetchPage(HistoryQuery query, int pageSize,
                                                   std::optional<HistoryPageCursor> cursor) = 0;
    virtual asio::awaitable<std::int64_t> count(HistoryQuery query) = 0;
    virtual asio::awaitable<HistoryDistinctFilterValues> distinctFilterValues() = 0;
    virtual asio::awaitable<std::optional<RecordingTrace>> recordingTrace(UUID sessionID) = 0;
    virtual asio::awaitable<std::vector<SessionAudioFileReference>> listAudioFiles() = 0;

    virtual asio::awaitable<HistoryOverviewTotals> overviewTotals() = 0;
    virtual asio::awaitable<HistoryDashboardAggregates> dashboardAggregates(HistoryDashboardQuery query) = 0;
};

// The history store: an actor with its own connection to the database file, opened and prepared on the
// first operation. The composition root makes one for "QuillDb.sqlite" with the search index allowed.
class SessionHistoryStore final : public quill::Actor, public SessionHistoryPersisting {
public:
    SessionHistoryStore(std::filesystem::path databaseURL, bool allowsSearchIndex);

    asio::awaitable<void> insert(SessionRecord record) override;
    asio::awaitable<void> updateDeliveryStatus(UUID sessionID, std::string deliveryStatus) override;
    asio::awaitable<void> deleteSession(UUID sessionID) override;
    asio::awaitable<void> deleteAll() override;
    asio::awaitable<void> clearAudioFileColumns() override;

    asio::awaitable<HistoryPage> fetchPage(HistoryQuery query, int pageSize,
                                           std::optional<HistoryPageCursor> cursor) override;
    asio::awaitable<std::int64_t> count(HistoryQuery query) override;
    asio::awaitable<HistoryDistinctFilterValues> distinctFilterValues() override;
    asio::awaitable<std::optional<RecordingTrace>> recordingTrace(UUID sessionID) override;
    asio::awaitable<std::vector<SessionAudioFileReference>> listAudioFiles() override;

    asio::awaitable<HistoryOverviewTotals> overviewTotals() override;
    asio::awaitable<HistoryDashboardAggregates> dashboardAggregates(HistoryDashboardQuery query) override;

    // Whether searches go through the full-text index now (false until the first operation).
    asio::awaitable<bool> isSearchIndexActive();

private:
    SessionHistoryStoreCore core_; // touched only on the actor
};

} // namespace quillmere
