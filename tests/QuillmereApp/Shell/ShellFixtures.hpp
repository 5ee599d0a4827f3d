#pragma once
#include <optional>

#include "QuillmereApp/Shell/AppcastFeed.hpp"
#include "QuillmereApp/Store/RuntimeState.hpp"

namespace quillmere::shelltest {

// A runtime state whose displayed session (if any) is in the given phase.
inline AppRuntimeState stateWith(std::optional<SessionRuntimePhase> displayed, bool busy = false, bool warming = false,
                                 std::string processed = {}) {
    AppRuntimeState state;
    state.isBusy = busy;
    state.isModelWarmupInProgress = warming;
    if (displayed) {
        SessionRuntimeState session;
        session.phase = *displayed;
        session.rawTranscript = "raw " + processed;
        session.processedTranscript = std::move(processed);
        state.displayedSessionID = session.id;
        state.inFlightSessions.emplace(session.id, session);
    }
    return state;
}

// The message of the feed error `read` throws, or "no failure".
template <typename F>
std::string feedFailure(F&& read) {
    try {
        read();
    } catch (const AppcastFeedError& error) {
        return error.what();
    }
    return "no failure";
}

} // namespace quillmere::shelltest
