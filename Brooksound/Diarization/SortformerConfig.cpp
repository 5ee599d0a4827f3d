#include "Brooksound/Diarization/SortformerConfig.hpp"

#include <algorithm>

#include "Brooksound/Audio/AudioMelSpectrogram.hpp"

namespace brooksound {

namespace {
std::string describe(SortformerError::Code code, const std::string& m) {
    using C = SortformerError::Code;
    switch (code) {
    case C::modelLoadFailed: return "Failed to load Sortformer model: " + m;
    case C::preprocessorFailed: return "Preprocessor failed: " + m;
    case C::inferenceFailed: return "Inference failed: " + m;
    case C::invalidState: return "Invalid state: " + m;
    case C::configurationError: return "Configuration error: " + m;
    case C::insufficientChunkLength: return "Insufficient chunk length: " + m;
    case C::insufficientPredsLength: return "Insufficient preds length: " + m;
    case C::notInitialized: return "Sortformer diarizer not initialized. Call initialize() first.";
    case C::invalidAudioData: return "Invalid audio data provided.";
    }
    return m;
}
} // namespace

SortformerError::SortformerError(Code code, std::string message)
    : std::runtime_error(describe(code, message)), code_(code), message_(std::move(message)) {}

SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant, Precision precision, int64_t chunkLen,
                                   int64_t chunkLeftContext, int64_t chunkRightContext, int64_t fifoLen,
                                   int64_t spkcacheLen, int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                   float predScoreThreshold, float scoresBoostLatest, float strongBoostRate,
                                   float weakBoostRate, float minPosScoresRate, int64_t spkcacheSilFramesPerSpk,
                                   bool debugMode)
    : precision(precision), debugMode(debugMode), silenceThreshold(silenceThreshold),
      predScoreThreshold(predScoreThreshold), scoresBoostLatest(scoresBoostLatest), strongBoostRate(strongBoostRate),
      weakBoostRate(weakBoostRate), minPosScoresRate(minPosScoresRate), modelVariant_(modelVariant),
      chunkLeftContext_(chunkLeftContext), chunkRightContext_(chunkRightContext), fifoLen_(fifoLen),
      spkcacheSilFramesPerSpk_(spkcacheSilFramesPerSpk) {
    // The cache scores clip probabilities to [0, 1 - threshold]; above 1 that range is empty.
    if (!(predScoreThreshold <= 1.0f))
        throw SortformerError::configurationError("predScoreThreshold must be at most 1");
    if (chunkLeftContext < 0 || chunkRightContext < 0 || fifoLen < 0 || spkcacheSilFramesPerSpk < 0)
        throw SortformerError::configurationError("context, FIFO and silence sizes must not be negative");
    chunkLen_ = std::max<int64_t>(1, chunkLen);
    spkcacheLen_ = std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * 4);
    spkcacheUpdatePeriod_ = std::max(chunkLen_, std::min(fifoLen + chunkLen_, spkcacheUpdatePeriod));
}

namespace {
using V = ModelNames::Sortformer::Variant;
using P = ModelNames::Sortformer::ModelPrecision;
SortformerConfig makePreset(std::optional<V> v, int64_t chunk, int64_t right, int64_t fifo, int64_t period) {
    return SortformerConfig(v, P::fp16, chunk, 1, right, fifo, 188, period);
}
} // namespace

const SortformerConfig& SortformerConfig::defaults() { static const auto c = makePreset(V::fastV2_1, 6, 7, 40, 31); return c; }
const SortformerConfig& SortformerConfig::fastV2() { static const auto c = makePreset(V::fastV2, 6, 7, 40, 31); return c; }
const SortformerConfig& SortformerConfig::fastV2_1() { static const auto c = makePreset(V::fastV2_1, 6, 7, 40, 31); return c; }
const SortformerConfig& SortformerConfig::balancedV2() { static const auto c = makePreset(V::balancedV2, 6, 7, 188, 144); return c; }
const SortformerConfig& SortformerConfig::balancedV2_1() { static const auto c = makePreset(V::balancedV2_1, 6, 7, 188, 144); return c; }
const SortformerConfig& SortformerConfig::highContextV2() { static const auto c = makePreset(V::highContextV2, 340, 40, 40, 340); return c; }
const SortformerConfig& SortformerConfig::highContextV2_1() { static const auto c = makePreset(V::highContextV2_1, 340, 40, 40, 340); return c; }
const SortformerConfig& SortformerConfig::efficientV2_1() { static const auto c = makePreset(V::efficientV2_1, 25, 7, 40, 31); return c; }

const SortformerConfig& SortformerConfig::preset(Variant variant) {
    switch (variant) {
    case V::fastV2: return fastV2();
    case V::fastV2_1: return fastV2_1();
    case V::balancedV2: return balancedV2();
    case V::balancedV2_1: return balancedV2_1();
    case V::highContextV2: return highContextV2();
    case V::highContextV2_1: return highContextV2_1();
    case V::efficientV2_1: return efficientV2_1();
    }
    return defaults();
}

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(size_t(config.preEncoderDims()), 0.0f) {
    spkcache.reserve(size_t((config.spkcacheLen() + config.spkcacheUpdatePeriod()) * config.preEncoderDims()));
    fifo.reserve(size_t((config.fifoLen() + config.chunkLen()) * config.preEncoderDims()));
}

void SortformerStreamingState::reset() {
    const size_t dims = meanSilenceEmbedding.empty() ? size_t(512) : meanSilenceEmbedding.size();
    spkcache.clear();
    spkcacheLength = 0;
    spkcachePreds.reset();
    fifo.clear();
    fifoLength = 0;
    fifoPreds.reset();
    // The next update's silence profile reads every element, so a reset state keeps the fresh zeros.
    meanSilenceEmbedding.assign(dims, 0.0f);
    silenceFrameCount = 0;
}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(config.chunkLeftContext() * config.subsamplingFactor()),
      rc(config.chunkRightContext() * config.subsamplingFactor()),
      chunkLen(config.chunkLen() * config.subsamplingFactor()), melFeatures(config.melFeatures()) {
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 1, AudioMelSpectrogram::LogFloorMode::additive, false, 0.97f,
                            5.9604645e-8f);
    auto result = mel.computeFlat(audio, AudioMelSpectrogram::PaddingMode::center);
    featSeq = std::move(result.features);
    featLength = result.frameCount;
    featSeqLength = result.paddedFrameCount;
    numChunks = std::max<int64_t>(0, (featLength - rc) / chunkLen);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::loadNextChunk(bool includingTail) {
    endFeat = std::min(featLength, startFeat + chunkLen);
    if (startFeat >= endFeat) return std::nullopt;
    int64_t right = rc;
    if (endFeat + rc > featLength) {
        if (!includingTail) return std::nullopt;
        // The frames that never complete a chunk with its right context: all of them as the core.
        endFeat = featLength;
        right = 0;
    }
    const int64_t leftOffset = std::min(lc, startFeat);
    const int64_t from = startFeat - leftOffset, to = endFeat + right;
    Chunk chunk;
    chunk.features.assign(featSeq.begin() + from * melFeatures, featSeq.begin() + to * melFeatures);
    chunk.validLength = std::max<int64_t>(0, std::min(to - from, featSeqLength - startFeat + leftOffset));
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = right;
    startFeat = endFeat;
    return chunk;
}

namespace ModelNames::Sortformer {
SortformerConfig defaultConfig(Variant variant) { return SortformerConfig::preset(variant); }
bool matches(Variant variant, const SortformerConfig& config) { return SortformerConfig::preset(variant).isCompatible(config); }
} // namespace ModelNames::Sortformer

} // namespace brooksound
