#pragma once
#include <optional>
#include <string>

#include "QuillmereApp/Shell/AppcastFeed.hpp"
#include "QuillmereApp/Shell/UpdateChecking.hpp"

namespace quillmere {

// The newest release of an appcast (by the standard version order), none when it lists no versioned
// item. The machine and display versions come from the feed's namespaced "version" and
// "shortVersionString" fields, as item elements or enclosure attributes; the page from <link>.
// No DTD or entity is ever expanded. Throws AppcastFeedError for malformed XML.
std::optional<AppcastItem> parseLatestAppcastItem(const std::string& xml);

} // namespace quillmere
