#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UUID.hpp"

// Identifiers drawn on the shared pool's threads left the crypto library's per-thread state behind at
// exit, which the leak sanitizer reports (the process then exits non-zero). The child process draws
// them the way the stores do and exits normally.
TEST(ExitLeakTest, IdentifiersDrawnOnPoolThreadsLeaveNothingBehindAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<quill::Task<std::string>> tasks;
            for (int i = 0; i < 32; ++i)
                tasks.push_back(quill::spawn([]() -> asio::awaitable<std::string> { co_return quill::UUID().uuidString(); }));
            for (auto& task : tasks)
                if (task.get().size() != 36) std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
