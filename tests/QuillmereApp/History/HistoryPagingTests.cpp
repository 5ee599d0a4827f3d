#include <gtest/gtest.h>

#include "HistoryTestSupport.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/History/SessionHistoryStore.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {
namespace {

struct PagingCase {
    int rows;
    int pageSize;
    std::vector<std::size_t> pageSizes; // records per page, the last page has no cursor
};

TEST(HistoryPaging, PagesFollowTheCursorUntilNoRowIsLeft) {
    const std::vector<PagingCase> cases = {
        {61, 30, {30, 30, 1}},
        {60, 30, {30, 30}},
        {0, 30, {0}},
        {3, 0, {1, 1, 1}}, // a page size below 1 reads one row
        {3, -5, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, page size " + std::to_string(c.pageSize));
        quill::testing::TempDir dir;
        // Through the store actor, as the controller reads it.
        SessionHistoryStore store(dir / "QuillDb.sqlite", true);
        std::vector<SessionRecord> inserted;
        for (int i = 0; i < c.rows; ++i) {
            // Pairs share a creation time, so the id decides their order.
            inserted.push_back(makeRecord(1000 + i / 2, "row " + std::to_string(i)));
            quill::runBlocking([&]() -> asio::awaitable<void> { co_await store.insert(inserted.back()); });
        }
        std::sort(inserted.begin(), inserted.end(), [](const SessionRecord& a, const SessionRecord& b) {
            if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
            return a.id.uuidString() > b.id.uuidString();
        });

        std::vector<std::size_t> sizes;
        std::vector<SessionRecord> seen;
        std::optional<HistoryPageCursor> cursor;
        do {
            auto page = quill::runBlocking([&]() -> asio::awaitable<HistoryPage> {
                co_return co_await store.fetchPage(HistoryQuery{}, c.pageSize, cursor);
            });
            sizes.push_back(page.records.size());
            seen.insert(seen.end(), page.records.begin(), page.records.end());
            if (page.nextCursor) {
                ASSERT_FALSE(page.records.empty());
                EXPECT_EQ(page.nextCursor->id, page.records.back().id.uuidString());
                EXPECT_EQ(page.nextCursor->createdAt, page.records.back().createdAt);
            }
            cursor = page.nextCursor;
        } while (cursor && sizes.size() < 100);
        EXPECT_EQ(sizes, c.pageSizes);
        EXPECT_EQ(ids(seen), ids(inserted)); // newest first, ties by descending id, nothing twice
        EXPECT_EQ(quill::runBlocking([&]() -> asio::awaitable<std::int64_t> { co_return co_await store.count(HistoryQuery{}); }),
                  c.rows);
    }
}

} // namespace
} // namespace quillmere::testing
