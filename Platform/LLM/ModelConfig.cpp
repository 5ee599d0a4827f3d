#include "Platform/LLM/ModelConfig.hpp"

#include <fstream>

#include "Platform/LLM/LLMError.hpp"

namespace quill::llm {
namespace fs = std::filesystem;

namespace {

void addIds(const nlohmann::json& value, std::set<int>& out) {
    if (value.is_number_integer()) out.insert(value.get<int>());
    else if (value.is_array())
        for (const auto& v : value)
            if (v.is_number_integer()) out.insert(v.get<int>());
}

int intField(const nlohmann::json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_number_integer()) throw LLMError(std::string("config.json lacks the integer ") + key);
    int v = j[key].get<int>();
    if (v <= 0 || v > (1 << 22)) throw LLMError(std::string("config.json has an impossible ") + key);
    return v;
}

QuantSpec specFrom(const nlohmann::json& j, QuantSpec fallback) {
    QuantSpec s = fallback;
    if (j.contains("bits") && j["bits"].is_number_integer()) s.bits = j["bits"].get<int>();
    if (j.contains("group_size") && j["group_size"].is_number_integer()) s.groupSize = j["group_size"].get<int>();
    return s;
}

} // namespace

QuantSpec ModelConfig::quantFor(const std::string& module) const {
    auto it = quantOverrides.find(module);
    if (it == quantOverrides.end()) return defaultQuant;
    return it->second ? *it->second : QuantSpec{};
}

ModelConfig ModelConfig::parse(const nlohmann::json& root) {
    if (!root.is_object()) throw LLMError("config.json is not an object");
    ModelConfig c;
    const std::string outerType = root.value("model_type", "");
    const nlohmann::json& text = root.contains("text_config") && root["text_config"].is_object() ? root["text_config"] : root;
    c.modelType = text.value("model_type", outerType);
    if (c.modelType == "qwen3") c.family = ModelFamily::qwen3;
    else if (c.modelType == "qwen3_5" || c.modelType == "qwen3_5_text") c.family = ModelFamily::qwen3_5;
    else throw LLMError("Unsupported model type \"" + (c.modelType.empty() ? outerType : c.modelType) + "\"");
    c.hiddenSize = intField(text, "hidden_size");
    c.layers = intField(text, "num_hidden_layers");
    c.heads = intField(text, "num_attention_heads");
    c.kvHeads = text.contains("num_key_value_heads") ? intField(text, "num_key_value_heads") : c.heads;
    c.headDim = text.contains("head_dim") ? intField(text, "head_dim") : c.hiddenSize / c.heads;
    c.intermediateSize = intField(text, "intermediate_size");
    c.vocabSize = intField(text, "vocab_size");
    if (c.heads % c.kvHeads != 0) throw LLMError("config.json: attention heads are not a multiple of key-value heads");
    c.rmsNormEps = text.value("rms_norm_eps", 1e-6f);
    c.ropeTheta = text.value("rope_theta", 1000000.0f);
    if (text.contains("rope_parameters") && text["rope_parameters"].is_object())
        c.ropeTheta = text["rope_parameters"].value("rope_theta", c.ropeTheta);
    c.partialRotaryFactor = text.value("partial_rotary_factor", 1.0f);
    if (text.contains("rope_parameters") && text["rope_parameters"].is_object())
        c.partialRotaryFactor = text["rope_parameters"].value("partial_rotary_factor", c.partialRotaryFactor);
    c.tieWordEmbeddings = text.value("tie_word_embeddings", root.value("tie_word_embeddings", false));
    c.linearAttention.assign(std::size_t(c.layers), false);
    if (c.family == ModelFamily::qwen3_5) {
        c.attentionOutputGate = text.value("attn_output_gate", true);
        c.linearKeyHeads = intField(text, "linear_num_key_heads");
        c.linearValueHeads = intField(text, "linear_num_value_heads");
        c.linearKeyHeadDim = intField(text, "linear_key_head_dim");
        c.linearValueHeadDim = intField(text, "linear_value_head_dim");
        c.linearConvKernel = text.contains("linear_conv_kernel_dim") ? intField(text, "linear_conv_kernel_dim") : 4;
        if (c.linearValueHeads % c.linearKeyHeads != 0)
            throw LLMError("config.json: linear value heads are not a multiple of linear key heads");
        if (text.contains("layer_types") && text["layer_types"].is_array()) {
            const auto& types = text["layer_types"];
            if (int(types.size()) != c.layers) throw LLMError("config.json: layer_types does not list every layer");
            for (int i = 0; i < c.layers; ++i) {
                const std::string t = types[std::size_t(i)].is_string() ? types[std::size_t(i)].get<std::string>() : "";
                if (t == "linear_attention") c.linearAttention[std::size_t(i)] = true;
                else if (t != "full_attention") throw LLMError("config.json: unknown layer type \"" + t + "\"");
            }
        } else {
            int interval = text.value("full_attention_interval", 4);
            if (interval <= 0) interval = 4;
            for (int i = 0; i < c.layers; ++i) c.linearAttention[std::size_t(i)] = (i + 1) % interval != 0;
        }
    }
    int rotary = int(float(c.headDim) * c.partialRotaryFactor);
    if (rotary <= 0 || rotary % 2 != 0 || rotary > c.headDim) throw LLMError("config.json: impossible rotary dimension");
    addIds(root.value("eos_token_id", nlohmann::json()), c.eosTokenIds);
    addIds(text.value("eos_token_id", nlohmann::json()), c.eosTokenIds);
    const nlohmann::json* quant = nullptr;
    if (root.contains("quantization") && root["quantization"].is_object()) quant = &root["quantization"];
    else if (root.contains("quantization_config") && root["quantization_config"].is_object()) quant = &root["quantization_config"];
    if (quant) {
        if (quant->contains("mode") && (*quant)["mode"].is_string() && (*quant)["mode"] != "affine")
            throw LLMError("Unsupported quantization mode \"" + (*quant)["mode"].get<std::string>() + "\"");
        c.defaultQuant = specFrom(*quant, QuantSpec{4, 64});
        for (const auto& [key, value] : quant->items()) {
            if (value.is_object()) c.quantOverrides[key] = specFrom(value, c.defaultQuant);
            else if (value.is_boolean() && !value.get<bool>()) c.quantOverrides[key] = std::nullopt;
        }
    }
    return c;
}

ModelConfig ModelConfig::load(const fs::path& folder) {
    nlohmann::json json;
    try {
        std::ifstream in(folder / "config.json");
        if (!in) throw LLMError("The model folder has no config.json");
        json = nlohmann::json::parse(in);
    } catch (const LLMError&) {
        throw;
    } catch (const std::exception&) {
        throw LLMError("config.json is not valid JSON");
    }
    ModelConfig c = parse(json);
    std::ifstream gen(folder / "generation_config.json");
    if (gen) {
        auto g = nlohmann::json::parse(gen, nullptr, false);
        if (g.is_object() && g.contains("eos_token_id")) addIds(g["eos_token_id"], c.eosTokenIds);
    }
    return c;
}

} // namespace quill::llm
