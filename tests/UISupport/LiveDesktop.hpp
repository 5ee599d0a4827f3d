#pragma once

#include "Support/DesktopSession.hpp"

namespace quill::uitest {

// The private desktop of a test program whose MAIN is tests/UISupport/LiveDesktopMain.cpp: the process's
// DISPLAY and session bus (with an unlocked keyring) are its own.
quill::testing::DesktopSession& liveDesktop();

} // namespace quill::uitest
