#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

void AppStore::handleIndicatorHoldButtonTap() {
    if (state_.displayedFlowState() != AppFlowState::recording) return;
    if (pendingHotkeyReleaseTask_) pendingHotkeyReleaseTask_->cancel();
    pendingHotkeyReleaseTask_.reset();
    if (state_.isHotkeyHoldModeEnabled) {
        stopRecording(std::nullopt);
        return;
    }
    cancelHoldModeTimer();
    enableHoldMode("Hold mode enabled. Click Stop or press the hotkey again to finish.");
}

} // namespace quillmere
