#include <gtest/gtest.h>

#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/App/NotificationCenter.hpp"

using quillmere::NotificationCenter;

TEST(NotificationCenterTest, DeliversOnTheMainLoopAfterPostReturnsOncePerPost) {
    quill::ScopedManualMainLoop main;
    NotificationCenter center;
    int onboarding = 0;
    int updates = 0;
    center.subscribe(std::string(NotificationCenter::openOnboarding), [&] { ++onboarding; });
    center.subscribe(std::string(NotificationCenter::checkForUpdates), [&] { ++updates; });

    center.post(NotificationCenter::openOnboarding);
    EXPECT_EQ(onboarding, 0) << "delivered inside post";
    center.post(NotificationCenter::openOnboarding);
    main->runUntilIdle();
    EXPECT_EQ(onboarding, 2);
    EXPECT_EQ(updates, 0);
}

TEST(NotificationCenterTest, ARemovedSubscriberMissesDeliveriesAlreadyQueued) {
    quill::ScopedManualMainLoop main;
    NotificationCenter center;
    int kept = 0;
    int removed = 0;
    center.subscribe(std::string(NotificationCenter::settingsDidClose), [&] { ++kept; });
    const auto token = center.subscribe(std::string(NotificationCenter::settingsDidClose), [&] { ++removed; });

    center.post(NotificationCenter::settingsDidClose);
    center.unsubscribe(token);
    main->runUntilIdle();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(removed, 0);
}

TEST(NotificationCenterTest, ASubscriberMayPostFromItsHandlerWithoutReentering) {
    quill::ScopedManualMainLoop main;
    NotificationCenter center;
    std::vector<std::string> order;
    center.subscribe(std::string(NotificationCenter::checkForUpdates), [&] {
        center.post(NotificationCenter::checkForUpdatesInBackground);
        order.push_back("foreground");
    });
    center.subscribe(std::string(NotificationCenter::checkForUpdatesInBackground), [&] { order.push_back("background"); });

    center.post(NotificationCenter::checkForUpdates);
    main->runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"foreground", "background"}));
}
