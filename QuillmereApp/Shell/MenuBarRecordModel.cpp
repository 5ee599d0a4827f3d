#include "QuillmereApp/Shell/MenuBarRecordModel.hpp"

#include <variant>

namespace quillmere {

MenuBarRecordKey menuBarRecordKey(const AppRuntimeState& state) {
    MenuBarRecordKey key;
    key.isRecording = state.displayedFlowState() == AppFlowState::recording;
    if (key.isRecording) {
        key.icon = MenuBarRecordIcon::levelMeter;
        key.text = "Stop Recording";
        key.kind = MenuBarKeycapKind::dark;
        // A running recording can always be stopped.
        key.isEnabled = true;
        return key;
    }
    key.icon = state.isModelWarmupInProgress ? MenuBarRecordIcon::timer : MenuBarRecordIcon::microphone;
    key.text = state.isModelWarmupInProgress ? "Warming Model…" : "Start Recording";
    key.kind = MenuBarKeycapKind::accent;
    key.isEnabled = !(state.isBusy || state.isModelWarmupInProgress);
    return key;
}

std::string wakeListeningStatusText(const WakeWordRuntimeState::Status& status) {
    using S = WakeWordRuntimeState::Status;
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, S::Off>) return "Off";
            else if constexpr (std::is_same_v<T, S::Listening>) return "Listening";
            else if constexpr (std::is_same_v<T, S::ListeningForStop>) return "Listening to stop recording";
            else if constexpr (std::is_same_v<T, S::Paused>) return "Paused during recording";
            else return "Not listening: " + value.reason;
        },
        status.value);
}

MenuBarWakeKey menuBarWakeKey(const WakeWordRuntimeState& wakeWord) {
    const bool listening = wakeWord.isListeningRequested();
    return {listening ? MenuBarKeycapKind::accent : MenuBarKeycapKind::standard,
            listening ? "Stop Wake Listening" : "Start Wake Listening", wakeListeningStatusText(wakeWord.status())};
}

} // namespace quillmere
