#pragma once

namespace quillmere::ui {

// Lets assistive technologies see the kit's selection states (segments, sidebar entries): installed once,
// by the first kit widget that needs it.
void ensureKitAccessibility();

} // namespace quillmere::ui
