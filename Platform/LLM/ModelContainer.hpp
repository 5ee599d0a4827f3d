#pragma once
// Loading a model through a downloader and a tokenizer loader the caller supplies, and chat sessions
// that apply the model's chat template and generate a reply.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/LLM/LanguageModel.hpp"

namespace quill::llm {

struct ProgressRecord {
    double fractionCompleted = 0;
    std::int64_t completedUnits = 0;
    std::int64_t totalUnits = 0;
};
using ProgressCallback = std::function<void(const ProgressRecord&)>;

// Turns a hub repository id into a local folder holding the files that match `patterns`.
class Downloader {
public:
    virtual ~Downloader() = default;
    virtual std::filesystem::path download(const std::string& id, const std::optional<std::string>& revision,
                                           const std::vector<std::string>& patterns, bool useLatest,
                                           const ProgressCallback& progress) = 0;
};

// The tokenizer operations the runtime uses.
class Tokenizer {
public:
    virtual ~Tokenizer() = default;
    virtual std::vector<int> encode(const std::string& text, bool addSpecialTokens) const = 0;
    virtual std::string decode(const std::vector<int>& ids, bool skipSpecialTokens) const = 0;
    virtual std::optional<int> tokenToId(const std::string& token) const = 0;
    virtual std::optional<std::string> idToToken(int id) const = 0;
    virtual std::optional<std::string> bosToken() const = 0;
    virtual std::optional<std::string> eosToken() const = 0;
    virtual std::optional<std::string> unknownToken() const = 0;
    // Fails with MissingChatTemplateError when there is no template.
    virtual std::vector<int> applyChatTemplate(const nlohmann::json& messages, const std::optional<nlohmann::json>& tools,
                                               const std::optional<nlohmann::json>& extraContext) const = 0;
};

class TokenizerLoader {
public:
    virtual ~TokenizerLoader() = default;
    virtual std::shared_ptr<Tokenizer> load(const std::filesystem::path& folder) = 0;
};

struct ModelConfiguration {
    std::string id;
    std::string revision = "main";
    std::optional<std::string> tokenizerSource;
    std::string defaultPrompt;
    std::set<std::string> extraEOSTokens;
    std::optional<std::string> toolCallFormat;
};

struct GenerateParameters {
    int maxTokens = 256;
    float temperature = 0.6f;
    float topP = 1.0f;
    int topK = 0;
    float minP = 0.0f;
    std::optional<float> repetitionPenalty, presencePenalty, frequencyPenalty;
    int penaltyContextSize = 20;
    std::optional<int> maxKVSize;   // none: unbounded
    std::optional<int> kvBits;      // none: not quantized
    int kvGroupSize = 64;
    int quantizedKVStart = 0;
    int prefillStepSize = 512;
    std::optional<std::uint64_t> seed;
};

// A loaded model with its tokenizer; shared by every session on it.
class ModelContainer {
public:
    ModelContainer(std::shared_ptr<LanguageModel> model, std::shared_ptr<Tokenizer> tokenizer, std::set<int> eosTokenIds)
        : model(std::move(model)), tokenizer(std::move(tokenizer)), eosTokenIds(std::move(eosTokenIds)) {}
    const std::shared_ptr<LanguageModel> model;
    const std::shared_ptr<Tokenizer> tokenizer;
    const std::set<int> eosTokenIds;
};

// The file patterns a model load asks the downloader for.
const std::vector<std::string>& modelFilePatterns();

// Downloads (progress up to 0.9), reads the configuration, weights and tokenizer.
std::shared_ptr<ModelContainer> loadModelContainer(Downloader& downloader, TokenizerLoader& tokenizerLoader,
                                                   const ModelConfiguration& configuration, bool useLatest,
                                                   const ProgressCallback& progress);
// The same from a folder that already holds the files.
std::shared_ptr<ModelContainer> loadModelContainer(const std::filesystem::path& folder, TokenizerLoader& tokenizerLoader,
                                                   const std::set<std::string>& extraEOSTokens = {});

// Tokens until an end-of-sequence id or the limit; `cancelled` is asked between tokens.
std::vector<int> generateTokens(const LanguageModel& model, const std::vector<int>& prompt, const GenerateParameters& parameters,
                                const std::set<int>& eos, const std::function<bool()>& cancelled = {});

// One conversation on a container; a new session starts with an empty cache.
class ChatSession {
public:
    ChatSession(std::shared_ptr<ModelContainer> container, std::optional<std::string> instructions, GenerateParameters parameters)
        : container_(std::move(container)), instructions_(std::move(instructions)), parameters_(parameters) {}
    // Sends one user message; the model's chat template, or the plain text without one.
    std::string respond(const std::string& prompt, const std::function<bool()>& cancelled = {});

private:
    std::shared_ptr<ModelContainer> container_;
    std::optional<std::string> instructions_;
    GenerateParameters parameters_;
};

} // namespace quill::llm
