#pragma once
// What config.json (and generation_config.json) say about a model, for the two families we run.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/LLM/Linear.hpp"

namespace quill::llm {

enum class ModelFamily { qwen3, qwen3_5 };

struct ModelConfig {
    ModelFamily family = ModelFamily::qwen3;
    std::string modelType;
    int hiddenSize = 0, layers = 0, heads = 0, kvHeads = 0, headDim = 0, intermediateSize = 0, vocabSize = 0;
    float rmsNormEps = 1e-6f;
    float ropeTheta = 1000000.0f;
    float partialRotaryFactor = 1.0f;
    bool tieWordEmbeddings = false;
    bool attentionOutputGate = false;
    std::vector<bool> linearAttention; // per layer: gated delta-rule layer
    int linearKeyHeads = 0, linearValueHeads = 0, linearKeyHeadDim = 0, linearValueHeadDim = 0, linearConvKernel = 4;
    std::set<int> eosTokenIds;
    QuantSpec defaultQuant;
    std::map<std::string, std::optional<QuantSpec>> quantOverrides; // module path -> spec, none: float

    // The quantization of one module: its override, else the default.
    QuantSpec quantFor(const std::string& module) const;

    // config.json of a model folder, plus the end-of-sequence ids of generation_config.json.
    static ModelConfig load(const std::filesystem::path& folder);
    static ModelConfig parse(const nlohmann::json& config);
};

} // namespace quill::llm
