#include "Platform/LLM/ModelContainer.hpp"

#include "Platform/LLM/LLMError.hpp"

namespace quill::llm {

const std::vector<std::string>& modelFilePatterns() {
    static const std::vector<std::string> patterns{"*.safetensors", "*.json", "*.jinja"};
    return patterns;
}

std::shared_ptr<ModelContainer> loadModelContainer(const std::filesystem::path& folder, TokenizerLoader& tokenizerLoader,
                                                   const std::set<std::string>& extraEOSTokens) {
    ModelConfig config = ModelConfig::load(folder);
    auto model = LanguageModel::load(folder, config);
    auto tokenizer = tokenizerLoader.load(folder);
    std::set<int> eos = config.eosTokenIds;
    if (auto e = tokenizer->eosToken())
        if (auto id = tokenizer->tokenToId(*e)) eos.insert(*id);
    for (const auto& t : extraEOSTokens)
        if (auto id = tokenizer->tokenToId(t)) eos.insert(*id);
    return std::make_shared<ModelContainer>(std::move(model), std::move(tokenizer), std::move(eos));
}

std::shared_ptr<ModelContainer> loadModelContainer(Downloader& downloader, TokenizerLoader& tokenizerLoader,
                                                   const ModelConfiguration& configuration, bool useLatest,
                                                   const ProgressCallback& progress) {
    ProgressCallback scaled;
    if (progress)
        scaled = [&progress](const ProgressRecord& r) {
            ProgressRecord s = r;
            s.fractionCompleted = r.fractionCompleted * 0.9;
            progress(s);
        };
    const auto folder = downloader.download(configuration.id, configuration.revision, modelFilePatterns(), useLatest, scaled);
    auto container = loadModelContainer(folder, tokenizerLoader, configuration.extraEOSTokens);
    if (progress) progress(ProgressRecord{1.0, 1, 1});
    return container;
}

std::vector<int> generateTokens(const LanguageModel& model, const std::vector<int>& prompt, const GenerateParameters& p,
                                const std::set<int>& eos, const std::function<bool()>& cancelled) {
    if (prompt.empty()) throw LLMError("The prompt is empty");
    auto state = model.newState();
    std::mt19937_64 rng(p.seed ? *p.seed : std::random_device{}());
    std::vector<float> logits = model.prefill(prompt, *state, p.prefillStepSize);
    const int vocab = model.config().vocabSize;
    std::vector<int> out;
    while (int(out.size()) < p.maxTokens) {
        if (cancelled && cancelled()) throw GenerationCancelledError();
        const int token = sampleToken(logits.data(), vocab, p.temperature, rng);
        if (eos.count(token)) break;
        out.push_back(token);
        if (int(out.size()) >= p.maxTokens) break;
        logits = model.forward(&token, 1, *state);
    }
    return out;
}

std::string ChatSession::respond(const std::string& prompt, const std::function<bool()>& cancelled) {
    nlohmann::json messages = nlohmann::json::array();
    if (instructions_) messages.push_back({{"role", "system"}, {"content", *instructions_}});
    messages.push_back({{"role", "user"}, {"content", prompt}});
    std::vector<int> tokens;
    try {
        tokens = container_->tokenizer->applyChatTemplate(messages, std::nullopt, std::nullopt);
    } catch (const MissingChatTemplateError&) {
        std::string plain;
        for (const auto& m : messages) plain += (plain.empty() ? "" : "\n\n") + m["content"].get<std::string>();
        tokens = container_->tokenizer->encode(plain, true);
    }
    const auto generated = generateTokens(*container_->model, tokens, parameters_, container_->eosTokenIds, cancelled);
    return container_->tokenizer->decode(generated, true);
}

} // namespace quill::llm
