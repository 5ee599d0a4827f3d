#include "QuillmereApp/Pages/Settings/RecordingPanelPreviewModel.hpp"

#include <algorithm>
#include <cstdio>

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "Platform/Text/TextFolding.hpp"

namespace quillmere::panel_preview {

std::array<LevelBar, 10> levelBars(double level) {
    static constexpr std::array<double, 10> weights{0.24, 0.38, 0.56, 0.8, 1.0, 0.9, 0.72, 0.54, 0.36, 0.24};
    double clamped = std::max(level, 0.0);
    double amplitude = clamped < 1 ? 18 * clamped : 18;
    std::array<LevelBar, 10> bars{};
    for (std::size_t i = 0; i < bars.size(); ++i) {
        double e = clamped + 0.06 * static_cast<double>(i);
        bars[i] = {amplitude * weights[i] + 4, e < 1 ? std::max(e, 0.24) * 0.55 + 0.45 : 1.0};
    }
    return bars;
}

std::string elapsedText(int seconds) {
    int s = std::max(seconds, 0);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", s / 60, s % 60);
    return text;
}

std::string trimmedProfileName(const std::string& name) {
    // Characters are whole grapheme clusters, so an accent or an emoji is never split.
    auto text = icu::UnicodeString::fromUTF8(quill::trimmingWhitespaceAndNewlines(name));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) {
        it->setText(text);
        int32_t end = it->first();
        for (int n = 0; n < 10 && end != icu::BreakIterator::DONE; ++n) end = it->next();
        if (end != icu::BreakIterator::DONE) text.truncate(end);
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string fixedPositionTitle(RecordingOverlayFixedPosition position) {
    switch (position) {
    case RecordingOverlayFixedPosition::topRight: return "Top Right";
    case RecordingOverlayFixedPosition::bottomRight: return "Bottom Right";
    case RecordingOverlayFixedPosition::bottomCenter: return "Bottom Center";
    case RecordingOverlayFixedPosition::center: return "Center";
    }
    return {};
}

std::string placementSummary(RecordingOverlayStyle style, NotchUIDisplay display, RecordingOverlayPlacement placement,
                             RecordingOverlayFixedPosition fixedPosition) {
    if (style == RecordingOverlayStyle::notch) {
        switch (display) {
        case NotchUIDisplay::activeScreen: return "Follows the active screen";
        case NotchUIDisplay::primaryScreen: return "Pinned to the primary display";
        case NotchUIDisplay::builtInDisplay: return "Built-in display target";
        }
    }
    switch (placement) {
    case RecordingOverlayPlacement::notch: return "Uses the notch position";
    case RecordingOverlayPlacement::nearTextCursor: return "Follows the text cursor";
    case RecordingOverlayPlacement::fixed: return fixedPositionTitle(fixedPosition);
    }
    return {};
}

std::vector<std::string> miniSampleLines(int lineLimit) {
    static const std::vector<std::string> lines{"First realtime chunk is ready.", "Second chunk starts a new line.",
                                                "Newest chunk stays visible."};
    auto n = static_cast<std::size_t>(std::clamp(lineLimit, 2, 10));
    auto count = std::min(n, lines.size());
    return {lines.end() - static_cast<std::ptrdiff_t>(count), lines.end()};
}

Size miniFrame(bool enabled, bool usesBackgroundAudio) {
    double base = enabled ? 150 : 106;
    return {enabled ? 448.0 : 246.0, base + (usesBackgroundAudio ? warningFooterHeight : 0) + 4};
}

} // namespace quillmere::panel_preview
