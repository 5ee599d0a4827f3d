#pragma once
#include <string>

#include "QuillmereApp/Store/FeatureStates.hpp"
#include "QuillmereApp/Store/RuntimeState.hpp"

namespace quillmere {

enum class MenuBarKeycapKind { standard, accent, dark };
enum class MenuBarRecordIcon { levelMeter, timer, microphone };

// How the record key looks and whether it acts, derived from the store's state.
struct MenuBarRecordKey {
    bool isRecording = false;
    MenuBarRecordIcon icon = MenuBarRecordIcon::microphone;
    std::string text;
    MenuBarKeycapKind kind = MenuBarKeycapKind::accent;
    bool isEnabled = true;

    // A disabled key is drawn at half opacity.
    double opacity() const { return isEnabled ? 1.0 : 0.5; }
    friend bool operator==(const MenuBarRecordKey&, const MenuBarRecordKey&) = default;
};

MenuBarRecordKey menuBarRecordKey(const AppRuntimeState& state);

struct MenuBarWakeKey {
    MenuBarKeycapKind kind = MenuBarKeycapKind::standard;
    std::string tooltip;
    std::string statusText;
    friend bool operator==(const MenuBarWakeKey&, const MenuBarWakeKey&) = default;
};

std::string wakeListeningStatusText(const WakeWordRuntimeState::Status& status);
MenuBarWakeKey menuBarWakeKey(const WakeWordRuntimeState& wakeWord);

} // namespace quillmere
