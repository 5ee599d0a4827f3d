#include <gtest/gtest.h>

#include "ChunkTestSupport.hpp"
#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunkHop.hpp"

namespace quillmere {
namespace {

std::vector<RealtimeAudioChunk> drain(RealtimeChunkHop& hop) {
    return quill::spawn([&hop]() -> asio::awaitable<std::vector<RealtimeAudioChunk>> {
               std::vector<RealtimeAudioChunk> out;
               for (;;) {
                   auto chunk = co_await hop.next();
                   if (!chunk) break;
                   out.push_back(std::move(*chunk));
               }
               co_return out;
           })
        .get();
}

TEST(RealtimeChunkHop, RejectNewestAdmitsUpToTheSecondsLimit) {
    RealtimeChunkHop hop(RealtimeChunkHop::RejectNewest{240.0});
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(hop.push(testing::chunkOf(12.0, i * 192000))) << i;
    EXPECT_FALSE(hop.push(testing::chunkOf(12.0)));
    EXPECT_EQ(hop.state().pendingDroppedCount, 1);
    EXPECT_DOUBLE_EQ(hop.state().bufferedSeconds, 240.0);

    hop.releaseBufferedSeconds(testing::chunkOf(12.0));
    EXPECT_TRUE(hop.push(testing::chunkOf(12.0)));
    EXPECT_DOUBLE_EQ(hop.state().bufferedSeconds, 240.0);

    EXPECT_EQ(hop.takePendingDroppedCount(), 1);
    EXPECT_EQ(hop.takePendingDroppedCount(), 0);
    EXPECT_EQ(hop.state().totalDroppedCount, 1);
}

TEST(RealtimeChunkHop, RejectNewestRefusesAChunkAboveTheLimitAlone) {
    RealtimeChunkHop hop(RealtimeChunkHop::RejectNewest{240.0});
    auto huge = testing::chunkOf(1.0);
    huge.sampleRate = 1; // 16000 samples at a rate of 1: 16000 s
    EXPECT_FALSE(hop.push(huge));
    EXPECT_FALSE(hop.push(testing::chunkOf(250.0)));
    EXPECT_EQ(hop.state().totalDroppedCount, 2);
    EXPECT_DOUBLE_EQ(hop.state().bufferedSeconds, 0.0);
}

TEST(RealtimeChunkHop, DropOldestKeepsTheNewestAndCountsEvictions) {
    RealtimeChunkHop hop(RealtimeChunkHop::DropOldest{8});
    std::vector<quill::UUID> ids;
    std::vector<bool> results;
    for (int i = 0; i < 9; ++i) {
        auto chunk = testing::chunkOf(0.5, i * 8000);
        ids.push_back(chunk.id);
        results.push_back(hop.push(chunk));
    }
    EXPECT_EQ(std::count(results.begin(), results.end(), true), 8);
    EXPECT_FALSE(results.back());
    hop.finish();
    auto received = drain(hop);
    ASSERT_EQ(received.size(), 8u);
    for (size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i].id, ids[i + 1]);
    EXPECT_EQ(hop.takePendingDroppedCount(), 1);
    EXPECT_EQ(hop.takePendingDroppedCount(), 0);
    EXPECT_DOUBLE_EQ(hop.state().bufferedSeconds, 0.0);
}

TEST(RealtimeChunkHop, PushAfterFinishChangesNothing) {
    for (RealtimeChunkHop::OverflowPolicy policy :
         {RealtimeChunkHop::OverflowPolicy(RealtimeChunkHop::DropOldest{8}),
          RealtimeChunkHop::OverflowPolicy(RealtimeChunkHop::RejectNewest{240.0})}) {
        RealtimeChunkHop hop(policy);
        EXPECT_TRUE(hop.push(testing::chunkOf(2.0)));
        hop.finish();
        const auto before = hop.state();
        EXPECT_FALSE(hop.push(testing::chunkOf(3.0)));
        EXPECT_DOUBLE_EQ(hop.state().bufferedSeconds, before.bufferedSeconds);
        EXPECT_EQ(hop.state().pendingDroppedCount, 0);
        EXPECT_EQ(hop.state().totalDroppedCount, 0);
        // What was buffered before the finish still arrives.
        EXPECT_EQ(drain(hop).size(), 1u);
    }
}

TEST(RealtimeChunkHop, ReleaseNeverGoesNegative) {
    RealtimeChunkHop hop(RealtimeChunkHop::RejectNewest{240.0});
    EXPECT_TRUE(hop.push(testing::chunkOf(1.0)));
    hop.releaseBufferedSeconds(testing::chunkOf(5.0));
    EXPECT_DOUBLE_EQ(hop.state().bufferedSeconds, 0.0);
    hop.releaseBufferedSeconds(testing::chunkOf(5.0));
    EXPECT_DOUBLE_EQ(hop.state().bufferedSeconds, 0.0);
}

TEST(RealtimeChunkHop, ConcurrentPushesNeverExceedTheLimit) {
    RealtimeChunkHop hop(RealtimeChunkHop::RejectNewest{60.0});
    std::atomic<int> admitted{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (hop.push(testing::chunkOf(1.0))) ++admitted;
        });
    }
    for (auto& p : producers) p.join();
    EXPECT_EQ(admitted.load(), 60);
    EXPECT_EQ(hop.state().totalDroppedCount, 140);
    EXPECT_LE(hop.state().bufferedSeconds, 60.0);
}

TEST(RealtimeChunkStreamLimits, Defaults) {
    RealtimeChunkStreamLimits limits;
    EXPECT_EQ(limits.maximumBufferedPreviewChunks, 8);
    EXPECT_DOUBLE_EQ(limits.maximumBufferedFastChunkSeconds, 240.0);
}

} // namespace
} // namespace quillmere
