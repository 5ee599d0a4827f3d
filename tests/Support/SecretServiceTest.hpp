#pragma once
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Secrets/SecretService.hpp"

namespace quill::testing {

// A fixture for tests that run against the desktop's Secret Service. scripts/test.sh starts a private
// one; a developer without one gets a skip, CI (CI=true) a failure, so the real path never goes untested.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (quill::secret_service::isReachable()) return;
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "No Secret Service is reachable on the session bus; scripts/test.sh should have started one.";
        GTEST_SKIP() << "No Secret Service is reachable on the session bus (scripts/test.sh starts a private one).";
    }
};

} // namespace quill::testing
