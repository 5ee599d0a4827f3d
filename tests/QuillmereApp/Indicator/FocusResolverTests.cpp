#include <cmath>

#include <gtest/gtest.h>

#include "IndicatorFakes.hpp"
#include "QuillmereApp/Indicator/RecordingOverlayFocusResolver.hpp"

namespace quillmere {
namespace {

using namespace indicator_test;
using namespace std::chrono_literals;
using Style = RecordingOverlayStyle;
using Placement = RecordingOverlayPlacement;

struct ResolverTest : ::testing::Test {
    quill::ScopedManualMainLoop main;
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    std::shared_ptr<FakeCaret> caret = std::make_shared<FakeCaret>();
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    RecordingOverlayFocusResolver resolver{caret, screens, clock};
    quill::Clock::Instant start = clock->now();

    std::optional<IndicatorRect> resolve(Style style, Placement placement, quill::Clock::Duration at) {
        auto task = quill::spawn(quill::mainExecutor(), [this, style, placement, at]() {
            return resolver.resolveCursorRect(style, placement, start + at);
        });
        EXPECT_TRUE(main->runUntil([&] { return task.isDone(); }));
        return task.get();
    }
    std::optional<IndicatorRect> near(quill::Clock::Duration at) { return resolve(Style::mini, Placement::nearTextCursor, at); }

    std::optional<bool> focus(const quill::UUID& session, quill::Clock::Duration at) {
        auto task = quill::spawn(quill::mainExecutor(), [this, session, at]() {
            return resolver.focusMatches(session, this->tracker, start + at);
        });
        EXPECT_TRUE(main->runUntil([&] { return task.isDone(); }));
        return task.get();
    }
    std::shared_ptr<FakeTracker> tracker = std::make_shared<FakeTracker>();
};

TEST_F(ResolverTest, ReadsAtMostOncePerQuarterSecondEvenWhenNothingWasFound) {
    caret->answer = std::nullopt;
    EXPECT_EQ(near(0ms), std::nullopt);
    caret->answer = IndicatorRect{100, 200, 2, 17};
    EXPECT_EQ(near(100ms), std::nullopt); // the cached none
    EXPECT_EQ(caret->reads, 1);
    EXPECT_EQ(near(250ms), (IndicatorRect{100, 200, 2, 17}));
    EXPECT_EQ(caret->reads, 2);
    EXPECT_EQ(near(300ms), (IndicatorRect{100, 200, 2, 17}));
    EXPECT_EQ(caret->reads, 2);
}

TEST_F(ResolverTest, AnyOtherStyleOrPlacementAnswersNoneAndClearsTheCache) {
    caret->answer = IndicatorRect{100, 200, 2, 17};
    ASSERT_TRUE(near(0ms));
    EXPECT_EQ(resolve(Style::notch, Placement::nearTextCursor, 10ms), std::nullopt);
    EXPECT_EQ(resolver.cachedCursorRect(), std::nullopt);
    EXPECT_EQ(resolve(Style::mini, Placement::fixed, 20ms), std::nullopt);
    // The cache is empty, so the next call reads again at once.
    EXPECT_TRUE(near(30ms));
    EXPECT_EQ(caret->reads, 2);
}

TEST_F(ResolverTest, ConvertsWhatWasReadOntoTheScreens) {
    struct Case {
        IndicatorRect read;
        std::optional<IndicatorRect> expected;
    };
    for (const auto& c : {Case{{100, 200, 0, 17}, IndicatorRect{100, 200, 1, 17}},
                          Case{{100, 200, 2, 0.5}, IndicatorRect{100, 200, 2, 1}},
                          Case{{50000, 200, 0, 17}, IndicatorRect{50000, 200, 0, 17}},
                          Case{{NAN, 200, 2, 17}, std::nullopt},
                          Case{{100, 200, INFINITY, 17}, std::nullopt}}) {
        resolver.reset();
        caret->answer = c.read;
        EXPECT_EQ(near(0ms), c.expected) << c.read.x << "," << c.read.y << "," << c.read.width;
    }
}

TEST_F(ResolverTest, DividesByThePixelRatioOfTheScreenHoldingTheCaret) {
    screens->list = {makeScreen("eDP-1", {0, 0, 1440, 900})};
    screens->list[0].devicePixelRatio = 2;
    caret->answer = IndicatorRect{456, 600, 8, 28};
    EXPECT_EQ(near(0ms), (IndicatorRect{228, 300, 4, 14}));
}

TEST_F(ResolverTest, AReadThatHangsAnswersNoneAfterTheTimeOut) {
    caret->hang = true;
    caret->answer = IndicatorRect{100, 200, 2, 17};
    auto task = quill::spawn(quill::mainExecutor(), [this]() {
        return resolver.resolveCursorRect(Style::mini, Placement::nearTextCursor, start);
    });
    main->runUntilIdle();
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advanceBy(249ms);
    main->runUntilIdle();
    EXPECT_FALSE(task.isDone());
    clock->advanceBy(1ms);
    ASSERT_TRUE(main->runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.get(), std::nullopt);
    caret->release();
}

TEST_F(ResolverTest, FocusAnswersAreCachedPerSessionForAShortTime) {
    quill::UUID a, b;
    tracker->answer = false;
    EXPECT_EQ(focus(a, 0ms), false);
    tracker->answer = true;
    EXPECT_EQ(focus(a, 200ms), false);
    EXPECT_EQ(tracker->asks, 1);
    EXPECT_EQ(focus(a, 350ms), true);
    EXPECT_EQ(tracker->asks, 2);
    EXPECT_EQ(focus(b, 360ms), true);
    EXPECT_EQ(tracker->asks, 3);

    tracker->answer = std::nullopt;
    EXPECT_EQ(focus(a, 1000ms), std::nullopt);
    tracker->answer = false;
    EXPECT_EQ(focus(a, 1100ms), std::nullopt);
    EXPECT_EQ(tracker->asks, 4);
    resolver.reset();
    EXPECT_EQ(focus(a, 1100ms), false);
}

} // namespace
} // namespace quillmere
