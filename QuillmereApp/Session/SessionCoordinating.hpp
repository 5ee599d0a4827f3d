#pragma once
#include <functional>

#include <asio/awaitable.hpp>

#include "QuillmereApp/Session/SessionCommands.hpp"

namespace quillmere {

// Receives a session's events in order; the coordinator awaits each call before it goes on.
using SessionEventSink = std::function<asio::awaitable<void>(SessionEvent)>;

// What the application controller needs of the session coordinator.
class SessionCoordinating {
public:
    virtual ~SessionCoordinating() = default;
    // Runs a command without events (cancel, prewarm) and returns once it has been handled.
    virtual asio::awaitable<void> handleCommand(SessionCommand command) = 0;
    // Runs start, stop and file commands, reporting every event of the session to the sink.
    virtual asio::awaitable<void> handleCommandWithEventSink(SessionCommand command, SessionEventSink sink) = 0;
};

} // namespace quillmere
