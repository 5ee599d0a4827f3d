#include "QuillmereApp/Pipeline/LocalLLM/LocalModelAdapters.hpp"

#include "Platform/LLM/LLMError.hpp"

namespace quillmere {

std::filesystem::path HubBridge::download(const std::string& id, const std::optional<std::string>& revision,
                                          const std::vector<std::string>& patterns, bool /*useLatest*/,
                                          const quill::llm::ProgressCallback& progress) {
    auto repo = HubRepoID::parse(id);
    if (!repo) throw quill::llm::InvalidRepositoryError(id);
    quill::llm::ProgressCallback forward;
    if (progress) forward = [progress](const quill::llm::ProgressRecord& r) { progress(r); };
    return upstream->snapshot(*repo, revision.value_or("main"), patterns, 8, forward);
}

std::vector<int> TokenizerBridge::applyChatTemplate(const nlohmann::json& messages, const std::optional<nlohmann::json>& tools,
                                                    const std::optional<nlohmann::json>& extraContext) const {
    try {
        return upstream->applyChatTemplate(messages, tools, extraContext);
    } catch (const quill::llm::TokenizerMissingChatTemplate&) {
        throw quill::llm::MissingChatTemplateError();
    }
}

std::shared_ptr<quill::llm::Tokenizer> TokenizerFolderLoader::load(const std::filesystem::path& folder) {
    return std::make_shared<TokenizerBridge>(quill::llm::PreTrainedTokenizer::fromFolder(folder, true));
}

} // namespace quillmere
