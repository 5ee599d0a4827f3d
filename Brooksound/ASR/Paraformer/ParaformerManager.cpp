#include "Brooksound/ASR/Paraformer/ParaformerManager.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {

const AppLogger& log() {
    static const AppLogger instance("ParaformerManager");
    return instance;
}

constexpr std::string_view kWordMark = "\xE2\x96\x81";

[[noreturn]] void tooSmall(const std::string& model, const std::string& name, const MLMultiArray& array,
                           const std::string& needed) {
    throw ASRError::processingFailed("Paraformer " + model + " produced `" + name + "` of shape " +
                                     quill::ml::shapeToString(array.shape()) + ", smaller than " + needed);
}

} // namespace

int64_t ParaformerConfig::bucketFrames(int64_t frames) {
    for (int64_t bucket : frameBuckets)
        if (bucket >= frames) return bucket;
    return 1800;
}

asio::awaitable<std::shared_ptr<ParaformerManager>> ParaformerManager::load(ParaformerPrecision precision,
                                                                            ProgressHandler progress,
                                                                            std::optional<std::filesystem::path> modelsDirectory,
                                                                            std::optional<HubSession> session) {
    auto models = co_await ParaformerModels::downloadAndLoad(precision, std::move(progress), std::move(modelsDirectory),
                                                             std::move(session));
    co_return std::make_shared<ParaformerManager>(std::move(models));
}

asio::awaitable<std::string> ParaformerManager::transcribe(std::vector<float> samples) {
    co_return co_await isolated([this, &samples] { return transcribeSamples(samples); });
}

asio::awaitable<std::string> ParaformerManager::transcribeFile(std::filesystem::path url) {
    std::vector<float> samples = AudioConverter().resampleAudioFile(url);
    co_return co_await transcribe(std::move(samples));
}

asio::awaitable<std::vector<TimestampedSegment>> ParaformerManager::transcribeWithTimestamps(std::vector<float> samples) {
    co_return co_await isolated([this, &samples] { return timestampSamples(samples); });
}

asio::awaitable<std::vector<TimestampedSegment>> ParaformerManager::transcribeFileWithTimestamps(std::filesystem::path url) {
    std::vector<float> samples = AudioConverter().resampleAudioFile(url);
    co_return co_await transcribeWithTimestamps(std::move(samples));
}

std::shared_ptr<MLDictionaryFeatureProvider> ParaformerManager::predict(const char* name, const quill::ml::MLModel& model,
                                                                        const MLDictionaryFeatureProvider& inputs) const {
    if (observer_) observer_(name, inputs);
    return model.prediction(inputs);
}

ParaformerManager::Fired ParaformerManager::encodeAndFire(const std::vector<float>& samples) const {
    Fired fired;
    const MLMultiArrayPtr features = runPreprocessor(samples);
    fired.frames = features->shape()[1];
    if (fired.frames > ParaformerConfig::maxFrames) {
        log().warning("audio too long (" + std::to_string(fired.frames) + " frames); truncating to " +
                      std::to_string(ParaformerConfig::maxFrames));
        fired.frames = ParaformerConfig::maxFrames;
    }
    const int64_t bucket = ParaformerConfig::bucketFrames(fired.frames);
    const MLMultiArrayPtr encOut = runEncoder(*features, fired.frames, bucket);
    fired.weights = runCifAlphas(encOut, fired.frames);
    fired.rows = encoderRows(*encOut, fired.frames, ParaformerConfig::encoderDim);
    fired.embeddings = integrateAndFire(fired.rows, fired.weights);
    return fired;
}

std::string ParaformerManager::transcribeSamples(const std::vector<float>& samples) const {
    const Fired fired = encodeAndFire(samples);
    if (fired.embeddings.empty()) return {};
    const int64_t count = std::min<int64_t>(int64_t(fired.embeddings.size()), ParaformerConfig::maxTokens);
    const MLMultiArrayPtr logits = runDecoder(fired.rows, fired.frames, fired.embeddings, count);
    return decodeTokens(*logits, count);
}

std::vector<TimestampedSegment> ParaformerManager::timestampSamples(const std::vector<float>& samples) const {
    const Fired fired = encodeAndFire(samples);
    if (fired.embeddings.empty()) return {};
    const int64_t count = std::min<int64_t>(int64_t(fired.embeddings.size()), ParaformerConfig::maxTokens);
    const MLMultiArrayPtr logits = runDecoder(fired.rows, fired.frames, fired.embeddings, count);
    return alignTimestamps(*logits, count, fired.weights, samples);
}

MLMultiArrayPtr ParaformerManager::runPreprocessor(const std::vector<float>& samples) const {
    const auto waveform = RecognizerUtilities::scaledWaveform(samples, ParaformerConfig::waveformScale);
    const auto outputs = predict("preprocessor", *models_.preprocessor, MLDictionaryFeatureProvider{{"waveform", waveform}});
    auto features = RecognizerUtilities::requiredOutput(*outputs, "features", "Paraformer", "preprocessor");
    if (features->rank() != 3 || features->shape()[0] < 1 || features->shape()[2] != ParaformerConfig::featureDim)
        tooSmall("preprocessor", "features", *features, "[1, T, 560]");
    return features;
}

MLMultiArrayPtr ParaformerManager::runEncoder(const MLMultiArray& features, int64_t frames, int64_t bucket) const {
    const auto speech = RecognizerUtilities::paddedFeatures(features, frames, bucket, ParaformerConfig::featureDim);
    const auto outputs = predict("encoder", *models_.encoder,
                                 MLDictionaryFeatureProvider{{"speech", speech}, {"speech_lengths", RecognizerUtilities::int32Scalar(frames)}});
    auto encOut = RecognizerUtilities::requiredOutput(*outputs, "enc_out", "Paraformer", "encoder");
    if (encOut->rank() != 3 || encOut->shape()[0] < 1 || encOut->shape()[1] < frames ||
        encOut->shape()[2] < ParaformerConfig::encoderDim)
        tooSmall("encoder", "enc_out", *encOut, "[1, " + std::to_string(frames) + ", 512]");
    return encOut;
}

std::vector<float> ParaformerManager::runCifAlphas(const MLMultiArrayPtr& encOut, int64_t frames) const {
    const auto outputs = predict("cifAlphas", *models_.cifAlphas, MLDictionaryFeatureProvider{{"enc_out", encOut}});
    const auto alphas = RecognizerUtilities::requiredOutput(*outputs, "alphas", "Paraformer", "CifAlphas");
    if (alphas->rank() != 2 || alphas->shape()[0] < 1 || alphas->shape()[1] < frames)
        tooSmall("CifAlphas", "alphas", *alphas, "[1, " + std::to_string(frames) + "]");
    std::vector<float> weights(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) weights[size_t(i)] = float(alphas->value(std::vector<int64_t>{0, i}));
    return weights;
}

std::vector<ParaformerManager::Row> ParaformerManager::encoderRows(const MLMultiArray& encOut, int64_t frames,
                                                                   int64_t width) {
    std::vector<Row> rows(static_cast<size_t>(frames), Row(static_cast<size_t>(width)));
    const int64_t stride = encOut.strides()[1], inner = encOut.strides()[2];
    const bool f32 = encOut.dataType() == MLMultiArrayDataType::float32;
    for (int64_t i = 0; i < frames; ++i) {
        Row& row = rows[size_t(i)];
        if (f32) {
            const float* base = encOut.data<float>() + i * stride;
            for (int64_t d = 0; d < width; ++d) row[size_t(d)] = base[d * inner];
        } else {
            const uint16_t* base = encOut.data<uint16_t>() + i * stride;
            for (int64_t d = 0; d < width; ++d) row[size_t(d)] = quill::ml::halfToFloat(base[d * inner]);
        }
    }
    return rows;
}

std::vector<ParaformerManager::Row> ParaformerManager::integrateAndFire(const std::vector<Row>& rows,
                                                                        const std::vector<float>& weights) {
    const size_t H = rows.size();
    const size_t D = H == 0 ? size_t(ParaformerConfig::encoderDim) : rows[0].size();
    Row acc(D, 0.0f);
    const Row tail(D, 0.0f);
    float w = 0;
    std::vector<Row> out;
    for (size_t i = 0; i <= H; ++i) {
        const float a = i < H ? weights[i] : ParaformerConfig::tailThreshold;
        const Row& h = i < H ? rows[i] : tail;
        w += a;
        if (w < ParaformerConfig::cifThreshold) {
            for (size_t d = 0; d < D; ++d) acc[d] += a * h[d];
            continue;
        }
        const float r = w - ParaformerConfig::cifThreshold;
        const float e = a - r;
        for (size_t d = 0; d < D; ++d) acc[d] += e * h[d];
        out.push_back(acc);
        for (size_t d = 0; d < D; ++d) acc[d] = (a - e) * h[d];
        w = r;
    }
    return out;
}

MLMultiArrayPtr ParaformerManager::runDecoder(const std::vector<Row>& rows, int64_t frames,
                                              const std::vector<Row>& embeddings, int64_t count) const {
    constexpr int64_t D = ParaformerConfig::encoderDim;
    auto enc = MLMultiArray::make({1, ParaformerConfig::maxFrames, D}, MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < frames; ++i)
        std::copy_n(rows[size_t(i)].begin(), std::min<size_t>(rows[size_t(i)].size(), D), enc->data<float>() + i * D);
    auto ac = MLMultiArray::make({1, ParaformerConfig::maxTokens, D}, MLMultiArrayDataType::float32);
    for (int64_t j = 0; j < count; ++j)
        std::copy_n(embeddings[size_t(j)].begin(), std::min<size_t>(embeddings[size_t(j)].size(), D),
                    ac->data<float>() + j * D);
    const auto outputs = predict("decoder", *models_.decoder,
                                 MLDictionaryFeatureProvider{{"enc", enc}, {"elen", RecognizerUtilities::int32Scalar(frames)}, {"ac", ac},
                                                             {"tn", RecognizerUtilities::int32Scalar(count)}});
    auto logits = RecognizerUtilities::requiredOutput(*outputs, "logits", "Paraformer", "decoder");
    if (logits->rank() != 3 || logits->shape()[0] < 1 || logits->shape()[1] < count || logits->shape()[2] < 1)
        tooSmall("decoder", "logits", *logits, "[1, " + std::to_string(count) + ", V]");
    return logits;
}

std::string ParaformerManager::decodeTokens(const MLMultiArray& logits, int64_t count) const {
    std::vector<int64_t> ids;
    for (int64_t id : RecognizerUtilities::argmaxPerFrame(logits, count))
        if (id > ParaformerConfig::eosId) ids.push_back(id);
    return RecognizerUtilities::ctcTokensToText(ids, models_.vocabulary);
}

std::vector<int64_t> ParaformerManager::firePositions(const std::vector<float>& values, float threshold) {
    std::vector<int64_t> fires;
    float sum = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        sum += values[i];
        if (sum >= threshold) {
            fires.push_back(int64_t(i));
            sum -= 1.0f;
        }
    }
    return fires;
}

std::vector<float> ParaformerManager::frameEnergies(const std::vector<float>& samples, int64_t rate, double seconds) {
    const int64_t L = std::max<int64_t>(int64_t(double(rate) * seconds), 1);
    const int64_t N = int64_t(samples.size());
    std::vector<float> out;
    if (L >= N) return out;
    for (int64_t f = 0; (f + 1) * L <= N; ++f) {
        float sum = 0;
        for (int64_t i = f * L; i < (f + 1) * L; ++i) sum += samples[size_t(i)] * samples[size_t(i)];
        out.push_back(std::sqrt(sum / float(L)));
    }
    return out;
}

std::vector<float> ParaformerManager::movingAverage(const std::vector<float>& values, int64_t window) {
    const int64_t count = int64_t(values.size());
    if (window <= 1 || window >= count) return values;
    const int64_t h = window / 2;
    std::vector<float> out(values.size());
    for (int64_t i = 0; i < count; ++i) {
        const int64_t from = std::max<int64_t>(i - h, 0), to = std::min<int64_t>(i + h, count - 1);
        float sum = 0;
        for (int64_t j = from; j <= to; ++j) sum += values[size_t(j)];
        out[size_t(i)] = sum / float(to - from + 1);
    }
    return out;
}

float ParaformerManager::percentile(std::vector<float> values, float fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const int64_t last = int64_t(values.size()) - 1;
    const int64_t index = std::max<int64_t>(0, std::min<int64_t>(last, int64_t(float(last) * fraction)));
    return values[size_t(index)];
}

std::vector<TimestampedSegment> ParaformerManager::alignTimestamps(const MLMultiArray& logits, int64_t tokenCount,
                                                                   const std::vector<float>& weights,
                                                                   const std::vector<float>& samples) const {
    constexpr double kStep = 0.02, kLoudFrame = 0.01;
    std::vector<std::string> pieces;
    for (int64_t id : RecognizerUtilities::argmaxPerFrame(logits, tokenCount)) {
        if (id <= ParaformerConfig::eosId) continue;
        const auto it = models_.vocabulary.find(id);
        if (it == models_.vocabulary.end() || it->second.empty()) continue;
        pieces.push_back(it->second);
    }
    if (pieces.empty()) return {};
    const int64_t P = int64_t(pieces.size());

    // Each frame's weight over three 20 ms sub-steps, then the tail.
    std::vector<float> u;
    u.reserve(weights.size() * 3 + 1);
    for (float w : weights) u.insert(u.end(), 3, w);
    u.push_back(0.45f);
    std::vector<int64_t> fires = firePositions(u, 0.9999f);
    if (int64_t(fires.size()) != P + 1) {
        float sum = 0;
        for (float v : u) sum += v;
        if (!(sum > 0.000001f)) sum = 0.000001f;
        const float scale = float(P + 1) / sum;
        for (float& v : u) v *= scale;
        fires = firePositions(u, 0.9999f);
    }
    if (fires.size() < 2) return {};
    std::vector<double> fireTime;
    for (int64_t f : fires) fireTime.push_back(double(f) * kStep);
    const double duration = double(samples.size()) / double(ParaformerConfig::sampleRate);

    const std::vector<float> loud = movingAverage(frameEnergies(samples, ParaformerConfig::sampleRate, kLoudFrame), 3);
    float threshold = 0.0001f;
    if (!loud.empty()) {
        threshold = percentile(loud, 0.1f) * 2.5f;
        if (!(threshold > 0.0001f)) threshold = 0.0001f;
    }
    const int64_t loudCount = int64_t(loud.size());

    const int64_t n = std::min<int64_t>(int64_t(fires.size()) - 1, P);
    std::vector<float> gaps;
    for (int64_t k = 1; k < n; ++k) gaps.push_back(float(fireTime[size_t(k)] - fireTime[size_t(k - 1)]));
    const double typical = gaps.empty() ? 0.6 : 2.0 * double(percentile(gaps, 0.5f));

    struct Raw {
        std::string piece;
        double start, end;
    };
    std::vector<Raw> raw;
    double prevEnd = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double start = fireTime[size_t(i)];
        const double span = i < n - 1 ? fireTime[size_t(i + 1)] - start : std::min(duration - start, std::max(typical, 0.4));
        const double windowEnd = std::min(start + 1.5 * span + 0.15, duration);
        std::vector<std::pair<int64_t, int64_t>> runs;
        if (!loud.empty() && prevEnd < windowEnd) {
            const int64_t lo = std::max<int64_t>(int64_t(prevEnd / kLoudFrame), 0);
            if (lo < loudCount) {
                const int64_t hi = std::min<int64_t>(std::max<int64_t>(lo, int64_t(windowEnd / kLoudFrame)), loudCount - 1);
                for (int64_t f = lo; f <= hi;) {
                    if (!(loud[size_t(f)] > threshold)) {
                        ++f;
                        continue;
                    }
                    int64_t b = f;
                    while (b + 1 <= hi && loud[size_t(b + 1)] > threshold) ++b;
                    if (b - f + 1 >= 3) runs.emplace_back(f, b);
                    f = b + 1;
                }
            }
        }
        double tokenStart, tokenEnd;
        if (!runs.empty()) {
            const int64_t target = 2 * int64_t(start / kLoudFrame);
            auto best = runs.front();
            for (const auto& r : runs)
                if (std::llabs(r.first + r.second - target) < std::llabs(best.first + best.second - target)) best = r;
            tokenStart = double(best.first) * kLoudFrame;
            tokenEnd = double(best.second) * kLoudFrame;
        } else {
            tokenStart = prevEnd;
            tokenEnd = std::min(prevEnd + (span > 0.1 ? span : 0.1), duration);
        }
        raw.push_back({pieces[size_t(i)], tokenStart, tokenEnd});
        prevEnd = tokenEnd;
    }

    // "@@" joins a piece to the next one; a leading word mark is dropped.
    std::vector<TimestampedSegment> segments;
    for (size_t k = 0; k < raw.size(); ++k) {
        std::string text = raw[k].piece;
        const double begin = raw[k].start;
        double end = raw[k].end;
        while (text.size() >= 2 && text.ends_with("@@")) {
            text.resize(text.size() - 2);
            if (k + 1 < raw.size()) {
                ++k;
                std::string_view next = raw[k].piece;
                if (next.starts_with(kWordMark)) next.remove_prefix(kWordMark.size());
                text += next;
                end = raw[k].end;
            }
        }
        if (std::string_view(text).starts_with(kWordMark)) text.erase(0, kWordMark.size());
        if (!text.empty()) segments.push_back({std::max(begin, 0.0), end, text});
    }
    return segments;
}

} // namespace brooksound
