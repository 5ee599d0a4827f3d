// The alert queue shown one alert at a time, on a scripted surface.
#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/App/AppAlertPresenter.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

using namespace quillmere;

namespace {

class ScriptedSurface final : public AlertSurface {
public:
    void activateApplication() override { log.push_back("activate"); }
    bool hasActiveWindow() override { return activeWindow; }
    void showWindowModal(const AppAlert& alert, std::function<void()> onClose) override {
        log.push_back("sheet " + alert.title);
        open.push_back(std::move(onClose));
    }
    void runApplicationModal(const AppAlert& alert) override { log.push_back("modal " + alert.title); }

    // Closes the oldest open sheet, as the user's click does.
    void closeSheet() {
        ASSERT_FALSE(open.empty());
        auto close = std::move(open.front());
        open.erase(open.begin());
        close();
    }

    bool activeWindow = true;
    std::vector<std::string> log;
    std::vector<std::function<void()>> open;
};

AppAlert alert(std::string title) {
    AppAlert a;
    a.title = std::move(title);
    a.message = "details";
    return a;
}

class AlertPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = AppStore::make(AppServices{});
        presenter = AppAlertPresenter::make(store, surface);
        loop.loop().runUntilIdle();
    }
    void settle() { loop.loop().runUntilIdle(); }
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const auto& line : surface->log)
            if (line != "activate") out.push_back(line);
        return out;
    }

    quill::ScopedManualMainLoop loop;
    std::shared_ptr<ScriptedSurface> surface = std::make_shared<ScriptedSurface>();
    std::shared_ptr<AppStore> store;
    std::shared_ptr<AppAlertPresenter> presenter;
};

TEST_F(AlertPresenterTest, QueuedAlertsAreShownOneAfterAnotherAndClosingRemovesThem) {
    store->alerts().enqueue(alert("first"));
    store->alerts().enqueue(alert("second"));
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{"sheet first"}));
    EXPECT_EQ(surface->log.front(), "activate");

    surface->closeSheet();
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{"sheet first", "sheet second"}));
    ASSERT_EQ(store->alerts().queue().size(), 1u);
    EXPECT_EQ(store->alerts().queue().front().title, "second");

    surface->closeSheet();
    settle();
    EXPECT_TRUE(store->alerts().queue().empty());
    EXPECT_FALSE(presenter->presentingAlertID());
    EXPECT_EQ(shown().size(), 2u);
}

TEST_F(AlertPresenterTest, AnAlertQueuedWhileOneIsShownOpensNoSecondOne) {
    store->alerts().enqueue(alert("first"));
    settle();
    store->alerts().enqueue(alert("later"));
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{"sheet first"}));
    EXPECT_EQ(surface->open.size(), 1u);
    surface->closeSheet();
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{"sheet first", "sheet later"}));
}

TEST_F(AlertPresenterTest, WithoutAnActiveWindowEachAlertRunsModallyInTurn) {
    surface->activeWindow = false;
    store->alerts().enqueue(alert("first"));
    store->alerts().enqueue(alert("second"));
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{"modal first", "modal second"}));
    EXPECT_TRUE(store->alerts().queue().empty());
    EXPECT_TRUE(surface->open.empty());
}

TEST_F(AlertPresenterTest, ADuplicateEnqueueTriggersNoNewRead) {
    auto first = alert("first");
    store->alerts().enqueue(first);
    settle();
    const int reads = presenter->observationCount();
    store->alerts().enqueue(first);
    settle();
    EXPECT_EQ(presenter->observationCount(), reads);
    EXPECT_EQ(shown().size(), 1u);
}

TEST_F(AlertPresenterTest, AHeadRemovedElsewhereWhileShownIsFollowedOnlyAfterTheShownOneCloses) {
    auto first = alert("first");
    store->alerts().enqueue(first);
    store->alerts().enqueue(alert("second"));
    settle();
    store->alerts().dismiss(first.id);
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{"sheet first"}));
    surface->closeSheet();
    settle();
    EXPECT_EQ(shown(), (std::vector<std::string>{"sheet first", "sheet second"}));
}

TEST_F(AlertPresenterTest, AStoreGoneEndsTheChainQuietly) {
    store->alerts().enqueue(alert("first"));
    settle();
    store.reset();
    surface->closeSheet();
    settle();
    EXPECT_FALSE(presenter->presentingAlertID());
}

} // namespace
