#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Concurrency.hpp"
#include "Platform/Desktop/AtspiClient.hpp"

using quill::desktop::AtspiClient;

namespace {

// Where no session bus (and so no accessibility bus) can be reached, the client answers none instead of
// ending the process. The shared client is made once per process, hence the child.
TEST(AtspiClient, WithoutAnAccessibilityBusItAnswersNoneAndTheProcessGoesOn) {
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quill-no-bus", 1);
            ::unsetenv("AT_SPI_BUS_ADDRESS");
            ::setenv("NO_AT_BRIDGE", "1", 1);
            auto& client = AtspiClient::shared();
            auto focused = quill::runBlocking([&client] { return client.focusedObject(); });
            auto active = quill::runBlocking([&client] { return client.activeApplication(); });
            auto enabled = quill::runBlocking([&client] { return client.accessibilityEnabled(); });
            std::fprintf(stderr, "answers %d %d %d\n", focused == nullptr, !active.has_value(), !enabled);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "answers 1 1 1");
}

} // namespace
