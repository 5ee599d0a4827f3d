#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "custom_rules/custom_rules.hpp"

using namespace textnorm;

namespace {

class CustomRulesTest : public testing::Test {
protected:
    void SetUp() override { custom_rules::clear(); }
    void TearDown() override { custom_rules::clear(); }
};

TEST_F(CustomRulesTest, KeysAreLowerCasedAndReplaced) {
    custom_rules::add("Jay Son", "JSON");
    custom_rules::add("jay son", "Json");
    EXPECT_EQ(custom_rules::count(), 1u);
    struct Case {
        const char* text;
        std::optional<std::string> written;
    };
    for (const auto& c : std::vector<Case>{{"jay son", "Json"},
                                           {"  JAY SON \t", "Json"},
                                           {"jay  son", std::nullopt},
                                           {"jayson", std::nullopt},
                                           {"", std::nullopt}})
        EXPECT_EQ(custom_rules::lookup(c.text), c.written) << c.text;
    EXPECT_TRUE(custom_rules::remove("JAY SON"));
    EXPECT_FALSE(custom_rules::remove("JAY SON"));
    EXPECT_EQ(custom_rules::count(), 0u);
}

TEST_F(CustomRulesTest, EdgeCases) {
    // Keys keep surrounding spaces and are then never found: looked-up texts are trimmed.
    custom_rules::add(" padded ", "P");
    EXPECT_EQ(custom_rules::lookup("padded"), std::nullopt);
    EXPECT_EQ(custom_rules::lookup(" padded "), std::nullopt);
    // The written form is kept byte for byte.
    custom_rules::add("spacing", "  Mixed  Case ");
    EXPECT_EQ(custom_rules::lookup("SPACING"), "  Mixed  Case ");
    // Non-ASCII keys go through full lower-casing, in the key and the looked-up text alike.
    custom_rules::add("\u00C9COLE", "\u00E9cole!");
    EXPECT_EQ(custom_rules::lookup("\u00E9cole"), "\u00E9cole!");
    EXPECT_EQ(custom_rules::lookup("\u00C9cOLE"), "\u00E9cole!");
    // An empty key matches only an empty (or blank) text.
    custom_rules::add("", "EMPTY");
    EXPECT_EQ(custom_rules::lookup("   "), "EMPTY");
    EXPECT_EQ(custom_rules::count(), 4u);
    custom_rules::clear();
    custom_rules::clear();
    EXPECT_EQ(custom_rules::count(), 0u);
    EXPECT_EQ(custom_rules::lookup("spacing"), std::nullopt);
}

TEST_F(CustomRulesTest, RemovingOneRuleKeepsTheOthersFindable) {
    for (int i = 0; i < 20; ++i) custom_rules::add("rule " + std::to_string(i), std::to_string(i));
    EXPECT_TRUE(custom_rules::remove("rule 3"));
    EXPECT_EQ(custom_rules::lookup("rule 3"), std::nullopt);
    EXPECT_EQ(custom_rules::lookup("rule 19"), "19");
    EXPECT_EQ(custom_rules::lookup("rule 0"), "0");
    EXPECT_EQ(custom_rules::count(), 19u);
}

// Writers and readers on eight threads for a second: every lookup sees a whole rule or none.
TEST_F(CustomRulesTest, EightThreadsAddRemoveClearAndLookUp) {
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0}, lookups{0};
    std::latch start(9);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (long i = 0; !stop.load(); ++i) {
                const std::string key = "word " + std::to_string((t * 7 + i) % 13);
                switch (t % 4) {
                case 0: custom_rules::add(key, "value of " + key); break;
                case 1: custom_rules::remove(key); break;
                case 2:
                    if (i % 64 == 0) custom_rules::clear();
                    else custom_rules::add(key, "value of " + key);
                    break;
                default:
                    if (auto found = custom_rules::lookup(" " + key + " ")) {
                        if (*found != "value of " + key) ++torn;
                    }
                    if (custom_rules::count() > 13) ++torn;
                    ++lookups;
                }
            }
        });
    }
    start.arrive_and_wait();
    // The race runs for a fixed stretch of real time; nothing below depends on timing.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(lookups.load(), 0);
}

} // namespace
