#pragma once
// The two model families of the catalog on the CPU: `qwen3` (dense attention) and `qwen3_5` (gated
// delta-rule linear attention in three of four layers, gated full attention in the fourth).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "Platform/LLM/BufferPool.hpp"
#include "Platform/LLM/Linear.hpp"
#include "Platform/LLM/ModelConfig.hpp"

namespace quill::llm {

// One conversation's state: the unbounded f32 key-value cache of the attention layers and the
// convolution and recurrent state of the linear-attention layers.
class ModelState {
public:
    int position() const { return position_; }

private:
    friend class LanguageModel;
    struct Layer {
        Buffer keys, values;      // tokens x kvHeads x headDim
        std::size_t capacity = 0; // tokens
        Buffer conv;              // (kernel - 1) x convDim, oldest first
        Buffer recurrent;         // valueHeads x keyDim x valueDim
    };
    std::vector<Layer> layers_;
    int position_ = 0;
};

class LanguageModel {
public:
    // Reads config.json and the weights of a folder; errors name what is wrong.
    static std::shared_ptr<LanguageModel> load(const std::filesystem::path& folder);
    static std::shared_ptr<LanguageModel> load(const std::filesystem::path& folder, const ModelConfig& config);

    const ModelConfig& config() const { return config_; }
    std::unique_ptr<ModelState> newState() const;

    // Runs `count` tokens after what the state holds; returns the logits of the last token, or of every
    // token (count x vocab) with allLogits.
    std::vector<float> forward(const int* tokens, int count, ModelState& state, bool allLogits = false) const;
    // The prompt in steps of `step` tokens; the last token's logits.
    std::vector<float> prefill(const std::vector<int>& tokens, ModelState& state, int step = 512) const;

    // Weight bytes one decoded token reads (scales and biases included; one embedding row).
    std::size_t weightBytesPerToken() const;

private:
    struct Layer {
        bool linear = false;
        std::vector<float> inputNorm, postNorm;
        Linear q, k, v, o;                 // full attention
        std::vector<float> qNorm, kNorm;
        Linear qkv, z, b, a, out;          // linear attention
        std::vector<float> conv;           // convDim x kernel
        std::vector<float> dtBias, aLog, gatedNorm;
        Linear gate, up, down;
    };
    void attention(const Layer& layer, ModelState::Layer& st, int pos0, int T, const float* h, float* out) const;
    void linearAttention(const Layer& layer, ModelState::Layer& st, int T, const float* h, float* out) const;
    void mlp(const Layer& layer, int T, const float* h, float* out) const;

    ModelConfig config_;
    std::shared_ptr<class WeightStore> weights_;
    Linear embed_, lmHead_;
    std::vector<float> finalNorm_;
    std::vector<Layer> layers_;
};

// A token from logits: the arg-max at temperature 0, else a draw from softmax(logits / temperature).
int sampleToken(const float* logits, int count, float temperature, std::mt19937_64& rng);

} // namespace quill::llm
