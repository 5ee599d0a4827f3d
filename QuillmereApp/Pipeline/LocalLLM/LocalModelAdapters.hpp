#pragma once
// The adapters between the local language-model runtime and the hub client and tokenizer loader.
#include <memory>

#include "Platform/LLM/ModelContainer.hpp"
#include "Platform/LLM/Tokenizer.hpp"
#include "QuillmereApp/Pipeline/LocalLLM/HubClient.hpp"

namespace quillmere {

// The runtime's downloader over the hub client: revision "main" unless given, 8 files at a time.
class HubBridge final : public quill::llm::Downloader {
public:
    explicit HubBridge(std::shared_ptr<HubClient> upstream) : upstream(std::move(upstream)) {}
    std::filesystem::path download(const std::string& id, const std::optional<std::string>& revision,
                                   const std::vector<std::string>& patterns, bool useLatest,
                                   const quill::llm::ProgressCallback& progress) override;
    const std::shared_ptr<HubClient> upstream;
};

// The runtime's tokenizer over one the tokenizer loader made; a missing chat template becomes the
// runtime's own error, so prompts fall back to the plain message text.
class TokenizerBridge final : public quill::llm::Tokenizer {
public:
    explicit TokenizerBridge(std::shared_ptr<quill::llm::PreTrainedTokenizer> upstream) : upstream(std::move(upstream)) {}
    std::vector<int> encode(const std::string& text, bool addSpecialTokens) const override { return upstream->encode(text, addSpecialTokens); }
    std::string decode(const std::vector<int>& ids, bool skipSpecialTokens) const override { return upstream->decode(ids, skipSpecialTokens); }
    std::optional<int> tokenToId(const std::string& token) const override { return upstream->tokenToId(token); }
    std::optional<std::string> idToToken(int id) const override { return upstream->idToToken(id); }
    std::optional<std::string> bosToken() const override { return upstream->bosToken(); }
    std::optional<std::string> eosToken() const override { return upstream->eosToken(); }
    std::optional<std::string> unknownToken() const override { return upstream->unknownToken(); }
    std::vector<int> applyChatTemplate(const nlohmann::json& messages, const std::optional<nlohmann::json>& tools,
                                       const std::optional<nlohmann::json>& extraContext) const override;
    const std::shared_ptr<quill::llm::PreTrainedTokenizer> upstream;
};

// Strict loading of a model folder's tokenizer files.
class TokenizerFolderLoader final : public quill::llm::TokenizerLoader {
public:
    std::shared_ptr<quill::llm::Tokenizer> load(const std::filesystem::path& folder) override;
};

} // namespace quillmere
