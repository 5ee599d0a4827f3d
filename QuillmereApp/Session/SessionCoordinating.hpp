#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Session/SessionCommands.hpp"

namespace quillmere {

// Receives a session's events in order; the coordinator awaits each call before it goes on.
using SessionEventSink = std::function<asio::awaitable<void>(SessionEvent)>;

// A sink that applies each event on the main thread and completes once it was applied.
SessionEventSink applyOnMain(std::function<void(const SessionEvent&)> apply);

// The sink for a main-thread receiver held weakly: a receiver that is gone drops the events and the
// command still runs to its end.
template <class Receiver>
SessionEventSink eventSinkFor(std::weak_ptr<Receiver> receiver) {
    return applyOnMain([receiver](const SessionEvent& event) {
        if (auto alive = receiver.lock()) alive->handleSessionEvent(event);
    });
}

// What the application controller and the model library need of the session coordinator.
class SessionCoordinating {
public:
    virtual ~SessionCoordinating() = default;
    // Runs a command without events (cancel, prewarm) and returns once it has been handled.
    virtual asio::awaitable<void> handleCommand(SessionCommand command) = 0;
    // Runs start, stop and file commands, reporting every event of the session to the sink.
    virtual asio::awaitable<void> handleCommandWithEventSink(SessionCommand command, SessionEventSink sink) = 0;
    // Loads the preview recognizer a strategy needs; failures are logged by the coordinator and swallowed.
    virtual asio::awaitable<void> prewarmRealtimePreview(RealtimePreviewStrategy strategy,
                                                         std::optional<std::string> languageCode) = 0;
};

} // namespace quillmere
