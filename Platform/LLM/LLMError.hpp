#pragma once
#include <stdexcept>
#include <string>

namespace quill::llm {

// A model folder, tokenizer, template or generation problem; the message names what was wrong.
class LLMError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The runtime's own error for a tokenizer without a chat template: on it, prompts fall back to the
// plain text of the messages.
class MissingChatTemplateError : public LLMError {
public:
    MissingChatTemplateError() : LLMError("This tokenizer has no chat template") {}
};

// The downloader's error for a repository id that is not "owner/name".
class InvalidRepositoryError : public LLMError {
public:
    explicit InvalidRepositoryError(std::string id)
        : LLMError("Invalid model repository identifier: " + id), identifier(std::move(id)) {}
    std::string identifier;
};

// Generation stopped because the caller cancelled it.
class GenerationCancelledError : public LLMError {
public:
    GenerationCancelledError() : LLMError("Generation was cancelled") {}
};

} // namespace quill::llm
