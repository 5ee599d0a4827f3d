#pragma once
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Session/SessionCommands.hpp"

namespace quillmere {

// What the model library needs of the session coordinator to prewarm models and previews.
class SessionCoordinating {
public:
    virtual ~SessionCoordinating() = default;
    // Runs the command to its end and never fails.
    virtual asio::awaitable<void> handleCommand(SessionCommand command) = 0;
    // Failures are logged by the coordinator and swallowed.
    virtual asio::awaitable<void> prewarmRealtimePreview(RealtimePreviewStrategy strategy, std::optional<std::string> languageCode) = 0;
};

} // namespace quillmere
