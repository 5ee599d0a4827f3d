// One generated frame: flow-LM step, flow decoding of the noise, Mimi decoding to 1920 samples.
#include <cmath>
#include <cstring>
#include <fstream>

#include "Brooksound/TTS/PocketTTS/PocketTtsSynthesizer.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound::PocketTtsSynthesizer {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {
[[noreturn]] void fail(const std::string& message) { throw PocketTTSError::processingFailed(message); }
}  // namespace

std::vector<float> multiArrayFloats(const MLMultiArray& array, int64_t n) {
    n = std::min<int64_t>(n, array.count());
    if (n <= 0) return {};
    std::vector<float> out(static_cast<size_t>(n));
    if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(out.data(), array.dataPointer(), size_t(n) * sizeof(float));
    } else if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float16) {
        const auto* h = array.data<uint16_t>();
        for (int64_t i = 0; i < n; ++i) out[size_t(i)] = quill::ml::halfToFloat(h[i]);
    } else {
        // Padded or other element types: follow the strides.
        for (int64_t i = 0; i < n; ++i) out[size_t(i)] = float(array.value(i));
    }
    return out;
}

MLMultiArrayPtr leadingFloatsArray(const MLMultiArray& array, int64_t n) {
    auto values = multiArrayFloats(array, n);
    values.resize(size_t(n), 0.0f);
    return MLMultiArray::fromFloats(values, {1, n});
}

FlowLMStepResult flowLMStep(const MLMultiArrayPtr& sequence, const MLMultiArrayPtr& bosEmb, KVCacheState& state,
                            const MLModel& model, const PocketTtsLayerKeys& keys) {
    ensureKVCapacity(currentPosition(state), 1);
    if (!keys.transformerOut || !keys.eosLogit) fail("flowlm_step layer keys missing transformer/eos outputs");
    MLDictionaryFeatureProvider inputs;
    inputs.set("sequence", sequence);
    if (!keys.vCacheKeys) inputs.set("bos_emb", bosEmb);
    addCacheInputs(inputs, state, int64_t(keys.cacheKeys.size()));
    auto out = model.prediction(inputs);
    auto transformer = out->multiArray(*keys.transformerOut);
    if (!transformer) fail("Missing flowlm_step transformer output");
    auto eos = out->multiArray(*keys.eosLogit);
    if (!eos) fail("Missing flowlm_step EOS logit");
    float logit = float(eos->value(0));
    updateKVCache(*out, state, keys, "flowlm_step");
    return {transformer, logit};
}

std::vector<float> flowNoise(SeededRNG& rng, float temperature) {
    const float stdDev = std::sqrt(temperature);
    std::vector<float> noise(PocketTtsConstants::latentDim);
    for (float& v : noise) {
        uint32_t a = rng.nextBelow((1u << 24) + 1);
        uint32_t b = rng.nextBelow((1u << 24) + 1);
        float u1 = float(a) * 0x1p-24f + 1.4e-45f;
        float u2 = float(b) * 0x1p-24f;
        v = stdDev * std::sqrt(-2.0f * std::log(u1)) * std::cos(6.283185f * u2);
    }
    return noise;
}

std::vector<float> flowDecode(const MLMultiArray& transformerOut, const MLModel& model, SeededRNG& rng, float temperature) {
    auto noise = flowNoise(rng, temperature);
    MLDictionaryFeatureProvider inputs;
    inputs.set("transformer_out", leadingFloatsArray(transformerOut, PocketTtsConstants::modelDim));
    inputs.set("latent_init", MLMultiArray::fromFloats(noise, {1, PocketTtsConstants::latentDim}));
    auto out = model.prediction(inputs);
    auto names = out->featureNames();
    std::string name = "latent_final";
    if (std::find(names.begin(), names.end(), name) == names.end()) name = names.empty() ? "" : names.front();
    auto latent = out->multiArray(name);
    if (!latent) fail("Missing fused flow decoder latent_final output");
    if (latent->count() < PocketTtsConstants::latentDim) fail("Missing fused flow decoder latent_final output");
    return multiArrayFloats(*latent, PocketTtsConstants::latentDim);
}

std::vector<float> decodeMimiFrame(const std::vector<float>& latent, MimiState& state, const MLModel& model,
                                   const std::string& audioOutput,
                                   const std::vector<std::pair<std::string, std::string>>& stateMapping) {
    if (latent.size() < size_t(PocketTtsConstants::latentDim)) fail("latent holds fewer than 32 values");
    MLDictionaryFeatureProvider inputs;
    inputs.set("latent", MLMultiArray::fromFloats(std::vector<float>(latent.begin(), latent.begin() + 32), {1, 32}));
    for (const auto& [input, output] : stateMapping) {
        auto it = state.tensors.find(input);
        if (it == state.tensors.end() || !it->second) fail("Mimi state missing tensor '" + input + "'");
        inputs.set(input, it->second);
    }
    auto out = model.prediction(inputs);
    auto audio = out->multiArray(audioOutput);
    if (!audio) fail("Missing Mimi audio output");
    auto samples = multiArrayFloats(*audio, PocketTtsConstants::samplesPerFrame);
    for (const auto& [input, output] : stateMapping) {
        auto next = out->multiArray(output);
        if (!next) fail("Missing Mimi state output: " + output + " (for " + input + ")");
        state.tensors[input] = next;
    }
    return samples;
}

std::map<std::string, MLMultiArrayPtr> loadMimiInitialState(const std::filesystem::path& root,
                                                            const std::map<std::string, std::vector<int64_t>>& stateShapes) {
    std::map<std::string, MLMultiArrayPtr> tensors;
    for (const auto& [name, shape] : stateShapes) {
        auto array = zeroedFloatArray(shape);
        if (array->count() > 0) {
            auto file = root / "constants_bin" / "mimi_init_state" / (name + ".bin");
            std::error_code ec;
            if (std::filesystem::exists(file, ec)) {
                auto bytes = PocketTtsConstantsLoader::readBytes(file);
                if (bytes.size() == size_t(array->count()) * 4) std::memcpy(array->dataPointer(), bytes.data(), bytes.size());
            }
        }
        tensors[name] = array;
    }
    return tensors;
}

}  // namespace brooksound::PocketTtsSynthesizer
