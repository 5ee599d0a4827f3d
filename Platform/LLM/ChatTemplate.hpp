#pragma once
// Our renderer for the subset of the template language that model chat templates use. It has no file,
// network or environment access, and bounds its steps, call depth and output.
#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace quill::llm {

struct ChatTemplateLimits {
    std::size_t maxSteps = 2'000'000;
    int maxDepth = 200;
    std::size_t maxOutputBytes = 4u << 20;
};

class ChatTemplate {
public:
    // Fails with an LLMError naming the line of a syntax error.
    explicit ChatTemplate(const std::string& source, ChatTemplateLimits limits = {});
    ~ChatTemplate();
    std::string render(const nlohmann::json& context) const;

    struct Node;

private:
    std::shared_ptr<Node> root_;
    ChatTemplateLimits limits_;
};

} // namespace quill::llm
