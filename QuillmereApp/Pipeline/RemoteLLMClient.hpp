#pragma once
#include <string>

#include <asio/awaitable.hpp>

#include "QuillmereApp/Pipeline/RemoteLLMModel.hpp"

namespace quillmere {

// What the cleanup step needs of a remote chat-completion service.
class RemoteLLMCompleting {
public:
    virtual ~RemoteLLMCompleting() = default;
    virtual asio::awaitable<std::string> complete(std::string text, OpenAIConfig config) = 0;
};

// One exchange with an OpenAI-compatible chat-completion service: a single POST to the base address
// followed by "/v1/chat/completions", no retry. Returns the first choice's content exactly as received.
// Fails with AppError.transcriptionFailed and a fixed message, or passes on the HTTP layer's and the
// JSON reader's errors unchanged. The key is sent only over https, or plain http to this computer.
// Keys, prompts and texts are never logged.
class RemoteLLMClient final : public RemoteLLMCompleting {
public:
    asio::awaitable<std::string> complete(std::string text, OpenAIConfig config) override;
};

} // namespace quillmere
