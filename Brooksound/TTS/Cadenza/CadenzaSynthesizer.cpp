#include "Brooksound/TTS/Cadenza/CadenzaSynthesizer.hpp"

#include <climits>
#include <cmath>

#include "Brooksound/Models/ModelNames.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLModelPtr;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {

constexpr int maxTokens = CadenzaConstants::maxTokens;

// SplitMix64 uniforms in (0, 1] from the top 24 bits; seed 0 stands for the increment itself.
class LatentNoise {
public:
    explicit LatentNoise(std::uint64_t seed) : state_(seed == 0 ? increment : seed) {}
    float uniform() {
        state_ += increment;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z = z ^ (z >> 31);
        return float((z >> 40) + 1) * 0x1.0p-24f;
    }

private:
    static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ull;
    std::uint64_t state_;
};

MLMultiArrayPtr floatArray(const std::vector<float>& values, std::vector<std::int64_t> shape) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), array->data<float>());
    return array;
}

std::shared_ptr<MLDictionaryFeatureProvider> predict(const MLModelPtr& model,
                                                     const std::map<std::string, MLMultiArrayPtr>& inputs) {
    try {
        MLDictionaryFeatureProvider provider;
        for (const auto& [name, array] : inputs) provider.set(name, array);
        return model->prediction(provider);
    } catch (const std::exception& error) {
        throw CadenzaError::predictionFailed(error.what());
    }
}

void requireValues(const std::vector<float>& values, std::size_t needed, const char* name) {
    if (values.size() < needed) {
        throw CadenzaError::predictionFailed("output '" + std::string(name) + "' holds " +
                                             std::to_string(values.size()) + " values, needs " +
                                             std::to_string(needed));
    }
}

} // namespace

std::vector<float> CadenzaSynthesizer::floatOutput(const quill::ml::MLFeatureProvider& outputs,
                                                   const std::string& name) {
    const MLMultiArrayPtr array = outputs.multiArray(name);
    if (!array) throw CadenzaError::predictionFailed("missing output '" + name + "'");
    switch (array->dataType()) {
    case MLMultiArrayDataType::float16:
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::float64: return array->toFloats();  // read through the strides
    default: break;
    }
    throw CadenzaError::predictionFailed("unsupported dtype for '" + name + "'");
}

std::vector<int> CadenzaSynthesizer::durations(const std::vector<float>& logw, int tokenCount, float speed) {
    if (!std::isfinite(speed) || speed <= 0.0f) {
        throw CadenzaError::inputProcessingFailed("speed " + std::to_string(speed) + " must be a positive number");
    }
    const float inverse = 1.0f / speed;
    std::vector<int> out(std::size_t(tokenCount), 0);
    long long total = 0;
    for (int j = 0; j < tokenCount; ++j) {
        const float d = std::ceil(inverse * std::exp(logw[std::size_t(j)]));
        // Checked before any conversion: NaN or a huge value has no integer frame count.
        if (!std::isfinite(d) || d > float(CadenzaConstants::maxFrames)) {
            const int shown = std::isfinite(d) && d < 2147483520.0f ? int(d) : INT_MAX;
            throw CadenzaError::durationOverflow(shown, CadenzaConstants::maxFrames);
        }
        out[std::size_t(j)] = std::max(0, int(d));
        total += out[std::size_t(j)];
    }
    if (total > CadenzaConstants::maxFrames) throw CadenzaError::durationOverflow(int(total), CadenzaConstants::maxFrames);
    return out;
}

void CadenzaSynthesizer::fadeAndClamp(std::vector<float>& audio) {
    const std::size_t m = audio.size();
    if (m >= 2) {
        const std::size_t L = m < 240 ? m / 2 : 120;
        for (std::size_t i = 0; i < L; ++i) {
            const float gain = float(i) / float(L);
            audio[i] *= gain;
            audio[m - 1 - i] *= gain;
        }
    }
    for (auto& v : audio) v = std::clamp(v, -1.0f, 1.0f);
}

asio::awaitable<std::vector<float>> CadenzaSynthesizer::synthesize(std::vector<std::int32_t> tokens, float noiseScale,
                                                                   float speed, std::uint64_t seed) const {
    const int n = int(tokens.size());
    if (n < 1 || n > maxTokens) {
        throw CadenzaError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1...512)");
    }
    std::vector<std::int32_t> ids(tokens);
    ids.resize(maxTokens, 0);
    std::vector<float> mask(maxTokens, 0.0f);
    std::fill(mask.begin(), mask.begin() + n, 1.0f);

    const MLModelPtr encoder = co_await store->encoder();
    auto tokenArray = MLMultiArray::make({1, maxTokens}, MLMultiArrayDataType::int32);
    std::copy(ids.begin(), ids.end(), tokenArray->data<std::int32_t>());
    const auto encoded = predict(encoder, {{"tokens", tokenArray}, {"x_mask", floatArray(mask, {1, 1, maxTokens})}});
    const int C = CadenzaConstants::latentChannels(variant);
    const std::vector<float> mP = floatOutput(*encoded, "m_p");
    const std::vector<float> logsP = floatOutput(*encoded, "logs_p");
    const std::vector<float> logw = floatOutput(*encoded, "logw");
    requireValues(mP, std::size_t(C) * maxTokens, "m_p");
    requireValues(logsP, std::size_t(C) * maxTokens, "logs_p");
    requireValues(logw, std::size_t(n), "logw");

    const std::vector<int> frames = durations(logw, n, speed);
    int total = 0;
    for (int d : frames) total += d;
    if (total < 1) throw CadenzaError::inputProcessingFailed("predicted zero total duration");

    const auto [model, T] = co_await store->synthesizer(total);
    std::vector<float> z(std::size_t(C) * std::size_t(T), 0.0f);
    std::vector<float> yMask(std::size_t(T), 0.0f);
    std::fill(yMask.begin(), yMask.begin() + total, 1.0f);

    LatentNoise noise(seed);
    int g = 0;
    float spare = 0.0f;
    for (int j = 0; j < n; ++j) {
        for (int f = 0; f < frames[std::size_t(j)]; ++f, ++g) {
            for (int c = 0; c < C; ++c) {
                float epsilon;
                if (c % 2 == 0) {
                    const float u1 = noise.uniform();
                    const float u2 = noise.uniform();
                    const float r = std::sqrt(-2.0f * std::log(u1));
                    const float theta = 6.2831855f * u2;
                    epsilon = r * std::cos(theta);
                    spare = r * std::sin(theta);
                } else {
                    epsilon = spare;
                }
                const std::size_t k = std::size_t(c) * maxTokens + std::size_t(j);
                z[std::size_t(c) * std::size_t(T) + std::size_t(g)] =
                    mP[k] + noiseScale * (epsilon * std::exp(logsP[k]));
            }
        }
    }

    const auto synthesized = predict(model, {{"z_p", floatArray(z, {1, C, T})}, {"y_mask", floatArray(yMask, {1, 1, T})}});
    std::vector<float> audio = floatOutput(*synthesized, "audio");
    const std::size_t keep = std::size_t(total) * CadenzaConstants::hopLength;
    if (audio.size() > keep) audio.resize(keep);
    fadeAndClamp(audio);
    co_return audio;
}

} // namespace brooksound
