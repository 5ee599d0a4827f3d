#include "QuillmereApp/Pages/Settings/RecordingPanelTabModel.hpp"

#include <algorithm>

#include "QuillmereApp/Pages/Settings/RecordingPanelPreviewModel.hpp"
#include "QuillmereApp/Pages/Settings/SettingsSidebarModel.hpp"

namespace quillmere::recording_panel_tab {

std::string title(RecordingOverlayStyle value) { return value == RecordingOverlayStyle::notch ? "Notch" : "Mini"; }

std::string title(NotchUIDisplay value) {
    switch (value) {
    case NotchUIDisplay::activeScreen: return "Active Screen";
    case NotchUIDisplay::primaryScreen: return "Primary Screen";
    case NotchUIDisplay::builtInDisplay: return "Built-in Display";
    }
    return {};
}

std::string title(RecordingOverlayPlacement value) {
    switch (value) {
    case RecordingOverlayPlacement::notch: return "Notch";
    case RecordingOverlayPlacement::nearTextCursor: return "Near Text Cursor";
    case RecordingOverlayPlacement::fixed: return "Fixed Position";
    }
    return {};
}

std::string title(RecordingOverlayFixedPosition value) { return panel_preview::fixedPositionTitle(value); }

std::string title(NotchUIContent value) {
    switch (value) {
    case NotchUIContent::status: return "Status Dot";
    case NotchUIContent::timer: return "Timer";
    case NotchUIContent::waveform: return "Waveform";
    case NotchUIContent::profileName: return "Profile Name";
    case NotchUIContent::profileLanguage: return "Profile Language";
    }
    return {};
}

Rows rows(const NotchUIConfig& notch) {
    bool mini = notch.style == RecordingOverlayStyle::mini;
    Rows out{notch.enabled, notch.enabled && mini, std::nullopt, {}, false, mini, {}};
    using P = RecordingOverlayPlacement;
    if (mini) {
        out.placementOptions = {{P::nearTextCursor, title(P::nearTextCursor)}, {P::fixed, title(P::fixed)}};
        out.showsPinnedPosition = notch.placement == P::fixed;
    } else {
        out.placementDetail = "The notch style always sits at the notch.";
        out.placementOptions = {{P::notch, title(P::notch)}};
    }
    out.previewLinesLabel = std::to_string(std::clamp<std::int64_t>(notch.miniRealtimeChunkLineLimit, 2, 10)) + " lines";
    return out;
}

PreviewFeed previewFeed(const AppConfig& config, const Profile& activeProfile) {
    return {config.notchUI, config.sound.inputSource == SoundInputSource::systemAudio, activeProfile.name,
            sidebar::profileLanguageName(activeProfile)};
}

} // namespace quillmere::recording_panel_tab
