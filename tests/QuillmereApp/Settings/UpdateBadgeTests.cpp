#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Pages/Settings/UpdateBadgeModel.hpp"
#include "QuillmereApp/Store/RuntimeState.hpp"

namespace quillmere {
namespace {

struct UpdateBadgeTest : ::testing::Test {
    quill::ScopedManualMainLoop main;
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    UpdateBadgeModel badge{clock};

    void advance(double seconds) {
        main->runUntilIdle();
        clock->advance(std::chrono::duration_cast<quill::Clock::Duration>(std::chrono::duration<double>(seconds)));
        main->runUntilIdle();
    }
};

TEST_F(UpdateBadgeTest, CardShowsOnlyAfterTheDelayWithThePointerInside) {
    badge.setHovering(true);
    advance(0.11);
    EXPECT_FALSE(badge.showsTooltip());
    advance(0.011);
    EXPECT_TRUE(badge.showsTooltip());
    badge.setHovering(false);
    EXPECT_FALSE(badge.showsTooltip());
}

TEST_F(UpdateBadgeTest, LeavingEarlyShowsNothing) {
    badge.setHovering(true);
    advance(0.06);
    badge.setHovering(false);
    advance(0.5);
    EXPECT_FALSE(badge.showsTooltip());
}

TEST_F(UpdateBadgeTest, ReenteringRestartsTheDelay) {
    badge.setHovering(true);
    advance(0.08);
    badge.setHovering(false);
    badge.setHovering(true);
    advance(0.08); // 0.16 s after the first entry, 0.08 s after the second
    EXPECT_FALSE(badge.showsTooltip());
    advance(0.05);
    EXPECT_TRUE(badge.showsTooltip());
}

TEST_F(UpdateBadgeTest, DisappearingDropsThePendingShow) {
    badge.setHovering(true);
    advance(0.05);
    badge.disappear();
    advance(0.5);
    EXPECT_FALSE(badge.showsTooltip());
}

TEST(UpdateBadge, SizesScaleWithTheCapOnTheRadius) {
    EXPECT_DOUBLE_EQ(UpdateBadgeModel::cornerRadius(22), 5.5);
    EXPECT_NEAR(UpdateBadgeModel::dotDiameter(22), 7.04, 1e-9);
    EXPECT_DOUBLE_EQ(UpdateBadgeModel::cornerRadius(40), 8);
    EXPECT_NEAR(UpdateBadgeModel::dotDiameter(40), 12.8, 1e-9);
}

TEST(UpdateBadge, ClickPostsTheInteractiveCheck) {
    std::vector<std::string> posts;
    UpdateBadgeModel::click([&](std::string_view n) { posts.emplace_back(n); });
    EXPECT_EQ(posts, std::vector<std::string>{"QuillmereCheckForUpdates"});
}

} // namespace
} // namespace quillmere
