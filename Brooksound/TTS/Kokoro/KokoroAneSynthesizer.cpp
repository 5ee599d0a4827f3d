#include "Brooksound/TTS/Kokoro/KokoroAneSynthesizer.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneStageFields.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include <immintrin.h>
#include <mutex>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLModelPtr;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {

constexpr std::size_t overAllocation = 16384;
constexpr std::size_t alignment = 64;
constexpr int styleHalf = KokoroAneConstants::styleDimension / 2;

std::int64_t elementCountOf(const std::vector<std::int64_t>& shape) {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

// Per-call tensors come from a small process-wide pool of aligned buffers, so a chunk's copies land in memory
// that is already mapped instead of faulting in fresh pages every call. At most 256 MB wait in the pool.
class AlignedBufferPool {
public:
    static AlignedBufferPool& shared() {
        static auto* pool = new AlignedBufferPool();  // never destroyed: buffers may come back at exit
        return *pool;
    }
    // A buffer of at least `bytes` (at most twice that), and its capacity.
    std::pair<void*, std::size_t> take(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            const auto it = free_.lower_bound(bytes);
            if (it != free_.end() && it->first <= 2 * bytes) {
                auto found = *it;
                free_.erase(it);
                freeBytes_ -= found.first;
                return {found.second, found.first};
            }
        }
        void* memory = std::aligned_alloc(alignment, bytes);
        if (!memory) throw std::bad_alloc();
        return {memory, bytes};
    }
    void give(void* memory, std::size_t capacity) {
        {
            std::lock_guard lock(mutex_);
            if (freeBytes_ + capacity <= maxFreeBytes) {
                free_.emplace(capacity, memory);
                freeBytes_ += capacity;
                return;
            }
        }
        std::free(memory);
    }

private:
    static constexpr std::size_t maxFreeBytes = std::size_t(256) << 20;
    std::mutex mutex_;
    std::multimap<std::size_t, void*> free_;
    std::size_t freeBytes_ = 0;
};

// `zeroPayload` false: the caller writes every element, so only the bytes after the payload are zeroed here.
MLMultiArrayPtr makeAligned(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type, bool zeroPayload) {
    const std::size_t payload = std::size_t(elementCountOf(shape)) * quill::ml::elementSize(type);
    const std::size_t bytes = (payload + overAllocation + alignment - 1) / alignment * alignment;
    auto [memory, capacity] = AlignedBufferPool::shared().take(bytes);
    auto* base = static_cast<unsigned char*>(memory);
    if (zeroPayload) {
        std::memset(base, 0, bytes);
    } else {
        std::memset(base + payload, 0, bytes - payload);
    }
    const std::size_t kept = capacity;
    return std::make_shared<MLMultiArray>(memory, shape, type, quill::ml::contiguousStrides(shape),
                                          [kept](void* p) { AlignedBufferPool::shared().give(p, kept); });
}

// Whole-array half/single conversions in one vectorised pass where the processor has the conversion
// instructions; the scalar conversions of the runtime otherwise (same rounding: to nearest, ties to even).
bool hasHalfConversionInstructions() {
    static const bool available = __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
    return available;
}

__attribute__((target("avx,f16c"))) void halfToFloatVector(const std::uint16_t* src, float* dst, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
    }
    for (; i < n; ++i) dst[i] = quill::ml::halfToFloat(src[i]);
}

__attribute__((target("avx,f16c"))) void floatToHalfVector(const float* src, std::uint16_t* dst, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT));
    }
    for (; i < n; ++i) dst[i] = quill::ml::floatToHalf(src[i]);
}

void halfToFloat(const std::uint16_t* src, float* dst, std::size_t n) {
    if (hasHalfConversionInstructions()) {
        halfToFloatVector(src, dst, n);
    } else {
        quill::ml::halfToFloatN(src, dst, n);
    }
}

void floatToHalf(const float* src, std::uint16_t* dst, std::size_t n) {
    if (hasHalfConversionInstructions()) {
        floatToHalfVector(src, dst, n);
    } else {
        quill::ml::floatToHalfN(src, dst, n);
    }
}

using Features = std::map<std::string, MLMultiArrayPtr>;

struct StageRun {
    KokoroAneStage stage;
    std::shared_ptr<MLDictionaryFeatureProvider> outputs;

    MLMultiArrayPtr require(const std::string& name) const {
        auto value = outputs ? outputs->featureValue(name) : std::nullopt;
        if (!value || value->type() != quill::ml::MLFeatureType::multiArray || !value->multiArrayValue()) {
            throw KokoroAneError::unexpectedOutputShape(KokoroAneStages::rawValue(stage),
                                                        "MLMultiArray for '" + name + "'", "nil");
        }
        return value->multiArrayValue();
    }
};

// The prediction runs as plain work on a pool strand, off every actor; a cancellation that arrives meanwhile
// is seen when it returns, and its result is dropped.
asio::awaitable<StageRun> runStage(KokoroAneStage stage, MLModelPtr model, const Features& inputs,
                                   KokoroAneStageTimings& timings) {
    auto provider = std::make_shared<MLDictionaryFeatureProvider>();
    for (const auto& [name, array] : inputs) provider->set(name, array);
    const auto start = std::chrono::steady_clock::now();
    auto work = [model, provider] {
        auto out = model->prediction(*provider);
        quill::throwIfCancellationRequested();
        return out;
    };
    std::shared_ptr<MLDictionaryFeatureProvider> outputs;
    std::exception_ptr failure;
    try {
        auto task = quill::spawn(quill::detail::asCoroutine(work));
        outputs = co_await task.join();
        // A cancellation of the caller that arrived while the prediction ran drops its result. It is raised on
        // this task's executor, so let it through before looking (the join need not have suspended).
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_await quill::checkCancellation();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (quill::isCancellation(failure)) throw quill::CancellationError();
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            throw KokoroAneError::predictionFailed(KokoroAneStages::rawValue(stage), error);
        }
    }
    timings[stage] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    co_return StageRun{stage, std::move(outputs)};
}

MLMultiArrayPtr halfTensor(const std::vector<float>& values, std::vector<std::int64_t> shape) {
    auto array = makeAligned(shape, MLMultiArrayDataType::float16, false);
    floatToHalf(values.data(), array->data<std::uint16_t>(), values.size());
    return array;
}

MLMultiArrayPtr floatTensor(const std::vector<float>& values, std::vector<std::int64_t> shape) {
    auto array = makeAligned(shape, MLMultiArrayDataType::float32, false);
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
    return array;
}

MLMultiArrayPtr intTensor(const std::vector<std::int32_t>& values, std::vector<std::int64_t> shape) {
    auto array = makeAligned(shape, MLMultiArrayDataType::int32, false);
    std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

} // namespace

double& KokoroAneStageTimings::operator[](KokoroAneStage stage) { return kokoroStageField(*this, stage); }

double KokoroAneStageTimings::at(KokoroAneStage stage) const { return kokoroStageField(*this, stage); }

KokoroAneSynthesisResult KokoroAneSynthesisResult::merged(const std::vector<KokoroAneSynthesisResult>& results) {
    KokoroAneSynthesisResult out;
    out.sampleRate = results.empty() ? KokoroAneConstants::sampleRate : results.front().sampleRate;
    for (const auto& r : results) {
        out.samples.insert(out.samples.end(), r.samples.begin(), r.samples.end());
        out.inputIds.insert(out.inputIds.end(), r.inputIds.begin(), r.inputIds.end());
        out.predictedDurations.insert(out.predictedDurations.end(), r.predictedDurations.begin(),
                                      r.predictedDurations.end());
        out.encoderTokens += r.encoderTokens;
        out.hostMilliseconds += r.hostMilliseconds;
        out.acousticFrames += r.acousticFrames;
        for (auto stage : KokoroAneStages::allCases()) {
            out.timings[stage] += r.timings.at(stage);
        }
    }
    return out;
}

MLMultiArrayPtr makeAlignedMultiArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type) {
    return makeAligned(shape, type, true);
}

bool isCContiguous(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t running = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (shape[i] <= 1) continue;
        if (strides[i] != running) return false;
        running *= shape[i];
    }
    return true;
}

MLMultiArrayPtr copyToType(const MLMultiArray& source, MLMultiArrayDataType type) {
    auto target = makeAligned(source.shape(), type, false);
    const auto n = std::size_t(source.count());
    const bool contiguous = isCContiguous(source);
    if (contiguous && source.dataType() == type) {
        std::memcpy(target->dataPointer(), source.dataPointer(), n * quill::ml::elementSize(type));
    } else if (contiguous && source.dataType() == MLMultiArrayDataType::float32 &&
               type == MLMultiArrayDataType::float16) {
        floatToHalf(source.data<float>(), target->data<std::uint16_t>(), n);
    } else if (contiguous && source.dataType() == MLMultiArrayDataType::float16 &&
               type == MLMultiArrayDataType::float32) {
        halfToFloat(source.data<std::uint16_t>(), target->data<float>(), n);
    } else {
        for (std::int64_t i = 0; i < std::int64_t(n); ++i) target->setValue(i, source.value(i));
    }
    return target;
}

std::vector<float> floatArray(const MLMultiArray& source) {
    const auto n = std::size_t(source.count());
    std::vector<float> out(n);
    const bool contiguous = isCContiguous(source);
    if (contiguous && source.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(out.data(), source.dataPointer(), n * sizeof(float));
    } else if (contiguous && source.dataType() == MLMultiArrayDataType::float16) {
        halfToFloat(source.data<std::uint16_t>(), out.data(), n);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = float(source.value(std::int64_t(i)));
    }
    return out;
}

std::vector<std::int32_t> kokoroDurationsFromModelOutput(const std::vector<float>& durations) {
    for (float v : durations) {
        if (!std::isfinite(v)) throw KokoroAneError::nonFiniteModelOutput("postAlbert", "duration");
    }
    std::vector<std::int32_t> frames;
    frames.reserve(durations.size());
    long long sum = 0;
    for (float v : durations) {
        const double rounded = std::round(double(v));
        const auto clamped = std::int32_t(std::clamp(rounded, 1.0, double(KokoroAneConstants::maxAcousticFrames)));
        frames.push_back(clamped);
        sum += clamped;
    }
    if (sum > KokoroAneConstants::maxAcousticFrames) {
        throw KokoroAneError::acousticFramesExceedCap(int(std::min<long long>(sum, INT32_MAX)),
                                                      KokoroAneConstants::maxAcousticFrames);
    }
    return frames;
}

asio::awaitable<KokoroAneSynthesisResult> KokoroAneSynthesizer::synthesize(std::vector<std::int32_t> inputIds,
                                                                           std::vector<float> styleS,
                                                                           std::vector<float> styleTimbre,
                                                                           float speed, ModelSource models) {
    if (styleS.size() != std::size_t(styleHalf)) {
        throw KokoroAneError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
    }
    if (styleTimbre.size() != std::size_t(styleHalf)) {
        throw KokoroAneError::invalidVoicePack("style_timbre must be length 128, got " +
                                               std::to_string(styleTimbre.size()));
    }
    co_await quill::checkCancellation();

    double hostMs = 0;
    auto hostStart = std::chrono::steady_clock::now();
    auto hostStep = [&hostMs, &hostStart](bool starting) {
        const auto now = std::chrono::steady_clock::now();
        if (!starting) hostMs += std::chrono::duration<double, std::milli>(now - hostStart).count();
        hostStart = now;
    };
    const auto n = std::int64_t(inputIds.size());
    auto ids = intTensor(inputIds, {1, n});
    auto mask = intTensor(std::vector<std::int32_t>(inputIds.size(), 1), {1, n});
    auto styleSHalf = halfTensor(styleS, {1, styleHalf});
    auto timbreFloat = floatTensor(styleTimbre, {1, styleHalf});
    auto timbreHalf = halfTensor(styleTimbre, {1, styleHalf});
    const std::vector<float> speedValue{speed};
    auto speedHalf = halfTensor(speedValue, {1});
    const auto half = MLMultiArrayDataType::float16;
    const auto single = MLMultiArrayDataType::float32;

    KokoroAneStageTimings timings;
    Features in;

    in = {{"input_ids", ids}, {"attention_mask", mask}};
    hostStep(false);
    auto model = co_await models(KokoroAneStage::albert);
    auto run = co_await runStage(KokoroAneStage::albert, model, in, timings);
    hostStep(true);
    auto bertDur = copyToType(*run.require("bert_dur"), half);
    hostStep(false);
    co_await quill::checkCancellation();

    in = {{"bert_dur", bertDur}, {"input_ids", ids}, {"style_s", styleSHalf}, {"speed", speedHalf},
          {"attention_mask", mask}};
    model = co_await models(KokoroAneStage::postAlbert);
    run = co_await runStage(KokoroAneStage::postAlbert, model, in, timings);
    hostStep(true);
    const auto frames = kokoroDurationsFromModelOutput(floatArray(*run.require("duration")));
    auto d = copyToType(*run.require("d"), half);
    auto tEn = copyToType(*run.require("t_en"), half);
    long long acousticFrames = 0;
    for (auto f : frames) acousticFrames += f;
    in = {{"pred_dur", intTensor(frames, {1, std::int64_t(frames.size())})}, {"d", d}, {"t_en", tEn}};
    hostStep(false);
    co_await quill::checkCancellation();

    model = co_await models(KokoroAneStage::alignment);
    run = co_await runStage(KokoroAneStage::alignment, model, in, timings);
    hostStep(true);
    auto en = copyToType(*run.require("en"), half);
    auto asr = copyToType(*run.require("asr"), half);
    hostStep(false);
    co_await quill::checkCancellation();

    in = {{"en", en}, {"style_s", styleSHalf}};
    model = co_await models(KokoroAneStage::prosody);
    run = co_await runStage(KokoroAneStage::prosody, model, in, timings);
    auto f0 = run.require("F0");
    auto nOut = run.require("N");
    co_await quill::checkCancellation();

    hostStep(true);
    in = {{"F0_curve", copyToType(*f0, single)}, {"style_timbre", timbreFloat}};
    hostStep(false);
    model = co_await models(KokoroAneStage::noise);
    run = co_await runStage(KokoroAneStage::noise, model, in, timings);
    co_await quill::checkCancellation();
    hostStep(true);
    auto source0 = copyToType(*run.require("x_source_0"), half);
    auto source1 = copyToType(*run.require("x_source_1"), half);

    in = {{"asr", asr}, {"F0_curve", copyToType(*f0, half)}, {"N_pred", copyToType(*nOut, half)},
          {"x_source_0", source0}, {"x_source_1", source1}, {"style_timbre", timbreHalf}};
    hostStep(false);
    model = co_await models(KokoroAneStage::vocoder);
    run = co_await runStage(KokoroAneStage::vocoder, model, in, timings);
    co_await quill::checkCancellation();
    hostStep(true);
    auto xPre = copyToType(*run.require("x_pre"), single);
    in = {{"x_pre", xPre}};
    hostStep(false);
    model = co_await models(KokoroAneStage::tail);
    run = co_await runStage(KokoroAneStage::tail, model, in, timings);

    KokoroAneSynthesisResult result;
    hostStep(true);
    result.samples = floatArray(*run.require("audio"));
    hostStep(false);
    result.hostMilliseconds = hostMs;
    result.sampleRate = KokoroAneConstants::sampleRate;
    result.encoderTokens = n;
    result.acousticFrames = acousticFrames;
    result.inputIds = std::move(inputIds);
    result.predictedDurations = frames;
    result.timings = timings;
    co_return result;
}

} // namespace brooksound
