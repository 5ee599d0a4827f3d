#include <gtest/gtest.h>

#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

struct Permissions : testing::StoreHarness {
    Permissions() {
        store->onWakeWordListeningRefresh = [this] { ++wakeWordRefreshes; };
        store->mutateState([](AppRuntimeState& s) { s.lastError = "Earlier failure"; });
    }
    // Runs a request to its end on the main loop, moving virtual time as it waits.
    bool run(asio::awaitable<bool> (AppStore::*request)()) {
        auto s = store;
        auto task = quill::spawn(quill::mainExecutor(), [s, request]() { return ((*s).*request)(); });
        for (int i = 0; i < 2000 && !task.isDone(); ++i) advance(0.01);
        EXPECT_TRUE(task.isDone());
        return task.get();
    }
    int wakeWordRefreshes = 0;
};

TEST(PermissionRequestTest, Outcomes) {
    struct Row {
        const char* name;
        asio::awaitable<bool> (AppStore::*request)();
        bool grant;
        std::string status;
        int wakeWordRefreshes;
    };
    const Row rows[] = {
        {"microphone granted", &AppStore::requestMicrophonePermission, true, "Microphone permission granted", 1},
        {"microphone refused", &AppStore::requestMicrophonePermission, false,
         "Enable microphone access in your desktop's privacy settings and check that a microphone is connected.", 1},
        {"system audio available", &AppStore::requestSystemAudioPermission, true, "System audio permission granted", 0},
        {"system audio without a monitor source", &AppStore::requestSystemAudioPermission, false,
         "System audio needs a monitor source of your sound output; check your sound settings.", 0},
        {"accessibility granted later", &AppStore::requestAccessibilityPermission, true,
         "Accessibility permission granted", 0},
        {"accessibility never granted", &AppStore::requestAccessibilityPermission, false,
         "Turn on assistive technologies in your desktop's accessibility settings, then try again.", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Permissions h;
        h.permissions->microphoneGranted = row.grant;
        h.permissions->systemAudioAllowed = row.grant;
        h.permissions->accessibilityDelay = row.grant ? 5 : -1;
        EXPECT_EQ(h.run(row.request), row.grant);
        EXPECT_EQ(h.store->state().statusMessage, row.status);
        EXPECT_EQ(h.store->state().lastError, row.grant ? std::nullopt : std::optional<std::string>("Earlier failure"));
        EXPECT_EQ(h.wakeWordRefreshes, row.wakeWordRefreshes);
    }
}

} // namespace
} // namespace quillmere
