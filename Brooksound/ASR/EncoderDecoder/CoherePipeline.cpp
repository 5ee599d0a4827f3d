#include "Brooksound/ASR/EncoderDecoder/CoherePipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "Brooksound/ASR/EncoderDecoder/RecognizerUtilities.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound {
namespace fs = std::filesystem;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {

const AppLogger& log() {
    static const AppLogger logger("CoherePipeline");
    return logger;
}

constexpr float kMaskValue = -10000.0f;
constexpr float kBanValue = -1e9f;
constexpr int64_t kCacheShape[] = {1, CohereAsrConfig::numHeads, CohereAsrConfig::maxSeqLen, CohereAsrConfig::headDim};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Writes one mask value at [0, 0, 0, t] in the array's own element type.
void setMaskValue(MLMultiArray& array, int64_t t, float value, uint16_t halfValue) {
    switch (array.dataType()) {
    case MLMultiArrayDataType::float16: array.data<uint16_t>()[array.offsetOf({0, 0, 0, t})] = halfValue; break;
    case MLMultiArrayDataType::float32: array.data<float>()[array.offsetOf({0, 0, 0, t})] = value; break;
    default: array.setValue({0, 0, 0, t}, value); break;
    }
}

} // namespace

std::string CoherePipeline::fileName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? "cohere_decoder_cache_external_v2.mlmodelc" : "cohere_decoder_cache_external.mlmodelc";
}

CohereMelSpectrogram::Config CoherePipeline::defaultMelConfig() {
    CohereMelSpectrogram::Config c;
    c.sampleRate = CohereAsrConfig::sampleRate;
    c.winLength = 400;
    c.hopLength = CohereAsrConfig::MelSpec::hopLength;
    c.nMels = CohereAsrConfig::MelSpec::nMels;
    c.fMin = CohereAsrConfig::MelSpec::fMin;
    c.fMax = CohereAsrConfig::MelSpec::fMax;
    c.preemph = CohereAsrConfig::MelSpec::preemph;
    return c;
}

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> melExtractor)
    : melExtractor_(std::move(melExtractor)) {}

// ---- Loading

CoherePipeline::LoadedModels CoherePipeline::loadModelsBlocking(const fs::path& encoderDirectory,
                                                                const fs::path& decoderDirectory,
                                                                const fs::path& vocabularyDirectory,
                                                                DecoderVariant variant,
                                                                quill::ml::MLComputeUnits computeUnits) {
    quill::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path encoderPath = encoderDirectory / "cohere_encoder.mlmodelc";
    const fs::path decoderPath = decoderDirectory / fileName(variant);
    std::error_code ec;
    if (!fs::exists(decoderPath, ec))
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " +
                                            caseName(variant) + ").");
    log().info("Loading encoder from " + encoderPath.string());
    LoadedModels models;
    models.encoder = quill::ml::MLModel::load(encoderPath, configuration);
    log().info("Loading decoder from " + decoderPath.string());
    models.decoder = quill::ml::MLModel::load(decoderPath, configuration);
    if (!models.decoder->modelDescription().input("k_cache_0"))
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");
    models.vocabulary = loadVocabulary(vocabularyDirectory);
    models.decoderVariant = variant;
    return models;
}

asio::awaitable<CoherePipeline::LoadedModels> CoherePipeline::loadModels(fs::path encoderDirectory, fs::path decoderDirectory,
                                                                         fs::path vocabularyDirectory, DecoderVariant variant,
                                                                         quill::ml::MLComputeUnits computeUnits) {
    co_return loadModelsBlocking(encoderDirectory, decoderDirectory, vocabularyDirectory, variant, computeUnits);
}

// ---- Transcription

std::vector<std::pair<int64_t, int64_t>> CoherePipeline::windowPlan(int64_t n) {
    return RecognizerUtilities::windowPlan(n, CohereAsrConfig::maxAudioSamples, CohereAsrConfig::strideSamples);
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeWindowed(const std::vector<float>& audio,
                                                                       const LoadedModels& models,
                                                                       CohereAsrConfig::Language language,
                                                                       int maxNewTokens, float repetitionPenalty,
                                                                       int noRepeatNgramSize, bool longForm) const {
    if (maxNewTokens < 0)
        throw CohereAsrError::invalidInput("Token budget must not be negative (got " + std::to_string(maxNewTokens) + ")");
    if (!models.encoder || !models.decoder) throw CohereAsrError::modelNotFound("Models are not loaded");
    const double start = now();
    TranscriptionResult result;
    const int64_t n = int64_t(audio.size());
    auto plan = longForm ? windowPlan(n) : std::vector<std::pair<int64_t, int64_t>>{{0, n}};
    if (!longForm && n > CohereAsrConfig::maxAudioSamples) {
        const double dropped = double(n - CohereAsrConfig::maxAudioSamples) / CohereAsrConfig::sampleRate;
        std::ostringstream text;
        text.precision(2);
        text << std::fixed << "Audio is longer than 35 s: the last " << dropped
             << " s are not transcribed; use transcribeLong for audio of any length";
        log().warning(text.str());
    }
    std::vector<int64_t> joined;
    for (const auto& [from, to] : plan) {
        CohereMelSpectrogram::Output mel;
        if (plan.size() == 1) {
            // The whole input, so its normalization covers all of it.
            mel = melExtractor_->compute(audio);
        } else {
            mel = melExtractor_->compute(std::vector<float>(audio.begin() + from, audio.begin() + to));
        }
        Features features = padOrTrimFrames({std::move(mel.mel), mel.validFrames}, CohereAsrConfig::maxMelFrames);
        if (features.validFrames < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");
        double t0 = now();
        EncoderOutput encoded = runEncoder(features, *models.encoder);
        double t1 = now();
        result.encoderSeconds += t1 - t0;
        auto ids = decode(encoded.hiddenStates, encoded.validLength, language, maxNewTokens, noRepeatNgramSize,
                          *models.decoder, usesFixedLengthMask(models.decoderVariant), repetitionPenalty);
        result.decoderSeconds += now() - t1;
        joined = RecognizerUtilities::mergeOverlappingTokens(joined, ids, 32, 4);
    }
    result.text = detokenize(joined, models.vocabulary);
    result.tokenIds = std::move(joined);
    result.totalSeconds = now() - start;
    return result;
}

asio::awaitable<CoherePipeline::TranscriptionResult> CoherePipeline::transcribe(std::vector<float> audio, LoadedModels models,
                                                                                CohereAsrConfig::Language language,
                                                                                int maxNewTokens, float repetitionPenalty,
                                                                                int noRepeatNgramSize) {
    co_return co_await isolated([&] {
        return transcribeWindowed(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgramSize, false);
    });
}

asio::awaitable<CoherePipeline::TranscriptionResult> CoherePipeline::transcribeLong(std::vector<float> audio, LoadedModels models,
                                                                                    CohereAsrConfig::Language language,
                                                                                    int maxNewTokens, float repetitionPenalty,
                                                                                    int noRepeatNgramSize) {
    co_return co_await isolated([&] {
        return transcribeWindowed(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgramSize, true);
    });
}

CoherePipeline::Features CoherePipeline::padOrTrimFrames(Features features, int64_t targetFrames) {
    if (features.rows.empty()) return {std::move(features.rows), 0};
    features.validFrames = std::min(targetFrames, features.validFrames);
    const int64_t first = int64_t(features.rows.front().size());
    if (first != targetFrames) {
        for (auto& row : features.rows) {
            if (first > targetFrames) row.resize(size_t(targetFrames));
            else row.insert(row.end(), size_t(targetFrames - first), 0.0f);
        }
    }
    return features;
}

int64_t CoherePipeline::encoderValidLength(int64_t melFrames, int64_t encoderFrames, int64_t maxMelFrames,
                                           int64_t maxEncoderFrames) {
    const auto scaled = int64_t(std::ceil(double(melFrames) * double(maxEncoderFrames) / double(maxMelFrames)));
    return std::max<int64_t>(1, std::min(encoderFrames, scaled));
}

CoherePipeline::EncoderOutput CoherePipeline::runEncoder(const Features& features, const quill::ml::MLModel& encoder) {
    const int64_t bands = CohereAsrConfig::MelSpec::nMels, frames = CohereAsrConfig::maxMelFrames;
    if (int64_t(features.rows.size()) < bands)
        throw CohereAsrError::invalidInput("Features need " + std::to_string(bands) + " bands, got " +
                                           std::to_string(features.rows.size()));
    auto input = MLMultiArray::make({1, bands, frames}, MLMultiArrayDataType::float32);
    float* dst = input->data<float>();
    for (int64_t m = 0; m < bands; ++m) {
        const auto& row = features.rows[size_t(m)];
        if (int64_t(row.size()) < frames)
            throw CohereAsrError::invalidInput("Feature rows need " + std::to_string(frames) + " frames, got " +
                                               std::to_string(row.size()));
        std::memcpy(dst + m * frames, row.data(), size_t(frames) * sizeof(float));
    }
    quill::ml::MLDictionaryFeatureProvider provider;
    provider.set("input_features", input);
    provider.set("feature_length", RecognizerUtilities::int32Scalar(features.validFrames, {1}));
    auto out = encoder.prediction(provider);
    auto hidden = out->multiArray("hidden_states");
    if (!hidden) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    if (hidden->rank() < 2)
        throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has shape " +
                                             quill::ml::shapeToString(hidden->shape()) + ", expected [1, T, hidden]");
    const int64_t T = hidden->shape()[1];
    return {hidden, encoderValidLength(features.validFrames, T, frames, CohereAsrConfig::maxEncoderFrames)};
}

// ---- Decoder loop

quill::ml::MLMultiArrayDataType CoherePipeline::kvCacheDataType(const quill::ml::MLModel& decoder) {
    const auto* input = decoder.modelDescription().input("k_cache_0");
    if (input && input->type == quill::ml::MLFeatureType::multiArray && input->multiArrayConstraint)
        return input->multiArrayConstraint->dataType;
    return MLMultiArrayDataType::float16;
}

void CoherePipeline::zeroFill(MLMultiArray& array) {
    switch (array.dataType()) {
    case MLMultiArrayDataType::float16:
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::int32:
        if (array.isContiguous()) {
            std::memset(array.dataPointer(), 0, size_t(array.count()) * quill::ml::elementSize(array.dataType()));
            return;
        }
        [[fallthrough]];
    default:
        for (int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0.0);
    }
}

MLMultiArrayPtr CoherePipeline::crossAttentionMask(int64_t frames, int64_t validLength, MLMultiArrayDataType type) {
    auto mask = MLMultiArray::make({1, 1, 1, frames}, type);
    zeroFill(*mask);
    const uint16_t half = quill::ml::floatToHalf(kMaskValue);
    for (int64_t t = std::max<int64_t>(0, std::min(frames, validLength)); t < frames; ++t) setMaskValue(*mask, t, kMaskValue, half);
    return mask;
}

MLMultiArrayPtr CoherePipeline::selfAttentionMask(int64_t position, bool fixedLength, MLMultiArrayDataType type) {
    const int64_t length = fixedLength ? CohereAsrConfig::maxSeqLen : position + 1;
    auto mask = MLMultiArray::make({1, 1, 1, length}, type);
    zeroFill(*mask);
    if (fixedLength) {
        const uint16_t half = quill::ml::floatToHalf(kMaskValue);
        for (int64_t t = position + 1; t < CohereAsrConfig::maxSeqLen; ++t) setMaskValue(*mask, t, kMaskValue, half);
    }
    return mask;
}

std::vector<float> CoherePipeline::logitsToFloats(const MLMultiArray& array) {
    std::vector<float> out(size_t(array.count()));
    if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(out.data(), array.dataPointer(), out.size() * sizeof(float));
    } else if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float16) {
        const uint16_t* half = array.data<uint16_t>();
        for (size_t i = 0; i < out.size(); ++i) out[i] = quill::ml::halfToFloat(half[i]);
    } else {
        for (int64_t i = 0; i < array.count(); ++i) out[size_t(i)] = float(array.value(i));
    }
    return out;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& logits, const std::vector<int64_t>& context, float penalty) {
    if (penalty == 1.0f || context.empty()) return;
    std::set<int64_t> ids;
    for (int64_t id : context)
        if (id >= 0 && id < int64_t(logits.size())) ids.insert(id);
    for (int64_t id : ids) {
        float& s = logits[size_t(id)];
        s = s >= 0 ? s / penalty : s * penalty;
    }
}

void CoherePipeline::blockRepeatedNgrams(std::vector<float>& logits, const std::vector<int64_t>& context, int size) {
    const int64_t L = int64_t(context.size());
    if (size < 1 || L < size - 1) return;
    const auto ban = [&](int64_t id) {
        if (id >= 0 && id < int64_t(logits.size())) logits[size_t(id)] = kBanValue;
    };
    if (size == 1) {
        for (int64_t id : context) ban(id);
        return;
    }
    const int64_t prefixStart = L - (size - 1);
    for (int64_t j = 0; j + size <= L; ++j) {
        if (std::equal(context.begin() + j, context.begin() + j + size - 1, context.begin() + prefixStart))
            ban(context[size_t(j + size - 1)]);
    }
}

std::vector<int64_t> CoherePipeline::decode(const MLMultiArrayPtr& encoderOutput, int64_t encoderLength,
                                            CohereAsrConfig::Language language, int maxNewTokens, int noRepeatNgramSize,
                                            const quill::ml::MLModel& decoder, bool usesFixedLengthMask,
                                            float repetitionPenalty) {
    if (maxNewTokens < 0)
        throw CohereAsrError::invalidInput("Token budget must not be negative (got " + std::to_string(maxNewTokens) + ")");
    if (!encoderOutput || encoderOutput->rank() < 2)
        throw CohereAsrError::decodingFailed("Encoder output must have at least two dimensions");
    const MLMultiArrayDataType type = kvCacheDataType(decoder);
    const int layers = CohereAsrConfig::numDecoderLayers;
    std::vector<MLMultiArrayPtr> keys(static_cast<size_t>(layers)), values(static_cast<size_t>(layers));
    const std::vector<int64_t> cacheShape(std::begin(kCacheShape), std::end(kCacheShape));
    for (int i = 0; i < layers; ++i) {
        keys[size_t(i)] = MLMultiArray::make(cacheShape, type);
        values[size_t(i)] = MLMultiArray::make(cacheShape, type);
        zeroFill(*keys[size_t(i)]);
        zeroFill(*values[size_t(i)]);
    }
    const int64_t T = encoderOutput->shape()[1];
    auto crossMask = crossAttentionMask(T, encoderLength, type);
    const auto prompt = CohereAsrConfig::promptTokens(language);
    const int64_t P = int64_t(prompt.size());
    const int64_t maxSteps = std::min<int64_t>(P + maxNewTokens, CohereAsrConfig::maxSeqLen);

    std::vector<std::string> keyNames, valueNames, keyOutNames, valueOutNames;
    for (int i = 0; i < layers; ++i) {
        keyNames.push_back("k_cache_" + std::to_string(i));
        valueNames.push_back("v_cache_" + std::to_string(i));
        keyOutNames.push_back(keyNames.back() + "_out");
        valueOutNames.push_back(valueNames.back() + "_out");
    }

    int64_t step = 0;
    int64_t token = prompt[0];
    std::vector<int64_t> context, generated;
    while (true) {
        quill::ml::MLDictionaryFeatureProvider provider;
        provider.set("input_id", RecognizerUtilities::int32Scalar(token, {1, 1}));
        provider.set("position_id", RecognizerUtilities::int32Scalar(step, {1, 1}));
        provider.set("encoder_hidden_states", encoderOutput);
        provider.set("cross_attention_mask", crossMask);
        provider.set("attention_mask", selfAttentionMask(step, usesFixedLengthMask, type));
        for (int i = 0; i < layers; ++i) {
            provider.set(keyNames[size_t(i)], keys[size_t(i)]);
            provider.set(valueNames[size_t(i)], values[size_t(i)]);
        }
        auto out = decoder.prediction(provider);
        auto logitsArray = out->multiArray("logits");
        if (!logitsArray) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        std::vector<float> logits = logitsToFloats(*logitsArray);
        applyRepetitionPenalty(logits, context, repetitionPenalty);
        blockRepeatedNgrams(logits, context, noRepeatNgramSize);
        const int64_t next = logits.empty() ? 0 : std::max_element(logits.begin(), logits.end()) - logits.begin();
        context.push_back(token);
        if (step >= P - 1) {
            if (next == CohereAsrConfig::SpecialTokens::eos) return generated;
            generated.push_back(next);
        }
        for (int i = 0; i < layers; ++i) {
            auto k = out->multiArray(keyOutNames[size_t(i)]);
            auto v = out->multiArray(valueOutNames[size_t(i)]);
            if (!k || !v) throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(i));
            keys[size_t(i)] = std::move(k);
            values[size_t(i)] = std::move(v);
        }
        token = step + 1 < P ? prompt[size_t(step + 1)] : next;
        ++step;
        if (step == maxSteps) return generated;
    }
}

// ---- Vocabulary and detokenizer

CoherePipeline::Vocabulary CoherePipeline::loadVocabulary(const fs::path& directory) {
    const fs::path file = directory / "vocab.json";
    std::ifstream in(file, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot read vocab.json", file, std::make_error_code(std::errc::no_such_file_or_directory));
    std::ostringstream content;
    content << in.rdbuf();
    const nlohmann::json json = nlohmann::json::parse(content.str()); // a parse error passes through
    if (!json.is_object()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    for (const auto& [key, value] : json.items())
        if (!value.is_string()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    Vocabulary vocabulary;
    for (const auto& [key, value] : json.items()) {
        // Keys that are not decimal integers are skipped.
        if (auto id = VocabularyText::decimalInteger(key)) vocabulary[*id] = value.get<std::string>();
    }
    log().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

std::optional<uint8_t> CoherePipeline::parseByteToken(const std::string& text) {
    if (text.size() != 6 || text.compare(0, 3, "<0x") != 0 || text[5] != '>') return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int hi = hex(text[3]), lo = hex(text[4]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return uint8_t(hi * 16 + lo);
}

namespace {
// UTF-8 bytes to text with every invalid sequence as U+FFFD.
std::string decodeUtf8Lossy(const std::string& bytes) {
    std::string out;
    icu::UnicodeString::fromUTF8(bytes).toUTF8String(out);
    return out;
}
} // namespace

std::string CoherePipeline::detokenize(const std::vector<int64_t>& tokenIds, const Vocabulary& vocabulary) {
    if (tokenIds.empty()) return {};
    std::string pending, text;
    for (int64_t id : tokenIds) {
        if (id < 5) continue;
        auto it = vocabulary.find(id);
        if (it == vocabulary.end() || it->second.empty() || it->second.rfind("<|", 0) == 0) continue;
        if (auto byte = parseByteToken(it->second)) {
            pending.push_back(char(*byte));
            continue;
        }
        if (!pending.empty()) {
            text += decodeUtf8Lossy(pending);
            pending.clear();
        }
        text += it->second;
    }
    if (!pending.empty()) text += decodeUtf8Lossy(pending);
    return RecognizerUtilities::trimHorizontalWhitespace(RecognizerUtilities::replaceWordMarks(text));
}

} // namespace brooksound
