#include "QuillmereApp/History/SessionHistoryStore.hpp"

namespace quillmere {

// The work passed to the actor captures only references to this coroutine's own parameters: the
// coroutine waits for that work to end, and GCC 12 destroys non-trivial lambda captures twice when the
// lambda is moved into a coroutine.
SessionHistoryStore::SessionHistoryStore(std::filesystem::path databaseURL, bool allowsSearchIndex)
    : core_(std::move(databaseURL), allowsSearchIndex) {}

asio::awaitable<void> SessionHistoryStore::insert(SessionRecord record) {
    co_await isolated([this, &record] { core_.insert(record); });
}

asio::awaitable<void> SessionHistoryStore::updateDeliveryStatus(UUID sessionID, std::string deliveryStatus) {
    co_await isolated([this, &sessionID, &deliveryStatus] {
        core_.updateDeliveryStatus(sessionID, deliveryStatus);
    });
}

asio::awaitable<void> SessionHistoryStore::deleteSession(UUID sessionID) {
    co_await isolated([this, &sessionID] { core_.deleteSession(sessionID); });
}

asio::awaitable<void> SessionHistoryStore::deleteAll() {
    co_await isolated([this] { core_.deleteAll(); });
}

asio::awaitable<void> SessionHistoryStore::clearAudioFileColumns() {
    co_await isolated([this] { core_.clearAudioFileColumns(); });
}

asio::awaitable<HistoryPage> SessionHistoryStore::fetchPage(HistoryQuery query, int pageSize,
                                                            std::optional<HistoryPageCursor> cursor) {
    co_return co_await isolated([this, &query, pageSize, &cursor] {
        return core_.fetchPage(query, pageSize, cursor);
    });
}

asio::awaitable<std::int64_t> SessionHistoryStore::count(HistoryQuery query) {
    co_return co_await isolated([this, &query] { return core_.count(query); });
}

asio::awaitable<HistoryDistinctFilterValues> SessionHistoryStore::distinctFilterValues() {
    co_return co_await isolated([this] { return core_.distinctFilterValues(); });
}

asio::awaitable<std::optional<RecordingTrace>> SessionHistoryStore::recordingTrace(UUID sessionID) {
    co_return co_await isolated([this, &sessionID] { return core_.recordingTrace(sessionID); });
}

asio::awaitable<std::vector<SessionAudioFileReference>> SessionHistoryStore::listAudioFiles() {
    co_return co_await isolated([this] { return core_.listAudioFiles(); });
}

asio::awaitable<HistoryOverviewTotals> SessionHistoryStore::overviewTotals() {
    co_return co_await isolated([this] { return core_.overviewTotals(); });
}

asio::awaitable<HistoryDashboardAggregates> SessionHistoryStore::dashboardAggregates(HistoryDashboardQuery query) {
    co_return co_await isolated([this, &query] { return core_.dashboardAggregates(query); });
}

asio::awaitable<bool> SessionHistoryStore::isSearchIndexActive() {
    co_return co_await isolated([this] { return core_.isSearchIndexActive(); });
}

} // namespace quillmere
