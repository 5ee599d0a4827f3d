#include "Platform/Desktop/FrontmostApplication.hpp"

#include "Platform/Desktop/AtspiClient.hpp"

namespace quill::desktop {

asio::awaitable<std::optional<input::ActiveApplication>> frontmostApplication() {
    if (!input::waylandSession()) co_return input::activeApplication();
    const auto active = co_await AtspiClient::shared().activeApplication();
    if (!active) co_return std::nullopt;
    // Qt and GTK give the application the name X11 would carry in WM_CLASS, so StartupWMClass matches it.
    input::ActiveWindowProperties identity;
    identity.title = active->frameName;
    if (active->pid > 0) identity.pid = active->pid;
    identity.wmClass = active->applicationName;
    identity.wmClassInstance = active->applicationName;
    co_return input::applicationOf(identity);
}

} // namespace quill::desktop
