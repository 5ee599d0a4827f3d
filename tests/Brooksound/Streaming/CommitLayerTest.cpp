#include <gtest/gtest.h>

#include "Brooksound/ASR/Streaming/PunctuationCommitLayer.hpp"
#include "../ASR/TinyAsrFamily.hpp"

using namespace brooksound;
using asrtest::await;

namespace {
struct Layer {
    explicit Layer(bool commitOnTimeout = true, double timeout = 0.8)
        : clock(std::make_shared<quill::VirtualClock>()),
          layer(PunctuationCommitLayer::make({".", "?", "!", "\u3002"}, commitOnTimeout, timeout, clock)) {
        await(layer->setUpdateCallback([this](const CommitLayerUpdate& u) {
            std::lock_guard lock(mutex);
            updates.push_back(u);
        }));
    }
    std::vector<CommitLayerUpdate> seen() {
        std::lock_guard lock(mutex);
        return updates;
    }
    std::shared_ptr<quill::VirtualClock> clock;
    std::shared_ptr<PunctuationCommitLayer> layer;
    std::mutex mutex;
    std::vector<CommitLayerUpdate> updates;
};
// Waits (real time) for the timer task, which runs on its own, to deliver its update.
bool waitForUpdates(Layer& l, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (l.seen().size() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
}  // namespace

TEST(CommitLayerTest, CommitsUpToTheLastMark) {
    struct Case {
        std::string committedBefore, text;
        std::string committed, ghost, total;
        std::optional<std::string> mark;
    };
    const Case cases[] = {
        {"", "Hello there. how are", "Hello there. ", "how are", "Hello there. how are", "."},
        {"", "Done!", "Done! ", "", "Done! ", "!"},
        {"", "Wait.  then", "Wait.  ", "then", "Wait.  then", "."},
        {"", "Line.\nnext", "Line.\n", "next", "Line.\nnext", "."},
        {"", "One. Two? three", "One. Two? ", "three", "One. Two? three", "?"},
        {"", "no marks yet", "", "no marks yet", "no marks yet", std::nullopt},
        {"", "\u6587\u3002\u6b21", "\u6587\u3002 ", "\u6b21", "\u6587\u3002 \u6b21", "\u3002"},
        // Committed text without trailing space gets one before what is appended.
        {"Earlier", "more. tail", "Earlier more. ", "tail", "Earlier more. tail", "."},
        {"Earlier", "tail", "Earlier", "tail", "Earlier tail", std::nullopt},
    };
    for (const auto& c : cases) {
        Layer l(false);
        if (!c.committedBefore.empty()) {
            await(l.layer->update(c.committedBefore));
            await(l.layer->commitManually());
        }
        const auto u = await(l.layer->update(c.text));
        EXPECT_EQ(u.committedText, c.committed) << c.text;
        EXPECT_EQ(u.ghostText, c.ghost) << c.text;
        EXPECT_EQ(u.totalText, c.total) << c.text;
        if (c.mark)
            EXPECT_EQ(u.lastCommitReason, CommitReason::punctuation(*c.mark)) << c.text;
        else
            EXPECT_EQ(u.lastCommitReason, std::nullopt) << c.text;
        EXPECT_EQ(l.seen().back().totalText, c.total);
    }
}

TEST(CommitLayerTest, TheQuietPeriodCommitsTheGhostOnce) {
    Layer l(true, 0.8);
    await(l.layer->update("hello world"));
    ASSERT_TRUE(l.clock->waitForSleepers(1));
    l.clock->advance(std::chrono::milliseconds(799));
    EXPECT_EQ(await(l.layer->committedText()), "");
    l.clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitForUpdates(l, 2));
    auto updates = l.seen();
    EXPECT_EQ(updates[1].lastCommitReason, CommitReason::debounceTimeout());
    EXPECT_EQ(updates[1].totalText, "hello world");
    EXPECT_EQ(updates[1].ghostText, "");
    l.clock->advance(std::chrono::seconds(10));
    EXPECT_EQ(await(l.layer->committedText()), "hello world");
    EXPECT_EQ(l.seen().size(), 2u);

    // Every update restarts the period: only the last text is committed, 800 ms after it.
    await(l.layer->update("again"));
    await(l.layer->update("again and more"));
    const auto start = l.clock->now();
    std::chrono::nanoseconds waited{};
    while (l.seen().size() < 5 && waited < std::chrono::seconds(5)) {
        l.clock->waitForSleepers(1, std::chrono::milliseconds(20));
        l.clock->advance(std::chrono::milliseconds(100));
        waited = l.clock->now() - start;
        waitForUpdates(l, 5, std::chrono::milliseconds(20));
    }
    updates = l.seen();
    ASSERT_EQ(updates.size(), 5u);
    EXPECT_GE(waited, std::chrono::milliseconds(800));
    EXPECT_EQ(updates[4].committedText, "hello world again and more");
    EXPECT_EQ(updates[4].lastCommitReason, CommitReason::debounceTimeout());
}

TEST(CommitLayerTest, TimersThatMustNotCommitDoNot) {
    {  // commitOnTimeout off: the timer runs out and commits nothing
        Layer l(false, 0.5);
        await(l.layer->update("ghost"));
        ASSERT_TRUE(l.clock->waitForSleepers(1));
        l.clock->advance(std::chrono::seconds(1));
        EXPECT_EQ(await(l.layer->ghostText()), "ghost");
        EXPECT_EQ(l.seen().size(), 1u);
    }
    for (double timeout : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        Layer l(true, timeout);
        await(l.layer->update("ghost"));
        EXPECT_EQ(l.clock->sleeperCount(), 0u) << timeout;
        EXPECT_EQ(await(l.layer->ghostText()), "ghost");
    }
    {  // a punctuation update leaves no timer; reset cancels one
        Layer l(true, 0.5);
        await(l.layer->update("ghost"));
        ASSERT_TRUE(l.clock->waitForSleepers(1));
        await(l.layer->update("done. tail"));
        await(l.layer->reset());
        l.clock->advance(std::chrono::seconds(1));
        EXPECT_EQ(await(l.layer->committedText()), "");
        const auto updates = l.seen();
        ASSERT_EQ(updates.size(), 3u);
        EXPECT_EQ(updates[2].totalText, "");
        EXPECT_EQ(updates[2].lastCommitReason, std::nullopt);
    }
}

TEST(CommitLayerTest, ExplicitCommitsReportTheirReasonEvenWithNothingToCommit) {
    Layer l(false);
    auto manual = await(l.layer->commitManually());
    EXPECT_EQ(manual.lastCommitReason, CommitReason::manualCommit());
    EXPECT_EQ(manual.totalText, "");
    await(l.layer->update("first part"));
    auto end = await(l.layer->commitEndOfUtterance());
    EXPECT_EQ(end.lastCommitReason, CommitReason::endOfUtterance());
    EXPECT_EQ(end.committedText, "first part");
    EXPECT_EQ(end.ghostText, "");
    await(l.layer->update("second"));
    EXPECT_EQ(await(l.layer->commitManually()).committedText, "first part second");
    EXPECT_EQ(l.seen().size(), 5u);
}

TEST(CommitLayerTest, ALayerGoneBeforeItsTimerIsHarmless) {
    auto clock = std::make_shared<quill::VirtualClock>();
    auto layer = PunctuationCommitLayer::make({"."}, true, 0.5, clock);
    await(layer->update("ghost"));
    ASSERT_TRUE(clock->waitForSleepers(1));
    layer.reset();
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(clock->sleeperCount(), 0u);
}
