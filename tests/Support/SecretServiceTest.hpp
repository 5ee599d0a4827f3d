#pragma once
#include <gtest/gtest.h>

#include "Platform/Secrets/SecretService.hpp"

namespace quill::testing {

// A fixture for tests that run against the desktop's Secret Service. scripts/test.sh starts a private one
// (scripts/with-secret-service.sh); without it these tests fail, so the real path never goes untested.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (quill::secret_service::isReachable()) return;
        FAIL() << "No Secret Service is reachable on the session bus: run the tests through scripts/test.sh "
                  "(or scripts/with-secret-service.sh), which starts a private one.";
    }
};

} // namespace quill::testing
