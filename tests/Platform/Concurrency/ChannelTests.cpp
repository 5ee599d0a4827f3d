#include <gtest/gtest.h>

#include <thread>

#include "Platform/Concurrency.hpp"

using namespace std::chrono_literals;
using quill::BufferingPolicy;
using quill::Channel;
using quill::SendOutcome;

namespace {
asio::awaitable<std::vector<int>> drain(Channel<int> channel) {
    std::vector<int> values;
    for (;;) {
        auto v = co_await channel.next();
        if (!v) break;
        values.push_back(*v);
    }
    co_return values;
}
} // namespace

TEST(Channel, ForeignThreadProducerLosesNothingAndKeepsOrder) {
    Channel<int> channel;
    auto consumer = quill::spawn([channel] { return drain(channel); });
    std::thread producer([channel] {
        for (int i = 0; i < 20000; ++i) channel.send(i);
        channel.finish();
    });
    auto values = consumer.get();
    producer.join();
    ASSERT_EQ(values.size(), 20000u);
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(values[i], i);
}

TEST(Channel, FinishDrainsBufferedValuesThenEnds) {
    Channel<int> channel;
    channel.send(1);
    channel.send(2);
    channel.finish();
    auto after = channel.send(3);
    EXPECT_EQ(after.outcome, SendOutcome::terminated);
    EXPECT_EQ(quill::runBlocking([channel] { return drain(channel); }), (std::vector<int>{1, 2}));
}

struct PolicyCase {
    const char* name;
    BufferingPolicy policy;
    std::vector<int> expectedBuffered;
    std::vector<SendOutcome> outcomes;
    std::vector<std::optional<int>> droppedValues;
    size_t evictions;
};

class ChannelPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ChannelPolicy, FullBufferFollowsThePolicy) {
    const auto& c = GetParam();
    Channel<int> channel(c.policy);
    std::vector<SendOutcome> outcomes;
    std::vector<std::optional<int>> dropped;
    for (int i = 1; i <= 5; ++i) {
        auto r = channel.send(i);
        outcomes.push_back(r.outcome);
        dropped.push_back(r.droppedValue);
    }
    channel.finish();
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(dropped, c.droppedValues);
    EXPECT_EQ(channel.evictionCount(), c.evictions);
    EXPECT_EQ(quill::runBlocking([channel] { return drain(channel); }), c.expectedBuffered);
}

using O = SendOutcome;
INSTANTIATE_TEST_SUITE_P(
    Policies, ChannelPolicy,
    ::testing::Values(
        PolicyCase{"newest1", BufferingPolicy::bufferingNewest(1), {5},
                   {O::enqueued, O::dropped, O::dropped, O::dropped, O::dropped}, {{}, 1, 2, 3, 4}, 4},
        PolicyCase{"newest3", BufferingPolicy::bufferingNewest(3), {3, 4, 5},
                   {O::enqueued, O::enqueued, O::enqueued, O::dropped, O::dropped}, {{}, {}, {}, 1, 2}, 2},
        PolicyCase{"oldest3", BufferingPolicy::bufferingOldest(3), {1, 2, 3},
                   {O::enqueued, O::enqueued, O::enqueued, O::dropped, O::dropped}, {{}, {}, {}, 4, 5}, 0},
        PolicyCase{"unbounded", BufferingPolicy::unbounded(), {1, 2, 3, 4, 5},
                   {O::enqueued, O::enqueued, O::enqueued, O::enqueued, O::enqueued}, {{}, {}, {}, {}, {}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Channel, RemainingCountsFreePlaces) {
    Channel<int> channel(BufferingPolicy::bufferingOldest(2));
    EXPECT_EQ(channel.send(1).remaining, 1u);
    EXPECT_EQ(channel.send(2).remaining, 0u);
}

TEST(Channel, CancellingTheConsumerEndsIterationAndTerminatesTheStream) {
    Channel<int> channel(BufferingPolicy::bufferingNewest(4));
    std::atomic<int> terminations{0};
    std::atomic<bool> byCancel{false};
    channel.onTermination([&](quill::ChannelTermination reason) {
        ++terminations;
        byCancel = reason == quill::ChannelTermination::cancelled;
    });
    auto consumer = quill::spawn([channel] { return drain(channel); });
    channel.send(1);
    // Let the consumer take the first value and park on the empty stream.
    for (int i = 0; i < 1000 && channel.bufferedCount() != 0; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(5ms);
    consumer.cancel();
    EXPECT_EQ(consumer.get(), (std::vector<int>{1}));
    EXPECT_EQ(channel.send(2).outcome, SendOutcome::terminated);
    EXPECT_EQ(terminations.load(), 1);
    EXPECT_TRUE(byCancel.load());
}

TEST(Channel, WaitingConsumerGetsAValueSentIntoAZeroSizedNewestBuffer) {
    Channel<int> channel(BufferingPolicy::bufferingNewest(0));
    auto consumer = quill::spawn([channel]() -> asio::awaitable<std::optional<int>> { co_return co_await channel.next(); });
    // Without a waiting consumer the value is dropped; keep sending until the consumer has taken one.
    for (int i = 0; i < 2000 && !consumer.isDone(); ++i) {
        channel.send(9);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(consumer.get(), std::optional<int>(9));
}
