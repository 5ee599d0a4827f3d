#include "Support/LLMModelWriter.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

namespace quill::testing {
namespace fs = std::filesystem;

std::string f32Bytes(const std::vector<float>& values) {
    std::string out(values.size() * 4, '\0');
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

std::string bf16Bytes(const std::vector<float>& values, std::vector<float>* rounded) {
    std::string out(values.size() * 2, '\0');
    if (rounded) rounded->resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        bits += 0x7FFF + ((bits >> 16) & 1); // round to nearest even
        std::uint16_t h = std::uint16_t(bits >> 16);
        std::memcpy(out.data() + 2 * i, &h, 2);
        if (rounded) {
            std::uint32_t back = std::uint32_t(h) << 16;
            std::memcpy(&(*rounded)[i], &back, 4);
        }
    }
    return out;
}

QuantizedMatrix quantizeMatrix(const std::vector<float>& w, std::int64_t out, std::int64_t in, int bits, int groupSize) {
    QuantizedMatrix q;
    const std::int64_t groups = in / groupSize;
    const int levels = (1 << bits) - 1;
    std::vector<float> scales(static_cast<std::size_t>(out * groups)), biases(scales.size());
    for (std::int64_t r = 0; r < out; ++r)
        for (std::int64_t g = 0; g < groups; ++g) {
            float lo = INFINITY, hi = -INFINITY;
            for (std::int64_t i = 0; i < groupSize; ++i) {
                float v = w[std::size_t(r * in + g * groupSize + i)];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            scales[std::size_t(r * groups + g)] = (hi - lo) / float(levels);
            biases[std::size_t(r * groups + g)] = lo;
        }
    std::vector<float> sr, br;
    q.scales = bf16Bytes(scales, &sr);
    q.biases = bf16Bytes(biases, &br);
    const int per = 32 / bits;
    std::vector<std::uint32_t> words(std::size_t(out * in / per), 0);
    q.dequantized.resize(std::size_t(out * in));
    for (std::int64_t r = 0; r < out; ++r)
        for (std::int64_t i = 0; i < in; ++i) {
            const std::size_t gi = std::size_t(r * groups + i / groupSize);
            const float s = sr[gi], b = br[gi];
            int v = s > 0 ? int(std::lround((w[std::size_t(r * in + i)] - b) / s)) : 0;
            v = std::clamp(v, 0, levels);
            words[std::size_t((r * in + i) / per)] |= std::uint32_t(v) << (bits * ((r * in + i) % per));
            q.dequantized[std::size_t(r * in + i)] = s * float(v) + b;
        }
    q.packed.assign(words.size() * 4, '\0');
    std::memcpy(q.packed.data(), words.data(), q.packed.size());
    return q;
}

void writeSafetensors(const fs::path& file, const std::vector<SafetensorsEntry>& entries) {
    nlohmann::json header = nlohmann::json::object();
    std::uint64_t offset = 0;
    for (const auto& e : entries) {
        header[e.name] = {{"dtype", e.dtype}, {"shape", e.shape}, {"data_offsets", {offset, offset + e.bytes.size()}}};
        offset += e.bytes.size();
    }
    header["__metadata__"] = {{"format", "mlx"}};
    std::string text = header.dump();
    while (text.size() % 8) text += ' ';
    std::ofstream out(file, std::ios::binary);
    std::uint64_t n = text.size();
    out.write(reinterpret_cast<const char*>(&n), 8);
    out << text;
    for (const auto& e : entries) out << e.bytes;
}

std::map<std::string, LLMTestTensor> writeLLMTestModel(const fs::path& folder, const LLMTestModelSpec& s) {
    fs::create_directories(folder);
    std::mt19937_64 rng(s.seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::map<std::string, LLMTestTensor> weights;
    std::vector<SafetensorsEntry> entries;
    const std::string prefix = s.nested ? "language_model." : "";
    nlohmann::json quant{{"group_size", s.groupSize}, {"bits", s.bits}};

    auto linear = [&](const std::string& module, std::int64_t out, std::int64_t in) {
        std::vector<float> w(static_cast<std::size_t>(out * in));
        const float scale = s.weightScale / std::sqrt(float(in)) * 4.0f;
        if (s.keepWeights) {
            for (auto& v : w) v = normal(rng) * scale;
        } else {
            std::uint64_t x = rng();
            for (auto& v : w) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                v = (float(x >> 40) / float(1 << 24) - 0.5f) * 3.4f * scale;
            }
        }
        if (s.shape) s.shape(module, w, out, in);
        int bits = s.bits, group = s.groupSize;
        if (auto it = s.overrides.find(module); it != s.overrides.end()) {
            bits = it->second.first;
            group = it->second.second;
            quant[prefix + module] = {{"group_size", group}, {"bits", bits}};
        }
        QuantizedMatrix q = quantizeMatrix(w, out, in, bits, group);
        entries.push_back({prefix + module + ".weight", "U32", {out, in * bits / 32}, q.packed});
        entries.push_back({prefix + module + ".scales", "BF16", {out, in / group}, q.scales});
        entries.push_back({prefix + module + ".biases", "BF16", {out, in / group}, q.biases});
        if (s.keepWeights) weights[module + ".weight"] = {{out, in}, q.dequantized};
    };
    auto vec = [&](const std::string& name, std::vector<std::int64_t> shape, float center, float spread) {
        std::int64_t n = 1;
        for (auto d : shape) n *= d;
        std::vector<float> v(static_cast<std::size_t>(n));
        for (auto& x : v) x = center + spread * normal(rng);
        entries.push_back({prefix + name, "F32", shape, f32Bytes(v)});
        weights[name] = {shape, v};
    };

    const int H = s.hidden;
    linear("model.embed_tokens", s.vocab, H);
    vec("model.norm.weight", {H}, 1.0f, 0.1f);
    if (!s.tiedEmbeddings) linear("lm_head", s.vocab, H);
    const bool hybrid = s.family == "qwen3_5";
    for (int i = 0; i < s.layers; ++i) {
        const std::string L = "model.layers." + std::to_string(i) + ".";
        vec(L + "input_layernorm.weight", {H}, 1.0f, 0.1f);
        vec(L + "post_attention_layernorm.weight", {H}, 1.0f, 0.1f);
        const bool lin = hybrid && s.layerTypes.at(std::size_t(i)) == "linear_attention";
        if (lin) {
            const std::int64_t convDim = 2LL * s.linearKeyHeads * s.linearKeyDim + std::int64_t(s.linearValueHeads) * s.linearValueDim;
            const std::string A = L + "linear_attn.";
            linear(A + "in_proj_qkv", convDim, H);
            linear(A + "in_proj_z", std::int64_t(s.linearValueHeads) * s.linearValueDim, H);
            linear(A + "in_proj_b", s.linearValueHeads, H);
            linear(A + "in_proj_a", s.linearValueHeads, H);
            linear(A + "out_proj", H, std::int64_t(s.linearValueHeads) * s.linearValueDim);
            vec(A + "conv1d.weight", {convDim, s.convKernel, 1}, 0.0f, 0.5f);
            vec(A + "dt_bias", {s.linearValueHeads}, 0.0f, 0.5f);
            vec(A + "A_log", {s.linearValueHeads}, -0.5f, 0.5f);
            vec(A + "norm.weight", {s.linearValueDim}, 1.0f, 0.1f);
        } else {
            const std::string A = L + "self_attn.";
            linear(A + "q_proj", std::int64_t(s.heads) * s.headDim * (hybrid ? 2 : 1), H);
            linear(A + "k_proj", std::int64_t(s.kvHeads) * s.headDim, H);
            linear(A + "v_proj", std::int64_t(s.kvHeads) * s.headDim, H);
            linear(A + "o_proj", H, std::int64_t(s.heads) * s.headDim);
            vec(A + "q_norm.weight", {s.headDim}, 1.0f, 0.1f);
            vec(A + "k_norm.weight", {s.headDim}, 1.0f, 0.1f);
        }
        linear(L + "mlp.gate_proj", s.intermediate, H);
        linear(L + "mlp.up_proj", s.intermediate, H);
        linear(L + "mlp.down_proj", H, s.intermediate);
    }
    if (s.nested) {
        // Present in the published files and never read.
        entries.push_back({"vision_tower.blocks.0.attn.qkv.weight", "BF16", {4, 4}, std::string(32, '\0')});
        entries.push_back({"language_model.mtp.fc.weight", "BF16", {4, 4}, std::string(32, '\0')});
    }
    writeSafetensors(folder / "model.safetensors", entries);

    nlohmann::json text{{"model_type", hybrid ? "qwen3_5_text" : "qwen3"},
                        {"hidden_size", H},
                        {"num_hidden_layers", s.layers},
                        {"num_attention_heads", s.heads},
                        {"num_key_value_heads", s.kvHeads},
                        {"head_dim", s.headDim},
                        {"intermediate_size", s.intermediate},
                        {"vocab_size", s.vocab},
                        {"rms_norm_eps", 1e-6},
                        {"rope_theta", 1000000.0},
                        {"tie_word_embeddings", s.tiedEmbeddings},
                        {"eos_token_id", s.eosTokenIds}};
    if (hybrid) {
        text["layer_types"] = s.layerTypes;
        text["linear_num_key_heads"] = s.linearKeyHeads;
        text["linear_num_value_heads"] = s.linearValueHeads;
        text["linear_key_head_dim"] = s.linearKeyDim;
        text["linear_value_head_dim"] = s.linearValueDim;
        text["linear_conv_kernel_dim"] = s.convKernel;
        text["partial_rotary_factor"] = s.partialRotary;
        text["attn_output_gate"] = true;
    }
    nlohmann::json config;
    if (s.nested) config = {{"model_type", "qwen3_5"}, {"text_config", text}, {"tie_word_embeddings", s.tiedEmbeddings}};
    else config = text;
    config["quantization"] = quant;
    std::ofstream(folder / "config.json") << config.dump(2);
    if (!s.tokenizerFolder.empty())
        for (const char* f : {"tokenizer.json", "tokenizer_config.json", "chat_template.jinja"})
            if (fs::exists(s.tokenizerFolder / f)) fs::copy_file(s.tokenizerFolder / f, folder / f, fs::copy_options::overwrite_existing);
    return weights;
}

} // namespace quill::testing
