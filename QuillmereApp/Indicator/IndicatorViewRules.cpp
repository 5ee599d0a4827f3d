#include "QuillmereApp/Indicator/IndicatorViewRules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unicode/unistr.h>

#include "Platform/Text/ICUString.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Indicator/RecordingIndicatorPanelModel.hpp"

namespace quillmere {

std::uint32_t tintColor(IndicatorTint tint) {
    switch (tint) {
    case IndicatorTint::secondaryText: return overlay_palette::secondaryText;
    case IndicatorTint::recordingTint: return overlay_palette::recordingTint;
    case IndicatorTint::busyTint: return overlay_palette::busyTint;
    case IndicatorTint::successTint: return overlay_palette::successTint;
    case IndicatorTint::failureTint: return overlay_palette::failureTint;
    }
    return overlay_palette::secondaryText;
}

bool isRecordingWithoutOutcome(const std::optional<RecordingPanelOutcome>& outcome, AppFlowState flow) {
    return !outcome && flow == AppFlowState::recording;
}

std::string statusTitle(const std::optional<RecordingPanelOutcome>& outcome, AppFlowState flow) {
    if (outcome) {
        if (outcome->asFailed()) return "Transcription failed";
        switch (outcome->asDelivered()->outputMode) {
        case OutputMode::insertAtCursorPreferred: return "Inserted";
        case OutputMode::clipboardOnly: return "Copied to clipboard";
        case OutputMode::doNothing: return "Done";
        }
    }
    switch (flow) {
    case AppFlowState::transcribing: return "Transcribing\u2026";
    case AppFlowState::postProcessing: return "Cleaning up\u2026";
    case AppFlowState::delivering: return "Inserting\u2026";
    default: return "";
    }
}

std::string miniTitle(const std::optional<RecordingPanelOutcome>& outcome, AppFlowState flow, bool holdMode) {
    if (isRecordingWithoutOutcome(outcome, flow)) return holdMode ? "Listening \u00B7 locked" : "Listening";
    return statusTitle(outcome, flow);
}

std::string holdHintText(bool holdMode) { return holdMode ? "Press shortcut to stop" : "Release to insert"; }

std::string holdModeButtonLabel(bool holdMode) { return holdMode ? "locked" : "lock"; }

std::string failureDetailText(const std::string& message) {
    return message.empty() ? "Details are in History." : message;
}

IndicatorTint statusTint(const std::optional<RecordingPanelOutcome>& outcome, AppFlowState flow) {
    if (outcome) return outcome->asFailed() ? IndicatorTint::failureTint : IndicatorTint::successTint;
    switch (flow) {
    case AppFlowState::idle: return IndicatorTint::secondaryText;
    case AppFlowState::recording: return IndicatorTint::recordingTint;
    case AppFlowState::transcribing:
    case AppFlowState::postProcessing:
    case AppFlowState::delivering: return IndicatorTint::busyTint;
    case AppFlowState::completed: return IndicatorTint::successTint;
    case AppFlowState::error: return IndicatorTint::failureTint;
    }
    return IndicatorTint::secondaryText;
}

std::string formattedElapsedTime(double seconds) {
    long long whole = std::isfinite(seconds) ? static_cast<long long>(std::floor(std::min(seconds, 1e15))) : 0;
    if (whole < 0) whole = 0;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", whole / 60, whole % 60);
    return buffer;
}

std::string profileKeyCapText(const std::string& name, std::size_t count) {
    auto unicode = quill::toUnicode(quill::trimmingWhitespaceAndNewlines(name));
    // Characters are user-perceived only approximately here: code points, as the label is short.
    int32_t end = unicode.moveIndex32(0, static_cast<int32_t>(std::min<std::size_t>(count, unicode.countChar32())));
    return quill::toUTF8(icu::UnicodeString(unicode, 0, end));
}

double voiceBarEnvelope(std::int64_t index, std::int64_t barCount) {
    double centre = static_cast<double>(std::max<std::int64_t>(barCount - 1, 1)) / 2;
    return 1 - 0.42 * std::abs(static_cast<double>(index) - centre) / std::max(centre, 1.0);
}

double voiceBarHeight(const VoiceBarsShape& shape, bool isActive, std::int64_t index, double phase) {
    if (!isActive) return shape.minimumHeight;
    double i = static_cast<double>(index);
    double a = std::sin(1.08 * i + 1.35 * phase);
    double b = std::sin(0.72 * phase - 1.67 * i);
    double wave = ((a + 1) / 2 * 0.68 + (b + 1) / 2 * 0.32) * 0.82 + 0.18;
    return shape.minimumHeight +
           voiceBarEnvelope(index, shape.barCount) * (shape.maximumHeight - shape.minimumHeight) * wave;
}

std::optional<double> usableNotchWidth(const IndicatorScreen& screen) {
    if (!(screen.topInset > 0) || !screen.auxiliaryTopLeftWidth || !screen.auxiliaryTopRightWidth) return std::nullopt;
    return screen.frame.width - *screen.auxiliaryTopLeftWidth - *screen.auxiliaryTopRightWidth + 4;
}

double notchPanelWidth(const std::vector<IndicatorScreen>& screens) {
    std::optional<double> widest;
    for (const auto& screen : screens)
        if (auto width = usableNotchWidth(screen)) widest = std::max(widest.value_or(*width), *width);
    return widest ? *widest + 180 + 20 : 385;
}

NotchGeometry notchGeometry(const IndicatorScreen& screen, const std::vector<IndicatorScreen>& screens) {
    NotchGeometry g;
    g.panelWidth = notchPanelWidth(screens);
    g.hasNotch = screen.topInset > 0;
    g.notchHeight = g.hasNotch ? screen.topInset : 32;
    g.notchWidth = g.hasNotch ? usableNotchWidth(screen).value_or(0) : 0;
    return g;
}

NotchPath notchShapePath(const IndicatorRect& r, double t, double rb) {
    double minX = r.left(), maxX = r.right(), minY = r.top(), maxY = r.bottom();
    auto curve = [](double ex, double ey, double cx, double cy) { return NotchPathSegment{ex, ey, cx, cy, true}; };
    auto line = [](double ex, double ey) { return NotchPathSegment{ex, ey, ex, ey, false}; };
    return {minX,
            minY,
            {curve(minX + t, minY + t, minX + t, minY), line(minX + t, maxY - rb),
             curve(minX + t + rb, maxY, minX + t, maxY), line(maxX - t - rb, maxY),
             curve(maxX - t, maxY - rb, maxX - t, maxY), line(maxX - t, minY + t), curve(maxX, minY, maxX - t, minY),
             line(minX, minY)}};
}

double notchSlotMinimumWidth(NotchUIContent content) {
    switch (content) {
    case NotchUIContent::status: return 10;
    case NotchUIContent::timer:
    case NotchUIContent::waveform: return 34;
    case NotchUIContent::profileName: return 64;
    case NotchUIContent::profileLanguage: return 72;
    }
    return 0;
}

double notchPanelHeight(const RecordingIndicatorPanelModel& model, bool previewShows,
                        const RecordingIndicatorViewConstants& c) {
    double top = previewShows ? c.notchRealtimePreviewTopPadding : 4;
    double text = previewShows ? c.notchRealtimePreviewLineHeight * static_cast<double>(c.notchRealtimePreviewLineLimit) : 18;
    double bottom = isRecordingWithoutOutcome(model.outcome(), model.flow()) ? 26
                    : previewShows                                        ? c.notchRealtimePreviewBottomPadding
                                                                          : 10;
    double footer = model.usesBackgroundAudio() ? c.warningFooterHeight : 0;
    return model.geometry().notchHeight + top + text + bottom + footer;
}

double miniPanelHeight(bool previewShows, std::int64_t miniLineLimit, bool usesBackgroundAudio,
                       const RecordingIndicatorViewConstants& c) {
    double footer = usesBackgroundAudio ? c.warningFooterHeight : 0;
    if (previewShows) return static_cast<double>(std::clamp<std::int64_t>(miniLineLimit, 2, 10)) * 20 + 90 + footer;
    return 106 + footer;
}

} // namespace quillmere
