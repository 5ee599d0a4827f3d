#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Indicator/IndicatorTypes.hpp"

namespace quillmere {

class RecordingIndicatorPanelModel;

// The view's fixed constants, set when the panel is built.
struct RecordingIndicatorViewConstants {
    std::int64_t miniRealtimePreviewUnitsPerLine = 7;
    std::int64_t notchRealtimePreviewLineLimit = 3;
    double notchTextScale = 1.2;
    double notchRealtimePreviewLineHeight = 20;
    double notchRealtimePreviewTopPadding = 6;
    double notchRealtimePreviewBottomPadding = 12;
    double miniTextScale = 1.4;
    double warningFooterHeight = 24;
};

// The indicator's fixed colours, as 0xRRGGBB of opacity 1 (the footer divider is white at 0.1).
namespace overlay_palette {
inline constexpr std::uint32_t keyBase = 0x12111B;
inline constexpr std::uint32_t keySurface = 0x1E1D2B;
inline constexpr std::uint32_t keyEdgeHighlight = 0x45445A;
inline constexpr std::uint32_t smallKeyBase = 0x1B1A28;
inline constexpr std::uint32_t smallKeyFace = 0x2E2D40;
inline constexpr std::uint32_t accentKeyBase = 0xCF6440;
inline constexpr std::uint32_t accent = 0xF2805A;
inline constexpr std::uint32_t primaryText = 0xECEBF5;
inline constexpr std::uint32_t secondaryText = 0xBDBBD3;
inline constexpr std::uint32_t busyTint = 0xF7A98E;
inline constexpr std::uint32_t recordingTint = 0xFF6B5B;
inline constexpr std::uint32_t successTint = 0x6FD1B0;
inline constexpr std::uint32_t failureTint = 0xFF8F84;
inline constexpr std::uint32_t warningTint = 0xF0B066;
inline constexpr std::uint32_t lockedLabel = keySurface;
} // namespace overlay_palette

enum class IndicatorTint { secondaryText, recordingTint, busyTint, successTint, failureTint };
std::uint32_t tintColor(IndicatorTint tint);

bool isRecordingWithoutOutcome(const std::optional<RecordingPanelOutcome>& outcome, AppFlowState flow);
std::string statusTitle(const std::optional<RecordingPanelOutcome>& outcome, AppFlowState flow);
std::string miniTitle(const std::optional<RecordingPanelOutcome>& outcome, AppFlowState flow, bool holdMode);
std::string holdHintText(bool holdMode);
IndicatorTint statusTint(const std::optional<RecordingPanelOutcome>& outcome, AppFlowState flow);
// "mm:ss" of the whole seconds; negative and non-finite durations show "00:00".
std::string formattedElapsedTime(double seconds);
// The name trimmed and cut to its first `count` characters.
std::string profileKeyCapText(const std::string& name, std::size_t count = 16);
std::string holdModeButtonLabel(bool holdMode);
// The failure detail shown under a failed outcome.
std::string failureDetailText(const std::string& message);

// The least width a notch header slot takes, by what it shows.
double notchSlotMinimumWidth(NotchUIContent content);

// Voice bars: a synthetic wave, not the measured level.
struct VoiceBarsShape {
    std::int64_t barCount = 9;
    double barWidth = 3;
    double spacing = 2.4;
    double minimumHeight = 4;
    double maximumHeight = 22;
};
double voiceBarEnvelope(std::int64_t index, std::int64_t barCount);
double voiceBarHeight(const VoiceBarsShape& shape, bool isActive, std::int64_t index, double phase);
inline std::int64_t nextVoiceBarPhase(std::int64_t phase) { return (phase + 1) % 12; }

// A screen as the indicator sees it (global coordinates). The notch fields are set only by fakes.
struct IndicatorScreen {
    std::string name;
    IndicatorRect frame;
    IndicatorRect availableFrame;
    double devicePixelRatio = 1;
    double topInset = 0;
    std::optional<double> auxiliaryTopLeftWidth;
    std::optional<double> auxiliaryTopRightWidth;
    friend bool operator==(const IndicatorScreen&, const IndicatorScreen&) = default;
};
// The notch width of a screen with a top inset and both areas beside the notch; none otherwise.
std::optional<double> usableNotchWidth(const IndicatorScreen& screen);
// The widest notch + 200, or 385 without a notched screen.
double notchPanelWidth(const std::vector<IndicatorScreen>& screens);
NotchGeometry notchGeometry(const IndicatorScreen& screen, const std::vector<IndicatorScreen>& screens);

// The notch outline: quadratic segments from the top-left corner; control == end for a straight line.
struct NotchPathSegment {
    double endX, endY, controlX, controlY;
    bool isCurve;
};
struct NotchPath {
    double startX, startY;
    std::vector<NotchPathSegment> segments;
};
NotchPath notchShapePath(const IndicatorRect& rect, double topCornerRadius, double bottomCornerRadius);

// Heights the overlay layouts need for their content.
double notchPanelHeight(const RecordingIndicatorPanelModel& model, bool previewShows,
                        const RecordingIndicatorViewConstants& constants = {});
double miniPanelHeight(bool previewShows, std::int64_t miniLineLimit, bool usesBackgroundAudio,
                       const RecordingIndicatorViewConstants& constants = {});

} // namespace quillmere
