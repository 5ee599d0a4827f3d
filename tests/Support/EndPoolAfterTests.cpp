// Compiled into every test program: once the last test has run, the shared pool's threads stop and join
// while everything they may touch still exists, instead of during static destruction.
#include <gtest/gtest.h>

#include "Platform/Concurrency/PoolEnd.hpp"

namespace {

class EndPoolAfterTests final : public ::testing::Environment {
public:
    void TearDown() override { quill::endCooperativePool(); }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new EndPoolAfterTests);

} // namespace
