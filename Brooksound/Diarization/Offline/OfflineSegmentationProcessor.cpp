#include "Brooksound/Diarization/Offline/OfflineSegmentationProcessor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Brooksound/Diarization/DiarizerModelFiles.hpp"
#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Brooksound/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/Concurrency/Cancellation.hpp"

namespace brooksound {

namespace {
using Clock = std::chrono::steady_clock;
using quill::ml::MLMultiArrayDataType;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string listText(const std::vector<int64_t>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

std::string namesText(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out + "]";
}

std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> predictAudio(const quill::ml::MLModel& model,
                                                                     const quill::ml::MLMultiArrayPtr& audio) {
    ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue::fromMultiArray(audio)}});
    return model.prediction(provider);
}

// "segments", then "log_prob", then the first multi-array output in declared order, then any other.
quill::ml::MLMultiArrayPtr selectOutput(const quill::ml::MLModel& model, const quill::ml::MLFeatureProvider& result) {
    auto arrayOf = [&](const std::string& name) -> quill::ml::MLMultiArrayPtr {
        auto v = result.featureValue(name);
        if (v && v->type() == quill::ml::MLFeatureType::multiArray) return v->multiArrayValue();
        return nullptr;
    };
    for (const char* name : {"segments", "log_prob"})
        if (auto a = arrayOf(name)) return a;
    for (const auto& d : model.modelDescription().outputs)
        if (auto a = arrayOf(d.name)) return a;
    for (const auto& name : result.featureNames())
        if (auto a = arrayOf(name)) return a;
    return nullptr;
}

struct RunStatistics {
    std::vector<float> classProbabilitySums;
    std::vector<int64_t> histogram;
    int64_t speechFrames = 0;
    float minWinning = 1.0f, maxWinning = 0.0f;
    double nonSpeechSum = 0, winningSum = 0;
    std::array<int64_t, 9> thresholdCounts{};
    int64_t maskSpeechFrames = 0;
    int64_t windowsSent = 0;
    double prepareSeconds = 0, predictionSeconds = 0;
};
constexpr std::array<float, 9> kThresholds{0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};
} // namespace

float OfflineSegmentationProcessor::logSumExp(std::span<const float> values) {
    if (values.empty()) return -std::numeric_limits<float>::infinity();
    const float m = *std::max_element(values.begin(), values.end());
    if (!std::isfinite(m)) return m;
    float sum = 0;
    for (float v : values) sum += std::exp(v - m);
    return m + std::log(sum);
}

void OfflineSegmentationProcessor::writeProfilingLog(const std::string& line) {
    const std::string text = "[Profiling] " + line + "\n";
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0)
        AppLogger("OfflineSegmentation").warning(std::string("Failed to write profiling log: ") + std::strerror(errno));
}

void OfflineSegmentationProcessor::fillWindowShifted(std::span<float> buffer, const AudioSampleSource& source,
                                                     int64_t start, int64_t stepSamples) {
    const int64_t window = int64_t(buffer.size());
    const int64_t keep = window - stepSamples;
    std::memmove(buffer.data(), buffer.data() + stepSamples, size_t(keep) * sizeof(float));
    const int64_t total = source.sampleCount();
    const int64_t r = std::min(total - (start + keep), stepSamples);
    if (r > 0) source.copySamples(buffer.data() + keep, start + keep, r);
    const int64_t filled = std::max<int64_t>(r, 0);
    std::fill(buffer.begin() + keep + filled, buffer.end(), 0.0f);
}

void OfflineSegmentationProcessor::fillWindowFresh(std::span<float> buffer, const AudioSampleSource& source, int64_t start) {
    const int64_t window = int64_t(buffer.size());
    const int64_t c = std::max<int64_t>(0, std::min(source.sampleCount() - start, window));
    if (c > 0) source.copySamples(buffer.data(), start, c);
    std::fill(buffer.begin() + c, buffer.end(), 0.0f);
}

void OfflineSegmentationProcessor::warmUp(int64_t windowSamples, const quill::ml::MLModel& model) const {
    auto array = memoryOptimizer->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(windowSamples),
                                                  {1, 1, windowSamples}, MLMultiArrayDataType::float32);
    std::fill_n(array->data<float>(), size_t(array->count()), 0.0f);
    predictAudio(model, array);
}

SegmentationOutput OfflineSegmentationProcessor::segment(const AudioSampleSource& source, const quill::ml::MLModel& model,
                                                         const OfflineDiarizerConfig::Segmentation& settings,
                                                         const ChunkHandler& chunkHandler) const {
    const int64_t total = source.sampleCount();
    if (total <= 0) throw OfflineDiarizationError::noSpeechDetected();
    const int64_t windowSamples = settings.windowSamples();
    const int64_t stepSamples = settings.stepSamples();
    if (windowSamples < 1)
        throw OfflineDiarizationError::invalidConfiguration("segmentation window holds no samples");
    logger.debug("Offline segmentation: chunkSize=" + std::to_string(windowSamples) + ", stepSize=" +
                 std::to_string(stepSamples) + ", totalSamples=" + std::to_string(total));
    const int64_t powersetSize = int64_t(powerset.size());
    RunStatistics stats;
    stats.classProbabilitySums.assign(size_t(powersetSize), 0.0f);
    stats.histogram.assign(size_t(powersetSize), 0);
    SegmentationOutput output;
    output.numSpeakers = localSpeakers;
    std::vector<float> buffer(static_cast<size_t>(windowSamples), 0.0f);
    std::vector<int64_t> starts;
    starts.reserve(maxBatchWindows);

    try {
        warmUp(windowSamples, model);
    } catch (const quill::CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        logger.debug(std::string("Segmentation warmup skipped due to error: ") + e.what());
    }

    int64_t nextStart = 0;
    bool exhausted = false;
    auto collectBatch = [&] {
        starts.clear();
        while (!exhausted && int64_t(starts.size()) < maxBatchWindows && nextStart < total) {
            starts.push_back(nextStart);
            if (nextStart > std::numeric_limits<int64_t>::max() - stepSamples) exhausted = true;
            else nextStart += stepSamples;
        }
    };

    quill::throwIfCancellationRequested();
    collectBatch();
    if (starts.empty()) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");

    bool anyFilled = false, handlerDone = false;
    int64_t previousStart = 0, runIndex = 0;
    while (!starts.empty()) {
        const int64_t n = int64_t(starts.size());
        const auto prepareStart = Clock::now();
        auto input = memoryOptimizer->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(windowSamples), {n, 1, windowSamples},
            MLMultiArrayDataType::float32);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t s = starts[size_t(i)];
            if (stepSamples < windowSamples && anyFilled && s == previousStart + stepSamples)
                fillWindowShifted(buffer, source, s, stepSamples);
            else
                fillWindowFresh(buffer, source, s);
            anyFilled = true;
            previousStart = s;
            std::copy(buffer.begin(), buffer.end(), input->data<float>() + i * windowSamples);
        }
        stats.prepareSeconds += secondsSince(prepareStart);

        const auto interval = signposter.beginInterval("Segmentation Model Prediction");
        quill::throwIfCancellationRequested();
        const auto predictionStart = Clock::now();
        auto result = predictAudio(model, input);
        signposter.endInterval("Segmentation Model Prediction", interval);
        stats.predictionSeconds += secondsSince(predictionStart);

        auto out = selectOutput(model, *result);
        if (!out)
            throw OfflineDiarizationError::processingFailed("Segmentation model missing expected multiarray output. Available: " +
                                                            namesText(result->featureNames()));
        const auto& shape = out->shape();
        const bool rankTwo = shape.size() == 2;
        // A rank-2 output holds one window; for several windows it cannot say which one it is.
        if ((shape.size() != 2 && shape.size() != 3) || (rankTwo && n > 1) || shape.back() < 1 ||
            shape[shape.size() - 2] < 1)
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + listText(shape));
        const int64_t batch = rankTwo ? 1 : shape[0];
        const int64_t frames = shape[shape.size() - 2];
        const int64_t classes = shape.back();
        if (classes > powersetSize)
            logger.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                         std::to_string(powersetSize) + " powerset entries available");
        if (powersetSize == 0) throw OfflineDiarizationError::processingFailed("Segmentation powerset table is empty");
        output.numFrames = frames;
        output.frameDuration = settings.windowDurationSeconds / double(frames);
        std::vector<float> copied;
        const float* values = nullptr;
        if (out->dataType() == MLMultiArrayDataType::float32 && out->isContiguous()) {
            values = out->data<float>();
        } else {
            copied = out->toFloats();
            values = copied.data();
        }

        std::vector<float> logRow(static_cast<size_t>(classes)), probs(static_cast<size_t>(classes));
        for (int64_t t = 0; t < std::min(batch, n); ++t) {
            const double offset = double(starts[size_t(t)]) / double(settings.sampleRate);
            output.chunkOffsets.push_back(offset);
            std::vector<std::vector<float>> windowLog(static_cast<size_t>(frames)), windowWeights(static_cast<size_t>(frames));
            for (int64_t f = 0; f < frames; ++f) {
                const float* row = values + (t * frames + f) * classes;
                int64_t argmax = 0;
                float best = -std::numeric_limits<float>::max();
                for (int64_t c = 0; c < classes; ++c)
                    if (row[c] > best) {
                        best = row[c];
                        argmax = c;
                    }
                const float lse = logSumExp({row, size_t(classes)});
                for (int64_t c = 0; c < classes; ++c) {
                    logRow[size_t(c)] = row[c] - lse;
                    probs[size_t(c)] = std::exp(logRow[size_t(c)]);
                }
                for (int64_t c = 0; c < std::min(powersetSize, classes); ++c) stats.classProbabilitySums[size_t(c)] += probs[size_t(c)];
                if (argmax < powersetSize) ++stats.histogram[size_t(argmax)];
                const int64_t k = std::min(powersetSize - 1, argmax);
                std::vector<float> weights(static_cast<size_t>(localSpeakers), 0.0f);
                bool speech = false;
                for (int64_t s : powerset[size_t(k)])
                    if (s < localSpeakers) {
                        weights[size_t(s)] = 1.0f;
                        speech = true;
                    }
                const float winning = k < classes ? probs[size_t(k)] : 0.0f;
                if (speech) {
                    ++stats.speechFrames;
                    stats.minWinning = std::min(stats.minWinning, winning);
                    stats.maxWinning = std::max(stats.maxWinning, winning);
                    for (size_t b = 0; b < kThresholds.size(); ++b)
                        if (kThresholds[b] <= winning) ++stats.thresholdCounts[b];
                    stats.nonSpeechSum += probs[0];
                    stats.winningSum += winning;
                }
                const float speechProbability = std::clamp(1.0f - probs[0], 0.0f, 1.0f);
                if (speechProbability >= settings.speechOnsetThreshold) ++stats.maskSpeechFrames;
                windowLog[size_t(f)] = logRow;
                windowWeights[size_t(f)] = std::move(weights);
            }
            if (chunkHandler && !handlerDone) {
                SegmentationChunk chunk{runIndex, offset, output.frameDuration, windowLog, windowWeights};
                if (chunkHandler(chunk)) handlerDone = true;
            }
            if (runIndex == 0) {
                std::vector<int64_t> counts(static_cast<size_t>(localSpeakers), 0);
                for (const auto& w : windowWeights)
                    for (int64_t s = 0; s < localSpeakers; ++s)
                        if (w[size_t(s)] >= settings.speechOnsetThreshold) ++counts[size_t(s)];
                logger.debug("Chunk 0 speaker frame counts: " + listText(counts));
            }
            output.logProbs.push_back(std::move(windowLog));
            output.speakerWeights.push_back(std::move(windowWeights));
            ++runIndex;
        }
        quill::throwIfCancellationRequested();
        stats.windowsSent += n;
        collectBatch();
    }
    output.numChunks = int64_t(output.logProbs.size());

    int64_t totalFrames = 0;
    for (int64_t h : stats.histogram) totalFrames += h;
    if (totalFrames >= 1) {
        const int64_t speech = totalFrames - stats.histogram[0];
        logger.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) + " totalFrames=" +
                     std::to_string(totalFrames) + " speechRatio=" + fixedDecimals(double(speech) / double(totalFrames), 3) +
                     " avgNonSpeechProb=" + fixedDecimals(double(stats.classProbabilitySums[0]) / double(totalFrames), 3));
    }
    const int64_t maskFrames = output.numChunks * output.numFrames;
    if (maskFrames >= 1)
        logger.debug("Segmentation mask speech frames = " + std::to_string(stats.maskSpeechFrames) + " / " +
                     std::to_string(maskFrames) + " (ratio=" +
                     fixedDecimals(double(stats.maskSpeechFrames) / double(maskFrames), 3) + ", speechSeconds\u2248" +
                     fixedDecimals(output.frameDuration * double(stats.maskSpeechFrames), 1) + "s)");
    if (stats.speechFrames >= 1) {
        const double c = double(stats.speechFrames);
        logger.debug("Winning speaker probability stats: count=" + std::to_string(stats.speechFrames) + ", avg=" +
                     fixedDecimals(stats.winningSum / c, 3) + ", min=" + fixedDecimals(stats.minWinning, 3) +
                     ", max=" + fixedDecimals(stats.maxWinning, 3));
        std::string distribution = "Winning probability distribution ";
        for (size_t b = 0; b < kThresholds.size(); ++b)
            distribution += (b ? ", \u2265" : "\u2265") + fixedDecimals(kThresholds[b], 3) + ":" +
                            std::to_string(stats.thresholdCounts[b]);
        logger.debug(distribution);
        logger.debug("Empty-class probability on speech frames: avg=" + fixedDecimals(stats.nonSpeechSum / c, 3));
    }
    if (stats.windowsSent >= 1) {
        const double w = double(stats.windowsSent);
        const double p = stats.prepareSeconds * 1000.0, q = stats.predictionSeconds * 1000.0;
        const std::string line = "Segmentation timings: windows=" + std::to_string(stats.windowsSent) +
                                 " prepareTotal=" + fixedDecimals(p, 2) + "ms (perWindow=" + fixedDecimals(p / w, 4) +
                                 "ms) predictionTotal=" + fixedDecimals(q, 2) + "ms (perWindow=" +
                                 fixedDecimals(q / w, 4) + "ms)";
        logger.debug(line);
        writeProfilingLog(line);
    }
    return output;
}

} // namespace brooksound
