#include "QuillmereApp/Store/RuntimeState.hpp"

namespace quillmere {

std::optional<quill::Clock::WallTime> SessionRuntimeState::activeRecordingStartDate() const {
    if (inputType == InputType::recording && phase == SessionRuntimePhase::recording) return createdAt;
    return std::nullopt;
}

std::string UpdateAvailabilityState::updateAvailableMessage() const {
    if (isSkipped) {
        return "Version " + displayVersion +
               " is available. You skipped this update, but can install it from Check for Updates.";
    }
    return "Version " + displayVersion + " is available. Open Check for Updates to install it.";
}

const SessionRuntimeState* AppRuntimeState::displayedSession() const {
    if (!displayedSessionID) return nullptr;
    auto it = inFlightSessions.find(*displayedSessionID);
    return it == inFlightSessions.end() ? nullptr : &it->second;
}

SessionRuntimeState* AppRuntimeState::displayedSession() {
    return const_cast<SessionRuntimeState*>(std::as_const(*this).displayedSession());
}

AppFlowState AppRuntimeState::displayedFlowState() const {
    const auto* session = displayedSession();
    return flowState(session ? std::optional(session->phase) : std::nullopt);
}

void AppRuntimeState::removeSession(const quill::UUID& id) {
    inFlightSessions.erase(id);
    if (activeRecordingSessionID == id) activeRecordingSessionID.reset();
    if (displayedSessionID == id) displayedSessionID.reset();
}

void RecordingPresentationState::bindSession(const SessionRuntimeState* session) {
    setSessionID(session ? std::optional(session->id) : std::nullopt);
    clearLivePreview();
    setIsRealtimePreviewEnabled(session && session->isRealtimePreviewEnabled);
    setRealtimePreviewStrategy(session ? session->realtimePreviewStrategy : std::nullopt);
}

void RecordingPresentationState::clearLivePreview() {
    setRecordingLevel(0);
    setRealtimePreviewText({});
    setRealtimePreviewCommittedText({});
    setRealtimePreviewUnstableText({});
    setRealtimePreviewChunkTexts({});
    setRealtimePreviewPhase(RealtimePreviewPhase::listening);
}

void RecordingPresentationState::reset() {
    clearLivePreview();
    setIsRealtimePreviewEnabled(false);
    setRealtimePreviewStrategy(std::nullopt);
}

void RecordingPresentationState::applyPreview(const RealtimePreviewUpdate& update) {
    setRealtimePreviewText(update.text);
    setRealtimePreviewCommittedText(update.committedText);
    setRealtimePreviewUnstableText(update.unstableText);
    setRealtimePreviewChunkTexts(update.chunkTexts);
    setRealtimePreviewPhase(update.phase);
    setRealtimePreviewStrategy(update.strategy);
}

} // namespace quillmere
