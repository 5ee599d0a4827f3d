#pragma once
// The tokenizer-loader component: byte-level BPE from tokenizer.json, tokenizer_config.json and the
// chat template (chat_template.jinja, else the config's "chat_template").
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/LLM/LLMError.hpp"

namespace quill::llm {

// This component's error for a tokenizer without a chat template.
class TokenizerMissingChatTemplate : public LLMError {
public:
    TokenizerMissingChatTemplate() : LLMError("The tokenizer has no chat template") {}
};

class PreTrainedTokenizer {
public:
    // Strict: an unknown model, normalizer, pre-tokenizer or decoder type fails naming it.
    static std::shared_ptr<PreTrainedTokenizer> fromFolder(const std::filesystem::path& folder, bool strict = true);
    static std::shared_ptr<PreTrainedTokenizer> fromJSON(const nlohmann::json& tokenizer, const nlohmann::json& config,
                                                         std::optional<std::string> chatTemplate, bool strict = true);

    std::vector<int> encode(const std::string& text, bool addSpecialTokens = true) const;
    std::string decode(const std::vector<int>& ids, bool skipSpecialTokens = false) const;
    std::optional<int> tokenToId(const std::string& token) const;
    std::optional<std::string> idToToken(int id) const;
    const std::optional<std::string>& bosToken() const { return bos_; }
    const std::optional<std::string>& eosToken() const { return eos_; }
    const std::optional<std::string>& unknownToken() const { return unk_; }

    bool hasChatTemplate() const { return chatTemplate_.has_value(); }
    // The template rendered with the messages, tools and extra context, with the generation prompt.
    std::string renderChatTemplate(const nlohmann::json& messages, const std::optional<nlohmann::json>& tools,
                                   const std::optional<nlohmann::json>& extraContext) const;
    std::vector<int> applyChatTemplate(const nlohmann::json& messages, const std::optional<nlohmann::json>& tools,
                                       const std::optional<nlohmann::json>& extraContext) const;

private:
    struct Split {
        std::string pattern;
        bool removed = false;
    };
    void encodeOrdinary(const std::string& text, std::vector<int>& out) const;
    void bpe(const std::string& piece, std::vector<int>& out) const;

    std::unordered_map<std::string, int> vocab_;
    std::vector<std::string> idToToken_;
    std::unordered_map<std::string, int> mergeRanks_; // "left\x01right" -> rank
    std::vector<std::pair<std::string, int>> added_;   // content -> id, longest first
    std::vector<bool> special_;
    bool nfc_ = false;
    bool addPrefixSpace_ = false;
    std::vector<std::string> splitPatterns_;
    bool byteLevelRegex_ = false;
    std::optional<std::string> bos_, eos_, unk_;
    bool addBos_ = false;
    std::optional<std::string> chatTemplate_;
};

} // namespace quill::llm
