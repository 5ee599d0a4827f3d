#pragma once
#include <array>
#include <string>
#include <vector>

#include "QuillmereApp/Config/ConfigValueTypes.hpp"

namespace quillmere::panel_preview {

// Fixed demonstration values: the preview never animates.
inline constexpr double enabledLevel = 0.74;
inline constexpr double disabledLevel = 0.18;
inline constexpr int enabledElapsedSeconds = 90;
inline constexpr double notchColumnWidth = 330;
inline constexpr double warningFooterHeight = 24;

struct LevelBar {
    double height;
    double opacity;
};
std::array<LevelBar, 10> levelBars(double level);
std::string elapsedText(int seconds);           // "01:30"
std::string trimmedProfileName(const std::string& name); // first 10 characters, no ellipsis
std::string placementSummary(RecordingOverlayStyle style, NotchUIDisplay display, RecordingOverlayPlacement placement,
                             RecordingOverlayFixedPosition fixedPosition);
std::string fixedPositionTitle(RecordingOverlayFixedPosition position);
// The sample lines the mini panel shows for a line limit (clamped to 2...10).
std::vector<std::string> miniSampleLines(int lineLimit);

struct Size {
    double width;
    double height;
    friend bool operator==(const Size&, const Size&) = default;
};
Size miniFrame(bool enabled, bool usesBackgroundAudio);

} // namespace quillmere::panel_preview
