#pragma once
#include <optional>

#include <asio/awaitable.hpp>

#include "Platform/Input/ActiveWindow.hpp"

namespace quill::desktop {

// The application in front. On X11 the active window's. Wayland has no protocol for it: there it is
// the application whose frame AT-SPI reports active (none when no accessibility bus answers), named by
// its frame's title and identified like a window whose class is the toolkit's application name.
asio::awaitable<std::optional<input::ActiveApplication>> frontmostApplication();

} // namespace quill::desktop
