#include "Brooksound/Diarization/OfflineDiarizerConfig.hpp"

#include <charconv>
#include <cmath>

#include "Brooksound/Audio/DecimalText.hpp"
#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Brooksound/Diarization/SpeakerRecords.hpp"

namespace brooksound {
namespace {

std::string floatText(float value) { return shortestFloatText(value); }

// 2^63 as a double: products at or beyond it do not fit a signed 64-bit count.
constexpr double kSampleCountLimit = 9223372036854775808.0;

std::optional<int64_t> windowSampleCount(const OfflineDiarizerConfig::Segmentation& s) {
    const double product = s.windowDurationSeconds * double(s.sampleRate);
    if (!std::isfinite(product) || product >= kSampleCountLimit || product <= -kSampleCountLimit) return std::nullopt;
    return int64_t(product);
}

std::optional<int64_t> stepSampleCount(const OfflineDiarizerConfig::Segmentation& s) {
    const auto window = windowSampleCount(s);
    if (!window) return std::nullopt;
    const double product = s.stepRatio * double(*window);
    if (!std::isfinite(product) || product >= kSampleCountLimit || product <= -kSampleCountLimit) return std::nullopt;
    return std::max<int64_t>(1, int64_t(product));
}

std::string sampleCountRule(const OfflineDiarizerConfig::Segmentation& s) {
    return "segmentation window and step sample counts must be finite and fit 63 bits (windowDurationSeconds=" +
           shortestDecimal(s.windowDurationSeconds) + ", sampleRate=" + std::to_string(s.sampleRate) +
           ", stepRatio=" + shortestDecimal(s.stepRatio) + ")";
}

} // namespace

int64_t OfflineDiarizerConfig::Segmentation::windowSamples() const {
    if (auto count = windowSampleCount(*this)) return *count;
    throw OfflineDiarizationError::invalidConfiguration(sampleCountRule(*this));
}

int64_t OfflineDiarizerConfig::Segmentation::stepSamples() const {
    if (auto count = stepSampleCount(*this)) return *count;
    throw OfflineDiarizationError::invalidConfiguration(sampleCountRule(*this));
}

OfflineDiarizerConfig OfflineDiarizerConfig::flat(double clusteringThreshold, double warmStartFa, double warmStartFb,
                                                  double windowDurationSeconds, int64_t sampleRate, double minDurationOn,
                                                  double minDurationOff, double stepRatio, float speechOnsetThreshold,
                                                  float speechOffsetThreshold, int64_t embeddingBatchSize,
                                                  bool embeddingExcludeOverlap, double minSegmentDuration,
                                                  EmbeddingSkipStrategy embeddingSkipStrategy, int64_t maxVBxIterations,
                                                  double convergenceTolerance, double minGapDuration, bool exclusiveSegments,
                                                  std::optional<std::string> embeddingsPath) {
    OfflineDiarizerConfig config;
    config.segmentation = {windowDurationSeconds, sampleRate, minDurationOn, minDurationOff,
                           stepRatio, speechOnsetThreshold, speechOffsetThreshold};
    config.embedding = {embeddingBatchSize, embeddingExcludeOverlap, minSegmentDuration, embeddingSkipStrategy};
    config.clustering.threshold = clusteringThreshold;
    config.clustering.warmStartFa = warmStartFa;
    config.clustering.warmStartFb = warmStartFb;
    config.vbx = {maxVBxIterations, convergenceTolerance};
    config.postProcessing = {minGapDuration, exclusiveSegments};
    config.exportSettings.embeddingsPath = std::move(embeddingsPath);
    return config;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakerBounds(std::optional<int64_t> minimum,
                                                               std::optional<int64_t> maximum) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = minimum;
    copy.clustering.maxSpeakers = maximum;
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withNumSpeakers(int64_t count) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = count;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

void OfflineDiarizerConfig::validate() const {
    using E = OfflineDiarizationError;
    const auto& c = clustering;
    const auto& s = segmentation;
    // Each rule is written so that a NaN fails it.
    if (!(c.threshold > 0 && c.threshold <= 2))
        throw E::invalidConfiguration("clustering.threshold must be within (0, 2], got " + shortestDecimal(c.threshold));
    if (!(c.warmStartFa > 0) || !(c.warmStartFb > 0))
        throw E::invalidConfiguration("clustering warm-start Fa/Fb must be positive (Fa=" + shortestDecimal(c.warmStartFa) +
                                      ", Fb=" + shortestDecimal(c.warmStartFb) + ")");
    if (!(s.windowDurationSeconds > 0))
        throw E::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                      shortestDecimal(s.windowDurationSeconds));
    if (s.sampleRate < 1) throw E::invalidConfiguration("sampleRate must be positive");
    if (!(s.stepRatio > 0 && s.stepRatio <= 1))
        throw E::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " + shortestDecimal(s.stepRatio));
    if (embedding.batchSize < 1) throw E::invalidBatchSize("embeddingBatchSize must be > 0");
    if (embedding.batchSize > 32) throw E::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (vbx.maxIterations < 1)
        throw E::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) throw E::invalidConfiguration("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0))
        throw E::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) throw E::invalidConfiguration("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0))
        throw E::invalidConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                      shortestDecimal(zeroVoteReembed.minDurationSeconds));
    if (!(s.minDurationOn >= 0)) throw E::invalidConfiguration("segmentation.minDurationOn must be >= 0");
    if (!(s.minDurationOff >= 0)) throw E::invalidConfiguration("segmentation.minDurationOff must be >= 0");
    if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1))
        throw E::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " + floatText(s.speechOnsetThreshold));
    if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold))
        throw E::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                      floatText(s.speechOffsetThreshold));
    // An infinite window, or one whose sample counts overflow, would break every later stage.
    if (!std::isfinite(s.windowDurationSeconds) || !stepSampleCount(s)) throw E::invalidConfiguration(sampleCountRule(s));
}

} // namespace brooksound
