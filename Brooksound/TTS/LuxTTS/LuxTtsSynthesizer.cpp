#include "Brooksound/TTS/LuxTTS/LuxTtsSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsMelExtractor.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsSolver.hpp"
#include "Platform/MLRuntime/MLFeature.hpp"

namespace brooksound {

namespace {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;
namespace K = LuxTtsConstants;

MLMultiArrayPtr makeArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    try {
        return MLMultiArray::make(std::move(shape), type);  // zero-filled
    } catch (const std::exception& e) {
        throw LuxTtsError::inferenceFailed("allocation", e.what());
    }
}

std::shared_ptr<MLDictionaryFeatureProvider> predict(const std::string& stage, const quill::ml::MLModel& model,
                                                     const std::map<std::string, MLMultiArrayPtr>& inputs) {
    try {
        MLDictionaryFeatureProvider provider;
        for (const auto& [name, array] : inputs) provider.set(name, array);
        return model.prediction(provider);
    } catch (const LuxTtsError&) {
        throw;
    } catch (const std::exception& e) {
        throw LuxTtsError::inferenceFailed(stage, e.what());
    }
}

MLMultiArrayPtr output(const MLDictionaryFeatureProvider& provider, const std::string& name) {
    auto value = provider.featureValue(name);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

std::string bracketed(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

} // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : store_(std::move(store)) {}

void LuxTtsSynthesizer::readRows(const MLMultiArray& array, float* destination, std::int64_t rows,
                                 std::int64_t columns, const std::string& stage) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const std::size_t rank = shape.size();
    const bool fits = array.dataType() == MLMultiArrayDataType::float32 && rank >= 2 && strides[rank - 1] == 1 &&
                      shape[rank - 1] >= columns && shape[rank - 2] >= rows;
    if (!fits) {
        throw LuxTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + bracketed(shape) + " strides " + bracketed(strides) +
                       " dtype " + std::to_string(int(array.dataType())) + " for " + std::to_string(rows) + "\u00D7" +
                       std::to_string(columns) + " read");
    }
    const float* base = array.data<float>();
    for (std::int64_t r = 0; r < rows; ++r) {
        std::copy_n(base + r * strides[rank - 2], columns, destination + r * columns);
    }
}

asio::awaitable<LuxTtsSynthesisResult> LuxTtsSynthesizer::synthesize(std::vector<std::int64_t> promptTokens,
                                                                     std::vector<std::int64_t> textTokens,
                                                                     std::vector<float> promptSamples,
                                                                     std::uint64_t seed, float speed) const {
    auto timed = [this](const std::string& stage, const auto& run) {
        const auto start = std::chrono::steady_clock::now();
        auto out = run();
        if (onPrediction) {
            onPrediction(stage, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return out;
    };
    if (promptTokens.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokens.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptSamples.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
    if (!(speed > 0)) throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + K::decimalText(speed) + ")");

    // Prompt loudness: quiet prompts are brought to an RMS of 0.1 for conditioning.
    if (promptSamples.size() > std::size_t(K::maxPromptSamples)) promptSamples.resize(std::size_t(K::maxPromptSamples));
    double square = 0;
    for (float s : promptSamples) square += double(s) * double(s);
    const float rms = float(std::sqrt(square / double(promptSamples.size())));
    if (!(rms > 0)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    if (rms < K::promptRmsTarget) {
        const float gain = K::promptRmsTarget / rms;
        for (float& s : promptSamples) s *= gain;
    }

    const auto mel = LuxTtsMelExtractor().extract(promptSamples);
    const auto t = std::int64_t(mel.size());
    if (t == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    std::vector<std::int64_t> tokens = promptTokens;
    tokens.insert(tokens.end(), textTokens.begin(), textTokens.end());
    const auto u = std::int64_t(tokens.size());
    if (u >= K::maxTokens) {
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(u) + " + pad slot > 256");
    }
    const std::int64_t w = LuxTtsSolver::featuresLength(t, std::int64_t(promptTokens.size()),
                                                        std::int64_t(textTokens.size()), double(speed));
    if (w > K::maxFeatures) {
        throw LuxTtsError::inputTooLong("features length " + std::to_string(w) +
                                        " > 1024 frames (shorter text or shorter prompt required)");
    }
    const std::int64_t g = w - t;
    if (g < 2) {
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(g) + " generated frames \u2014 text too short");
    }
    int bucket = 0;
    for (int b : {K::vocoderBucketSmall, K::vocoderBucketLarge}) {
        if (bucket == 0 && b >= g) bucket = b;
    }
    if (bucket == 0) {
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(g) +
                                        " exceed the largest vocoder bucket (555)");
    }

    // Text encoder.
    auto tokenArray = makeArray({1, K::maxTokens}, MLMultiArrayDataType::int32);
    auto tokenMask = makeArray({1, K::maxTokens}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < u; ++i) tokenArray->data<std::int32_t>()[i] = std::int32_t(tokens[std::size_t(i)]);
    for (std::int64_t i = u; i < K::maxTokens; ++i) tokenMask->data<float>()[i] = 1.0f;
    auto encoder = co_await store_->textEncoder();
    auto encoded = timed("TextEncoder", [&] {
        return predict("TextEncoder", *encoder, {{"tokens", tokenArray}, {"padding_mask", tokenMask}});
    });
    auto embeds = output(*encoded, "token_embeds");
    if (!embeds) throw LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds");
    std::vector<float> embeddings(std::size_t((u + 1) * K::nMels));
    readRows(*embeds, embeddings.data(), u + 1, K::nMels, "TextEncoder");

    // Decoder conditions.
    const std::vector<std::int64_t> frameShape{1, K::maxFeatures, K::nMels};
    auto textCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
    auto speechCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
    auto frameMask = makeArray({1, K::maxFeatures}, MLMultiArrayDataType::float32);
    const auto map = LuxTtsSolver::frameTokenMap(u, w);
    for (std::int64_t f = 0; f < w; ++f) {
        std::copy_n(embeddings.data() + map[std::size_t(f)] * K::nMels, K::nMels,
                    textCondition->data<float>() + f * K::nMels);
    }
    for (std::int64_t i = 0; i < t; ++i) {
        float* row = speechCondition->data<float>() + i * K::nMels;
        for (int m = 0; m < K::nMels; ++m) row[m] = mel[std::size_t(i)][std::size_t(m)] * K::featureScale;
    }
    for (std::int64_t f = w; f < K::maxFeatures; ++f) frameMask->data<float>()[f] = 1.0f;

    std::vector<float> x = LuxTtsSolver::gaussianNoise(seed, std::size_t(w * K::nMels));
    auto xArray = makeArray(frameShape, MLMultiArrayDataType::float32);
    auto timeArray = makeArray({1}, MLMultiArrayDataType::float32);
    auto guidance = makeArray({1}, MLMultiArrayDataType::float32);
    guidance->data<float>()[0] = K::guidanceScale;
    const auto times = LuxTtsSolver::timesteps(K::solverSteps, K::timeShift);
    auto decoder = co_await store_->fmDecoder();
    std::vector<float> v(x.size());
    for (int k = 1; k <= K::solverSteps; ++k) {
        const float t0 = float(times[std::size_t(k - 1)]);
        const float t1 = float(times[std::size_t(k)]);
        timeArray->data<float>()[0] = t0;
        std::copy(x.begin(), x.end(), xArray->data<float>());
        const std::string stage = "FmDecoder step " + std::to_string(k - 1);
        auto out = timed(stage, [&] {
            return predict(stage, *decoder,
                           {{"t", timeArray}, {"x", xArray}, {"text_condition", textCondition},
                            {"speech_condition", speechCondition}, {"guidance_scale", guidance},
                            {"padding_mask", frameMask}});
        });
        auto velocity = output(*out, "v");
        if (!velocity) throw LuxTtsError::inferenceFailed(stage, "no v output");
        readRows(*velocity, v.data(), w, K::nMels, stage);
        LuxTtsSolver::stepInPlace(x, v, k == K::solverSteps, t0, t1);
    }

    // Vocoder: the new frames, channel-major, back from the feature scale; the rest at the log floor.
    auto melInput = makeArray({1, K::nMels, bucket}, MLMultiArrayDataType::float32);
    float* melData = melInput->data<float>();
    for (int m = 0; m < K::nMels; ++m) {
        for (std::int64_t j = 0; j < bucket; ++j) {
            melData[m * bucket + j] = j < g ? x[std::size_t((t + j) * K::nMels + m)] * K::vocoderInputScale
                                            : K::logMelFloor;
        }
    }
    auto vocoder = co_await store_->vocoder(bucket);
    const std::string vocoderStage = "Vocoder" + std::to_string(bucket);
    auto voiced = timed(vocoderStage, [&] { return predict(vocoderStage, *vocoder, {{"mel", melInput}}); });
    auto audio = output(*voiced, "audio");
    if (!audio) throw LuxTtsError::inferenceFailed(vocoderStage, "no audio output");
    const std::int64_t available = audio->shape().empty() ? audio->count() : audio->shape().back();
    const std::int64_t n = std::max<std::int64_t>(std::min<std::int64_t>(available, K::samplesPerFrame * g - K::samplesPerFrame), 0);
    LuxTtsSynthesisResult result;
    result.samples.resize(std::size_t(n));
    readRows(*audio, result.samples.data(), 1, n, vocoderStage);
    for (float& s : result.samples) s = std::clamp(s, -1.0f, 1.0f);
    if (rms < K::promptRmsTarget) {
        const float gain = rms / K::promptRmsTarget;
        for (float& s : result.samples) s *= gain;
    }
    logger_.info("LuxTTS synth: prompt " + std::to_string(t) + " frames, generated " + std::to_string(g) +
                 " frames (bucket " + std::to_string(bucket) + "), " + std::to_string(n) + " samples @48kHz");
    result.sampleRate = K::outputSampleRate;
    result.promptFrames = t;
    result.generatedFrames = g;
    result.featuresLength = w;
    co_return result;
}

} // namespace brooksound
