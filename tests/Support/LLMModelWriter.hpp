#pragma once
// Writes tiny language-model folders in the published layout: config.json, safetensors quantized by our
// own MLX-format affine quantizer, and optionally the tokenizer files of a folder. Hands back the
// weights as the quantized files hold them, in f32, for reference computations.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quill::testing {

struct LLMTestTensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

struct LLMTestModelSpec {
    std::string family = "qwen3"; // or "qwen3_5"
    int hidden = 64, layers = 2, heads = 4, kvHeads = 2, headDim = 16, intermediate = 128, vocab = 151936;
    bool tiedEmbeddings = true;
    bool nested = false;                 // text_config and "language_model." prefixes, stray vision and prediction tensors
    std::vector<std::string> layerTypes; // qwen3_5: "linear_attention" / "full_attention"
    int linearKeyHeads = 2, linearValueHeads = 4, linearKeyDim = 16, linearValueDim = 16, convKernel = 4;
    float partialRotary = 1.0f;
    int bits = 4, groupSize = 64;
    std::map<std::string, std::pair<int, int>> overrides; // module (without prefix) -> bits, group size
    std::vector<int> eosTokenIds{151645};
    std::uint64_t seed = 1;
    float weightScale = 0.25f;
    // Replaces the random values of a module's weight (row-major out x in) before quantizing.
    std::function<void(const std::string& module, std::vector<float>& weight, std::int64_t out, std::int64_t in)> shape;
    std::filesystem::path tokenizerFolder; // copied when set
    bool keepWeights = true;               // false: return nothing and draw cheap uniform values (large benches)
};

// The weights by name without prefix ("model.layers.0.mlp.up_proj.weight", ...), dequantized.
std::map<std::string, LLMTestTensor> writeLLMTestModel(const std::filesystem::path& folder, const LLMTestModelSpec& spec);

struct SafetensorsEntry {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::string bytes;
};
void writeSafetensors(const std::filesystem::path& file, const std::vector<SafetensorsEntry>& entries);

// MLX affine quantization of a row-major out x in matrix: packed words, scales and biases (BF16 bytes), and
// the dequantized values.
struct QuantizedMatrix {
    std::string packed, scales, biases;
    std::vector<float> dequantized;
};
QuantizedMatrix quantizeMatrix(const std::vector<float>& w, std::int64_t out, std::int64_t in, int bits, int groupSize);

std::string bf16Bytes(const std::vector<float>& values, std::vector<float>* rounded = nullptr);
std::string f32Bytes(const std::vector<float>& values);

} // namespace quill::testing
